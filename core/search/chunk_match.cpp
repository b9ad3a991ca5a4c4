#include "core/search/chunk_match.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/utils/text.h"

namespace bq::search {

namespace {

bool is_key_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  if (c < 0xAA) return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

template <class Emit>
void append_lower_key_chars(char32_t c, Emit&& emit) {
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
    if (is_key_char(c)) emit(c);
    return;
  }
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  for (int32_t i = 0; i < s.length();) {
    const UChar32 lc = s.char32At(i);
    if (is_key_char(static_cast<char32_t>(lc))) emit(static_cast<char32_t>(lc));
    i += U16_LENGTH(lc);
  }
}

// The key characters of one source character, through ICU.
template <class Emit>
void key_chars_through_icu(char32_t c, Emit&& emit) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (is_key_char(c)) emit(c);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed;
  if (nfkd && nfkd->getDecomposition(static_cast<UChar32>(c), decomposed)) {
    for (int32_t i = 0; i < decomposed.length();) {
      const UChar32 part = decomposed.char32At(i);
      append_lower_key_chars(static_cast<char32_t>(part), emit);
      i += U16_LENGTH(part);
    }
    return;
  }
  append_lower_key_chars(c, emit);
}

// The key characters of every BMP character, worked out once: most give none
// or one, and those are looked up instead of asking ICU for every character
// of every candidate.
constexpr char32_t kNoKeyChar = 0xFFFFFFFE;
constexpr char32_t kSeveralKeyChars = 0xFFFFFFFF;

const std::vector<char32_t>& bmp_key_chars() {
  static const std::vector<char32_t> table = [] {
    std::vector<char32_t> t(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) {
      char32_t single = kNoKeyChar;
      size_t count = 0;
      key_chars_through_icu(c, [&](char32_t k) {
        single = k;
        ++count;
      });
      t[c] = count > 1 ? kSeveralKeyChars : single;
    }
    return t;
  }();
  return table;
}

// The unified ideographs, the bulk of Chinese text, are their own key
// characters when the table says so for every one of them: they are then
// keyed without a look-up into the table, which a chunk's characters reach
// all over and which most of a chunk's keying time waited for.
constexpr char32_t kFirstIdeograph = 0x4E00;
constexpr char32_t kIdeographs = 0xA000 - kFirstIdeograph;

bool ideographs_are_own_key() {
  static const bool own = [] {
    const std::vector<char32_t>& table = bmp_key_chars();
    for (char32_t c = kFirstIdeograph; c < kFirstIdeograph + kIdeographs; ++c)
      if (table[c] != c) return false;
    return true;
  }();
  return own;
}

// ASCII: digits and small letters are their own key, capitals give their
// small letter, anything else none.
constexpr std::array<char32_t, 128> kAsciiKeyChars = [] {
  std::array<char32_t, 128> t{};
  for (char32_t c = 0; c < 128; ++c) {
    t[c] = kNoKeyChar;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) t[c] = c;
    if (c >= 'A' && c <= 'Z') t[c] = c + ('a' - 'A');
  }
  return t;
}();

template <class Emit>
void key_chars_of(char32_t c, Emit&& emit) {
  if (c < 0x80) {
    if (kAsciiKeyChars[c] != kNoKeyChar) emit(kAsciiKeyChars[c]);
    return;
  }
  if (c - kFirstIdeograph < kIdeographs && ideographs_are_own_key()) {
    emit(c);
    return;
  }
  if (c < 0x10000) {
    const char32_t k = bmp_key_chars()[c];
    if (k == kNoKeyChar) return;
    if (k != kSeveralKeyChars) {
      emit(k);
      return;
    }
  }
  key_chars_through_icu(c, emit);
}

// The character at `pos`, which moves past it (U+FFFD for an ill-formed
// unit). ASCII and well-formed three-byte units (most CJK text and its
// full-width punctuation) are read without the general decoder: no overlong
// form (E0 needs A0..BF) and no surrogate (ED needs 80..9F).
inline char32_t next_character(std::string_view text, size_t& pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    ++pos;
    return byte;
  }
  if (((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) && pos + 2 < text.size()) {
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      pos += 3;
      return static_cast<char32_t>(((byte & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    }
  }
  const Utf8Unit u = decode_utf8_at(text, pos);
  pos += u.length;
  return u.code_point;
}

// Calls `visit` with each character of the text.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
  size_t pos = 0;
  while (pos < text.size()) visit(next_character(text, pos));
}

// The positions of each distinct character of a query, for finding the
// runs of its characters in a chunk's key. Kept by the thread, which
// matches one candidate after another.
class QueryPositions {
 public:
  explicit QueryPositions(std::u32string_view query) {
    // Descending: the first `distinct_` entries.
    for (size_t i = query.size(); i-- > 0;) {
      auto at = std::find_if(positions_.begin(),
                             positions_.begin() + static_cast<std::ptrdiff_t>(distinct_),
                             [&](const auto& p) { return p.first == query[i]; });
      if (at == positions_.begin() + static_cast<std::ptrdiff_t>(distinct_)) {
        if (distinct_ == positions_.size()) positions_.emplace_back();
        at = positions_.begin() + static_cast<std::ptrdiff_t>(distinct_++);
        at->first = query[i];
        at->second.clear();
      }
      at->second.push_back(static_cast<uint32_t>(i));
    }
    // ASCII characters find their positions through a table; the others are
    // looked for only when a query character shares their low byte, which
    // most key characters of a chunk do not.
    ascii_.fill(-1);
    low_byte_.fill(false);
    for (size_t p = 0; p < distinct_; ++p) {
      if (positions_[p].first < 128) ascii_[positions_[p].first] = static_cast<int16_t>(p);
      low_byte_[positions_[p].first & 0xFF] = true;
    }
    run_.assign(query.size() + 1, 0);
    stamp_.assign(query.size() + 1, SIZE_MAX);
  }

  // The longest run of characters of key[start, end) that the query also
  // holds. Runs[j][i] = runs[j-1][i-1] + 1 where query[i] == key[j], else 0;
  // only the query positions of key[j] are visited, and a value counts at
  // step j only when it was written at step j (its stamp).
  size_t longest_run(std::u32string_view key, size_t start, size_t end) {
    size_t longest = 0;
    for (size_t j = start; j < end; ++j) {
      const std::vector<uint32_t>* at = positions_of(key[j]);
      if (!at) continue;
      // Descending, so that run[i] still holds step j-1 when run[i + 1] is
      // written.
      for (const uint32_t i : *at) {
        const uint32_t before = j > start && stamp_[i] == j - 1 ? run_[i] : 0;
        run_[i + 1] = before + 1;
        stamp_[i + 1] = j;
        longest = std::max<size_t>(longest, run_[i + 1]);
      }
    }
    // Stamps of this window must not count in the next, which may start at
    // its end.
    std::fill(stamp_.begin(), stamp_.end(), SIZE_MAX);
    return longest;
  }

 private:
  const std::vector<uint32_t>* positions_of(char32_t c) const {
    if (c < 128)
      return ascii_[c] < 0 ? nullptr : &positions_[static_cast<size_t>(ascii_[c])].second;
    if (!low_byte_[c & 0xFF]) return nullptr;
    for (size_t p = 0; p < distinct_; ++p)
      if (positions_[p].first == c) return &positions_[p].second;
    return nullptr;
  }

  thread_local static std::vector<std::pair<char32_t, std::vector<uint32_t>>> positions_;
  size_t distinct_ = 0;
  std::array<int16_t, 128> ascii_;
  std::array<bool, 256> low_byte_;
  thread_local static std::vector<uint32_t> run_;
  thread_local static std::vector<size_t> stamp_;
};

thread_local std::vector<std::pair<char32_t, std::vector<uint32_t>>> QueryPositions::positions_;
thread_local std::vector<uint32_t> QueryPositions::run_;
thread_local std::vector<size_t> QueryPositions::stamp_;

// Position of the first occurrence at or after `from`; npos when none.
size_t first_at_or_after(const std::vector<uint32_t>& occ, size_t from) {
  // Most grams occur a few times in a chunk: a short list is scanned.
  if (occ.size() <= 8) {
    for (uint32_t p : occ)
      if (p >= from) return p;
    return std::u32string::npos;
  }
  auto it = std::lower_bound(occ.begin(), occ.end(), from);
  return it == occ.end() ? std::u32string::npos : *it;
}

}  // namespace

bool spaced_word_character(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  const auto u = static_cast<UChar32>(c);
  if (!is_key_char(c)) return false;
  const auto line_break = static_cast<ULineBreak>(u_getIntPropertyValue(u, UCHAR_LINE_BREAK));
  return line_break != U_LB_IDEOGRAPHIC && line_break != U_LB_COMPLEX_CONTEXT &&
         line_break != U_LB_CONDITIONAL_JAPANESE_STARTER;
}

std::u32string normalize_match_key(std::string_view text) {
  std::u32string key;
  key.reserve(text.size());
  for_each_character(text,
                     [&](char32_t cp) { key_chars_of(cp, [&](char32_t c) { key.push_back(c); }); });
  return key;
}

ChunkKey chunk_match_key(std::string_view text) {
  ChunkKey out;
  chunk_match_key(text, out);
  return out;
}

// The most characters the keying buffers of a thread keep between texts.
constexpr size_t kKeptKeyChars = 64 * 1024;

namespace {

// The key characters of `cp`, the character at `index`, through ICU, written
// after the `n` key characters in the buffers, which grow to hold them and
// then `rest` more (one for each byte of text left); the key's new length.
// Apart from the keying loop, which then keeps its place in the buffers in
// registers rather than in memory the way this writes them.
[[gnu::noinline]] size_t append_key_chars_through_icu(char32_t cp, uint32_t index, size_t n,
                                                      size_t rest, std::u32string& key,
                                                      std::vector<uint32_t>& offsets) {
  key_chars_through_icu(cp, [&](char32_t c) {
    if (n == key.size()) {
      key.resize(2 * n + 8);
      offsets.resize(2 * n + 8);
    }
    key[n] = c;
    offsets[n] = index;
    ++n;
  });
  if (key.size() - n < rest) {
    key.resize(n + rest);
    offsets.resize(n + rest);
  }
  return n;
}

#if defined(__x86_64__)
// For each set of eight lanes kept (bit k for lane k), the kept lanes in
// order, three bits each, then lane 0 for the rest: the permutation that
// packs them to the front.
constexpr std::array<uint32_t, 256> kPackedLanes = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t kept = 0; kept < 256; ++kept) {
    uint32_t at = 0;
    for (uint32_t lane = 0; lane < 8; ++lane) {
      if (kept & (1u << lane)) {
        t[kept] |= lane << (3 * at);
        ++at;
      }
    }
  }
  return t;
}();

bool keys_eight_units_at_once() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// Eight three-byte units at a time while 28 bytes are left, on processors
// with AVX2: each half of a 32-byte read holds four units, spread into a
// lane each, tested for a lead of three bytes and two continuations, and
// decoded. The lanes that are not ideographs read their key characters
// from the table in one gather, and the lanes that key are packed to the
// front with their offsets and stored, eight key characters written and
// the key's length moved on by as many as keyed: the same key as the
// four-unit loop gives, with no branch on which lanes key. Stops, with
// nothing written for them, at eight units any of which is not such a
// unit, is ill-formed (overlong, or a surrogate) or keys as several, for
// the loops after to key. Returns the key's new length; `pos` and `index`
// are moved past what was keyed.
[[gnu::target("avx2")]] size_t key_eight_units_at_once(const unsigned char* bytes, size_t size,
                                                       size_t& pos, uint32_t& index,
                                                       char32_t* key, uint32_t* offsets, size_t n,
                                                       const char32_t* bmp) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i shape_mask = _mm256_set1_epi32(0x00C0C0F0);
  const __m256i shape = _mm256_set1_epi32(0x008080E0);
  const __m256i below = _mm256_set1_epi32(static_cast<int>(kFirstIdeograph) - 1);
  const __m256i above = _mm256_set1_epi32(static_cast<int>(kFirstIdeograph + kIdeographs));
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i no_key = _mm256_set1_epi32(static_cast<int>(kNoKeyChar));
  const __m256i several = _mm256_set1_epi32(static_cast<int>(kSeveralKeyChars));
  const __m256i lane_shifts = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
  while (pos + 28 <= size) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos + 12));
    const __m256i w = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(w, shape_mask), shape)) != -1)
      break;
    const __m256i cp = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0x0F)), 12),
                        _mm256_srli_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0x3F00)), 2)),
        _mm256_and_si256(_mm256_srli_epi32(w, 16), _mm256_set1_epi32(0x3F)));
    const __m256i ideograph =
        _mm256_and_si256(_mm256_cmpgt_epi32(cp, below), _mm256_cmpgt_epi32(above, cp));
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(index)), steps);
    if (_mm256_movemask_epi8(ideograph) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(key + n), cp);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + n), at);
      n += 8;
      index += 8;
      pos += 24;
      continue;
    }
    const __m256i ill = _mm256_or_si256(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(0x800), cp),
        _mm256_and_si256(_mm256_cmpgt_epi32(cp, _mm256_set1_epi32(0xD7FF)),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(0xE000), cp)));
    if (!_mm256_testz_si256(ill, ill)) break;
    // Ideographs keep their own code point; the other lanes read the table.
    const __m256i k = _mm256_mask_i32gather_epi32(
        cp, reinterpret_cast<const int*>(bmp), cp,
        _mm256_xor_si256(ideograph, _mm256_set1_epi32(-1)), 4);
    const __m256i refused = _mm256_cmpeq_epi32(k, several);
    if (!_mm256_testz_si256(refused, refused)) break;
    const auto kept = static_cast<uint32_t>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_xor_si256(_mm256_cmpeq_epi32(k, no_key), _mm256_set1_epi32(-1)))));
    const __m256i order = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(kPackedLanes[kept])), lane_shifts),
        _mm256_set1_epi32(7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(key + n), _mm256_permutevar8x32_epi32(k, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + n),
                        _mm256_permutevar8x32_epi32(at, order));
    n += static_cast<size_t>(__builtin_popcount(kept));
    index += 8;
    pos += 24;
  }
  return n;
}
#endif

}  // namespace

void chunk_match_key(std::string_view text, ChunkKey& out) {
  chunk_match_key(text, out, KeyingWidth::kWidest);
}

void chunk_match_key(std::string_view text, ChunkKey& out, KeyingWidth width) {
  // Every candidate of a search is keyed: the key and its offsets are
  // written into buffers the thread keeps, sized for at most one key
  // character per byte, which holds while every character gives at most
  // one; the rare character with several goes through ICU and makes room
  // for the rest of the text. The buffers only grow (while they stay
  // small), so a key is not first filled with zeros as long as its text
  // (three bytes a character for most scripts past Latin) and then cut to
  // its characters: what was written is copied out once.
  const size_t size = text.size();
  thread_local std::u32string key_buffer;
  thread_local std::vector<uint32_t> offset_buffer;
  if (key_buffer.size() < size) {
    key_buffer.resize(size);
    offset_buffer.resize(size);
  }
  char32_t* key = key_buffer.data();
  uint32_t* offsets = offset_buffer.data();
  size_t n = 0;
  uint32_t index = 0;
  const char32_t* bmp = bmp_key_chars().data();
  const bool ideographs = ideographs_are_own_key();
#if defined(__x86_64__)
  const bool eight_at_once = width == KeyingWidth::kWidest && keys_eight_units_at_once();
#else
  (void)width;
#endif
  size_t pos = 0;
  while (pos < size) {
    // Runs of unified ideographs (three bytes each, led by E4 to E9) and of
    // ASCII, nearly all of most chunks, are keyed by loops of their own,
    // which keep the text's and the key's places in registers.
    if (ideographs) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__x86_64__)
      if (eight_at_once)
        n = key_eight_units_at_once(bytes, size, pos, index, key, offsets, n, bmp);
#endif
#if defined(__SSE2__)
      // Four units at a time while thirteen bytes are left: each unit is
      // read as four bytes into a lane of its own, tested for a lead of
      // three bytes and two continuations, and decoded. A run of four
      // ideographs is stored at once; any other four three-byte units (in
      // Chinese text most often a full-width comma or stop among them,
      // every few characters) are keyed lane by lane without a branch on
      // what each lane holds, the table read only for lanes that are not
      // ideographs, every lane written and the key's length moved on by
      // the lanes that key: which lanes those are follows the text, and a
      // branch on it would be guessed wrong at every few characters. A unit
      // that is ill-formed (overlong, or a surrogate) or keys as several is
      // left to the loops below.
      {
        const __m128i shape_mask = _mm_set1_epi32(0x00C0C0F0);
        const __m128i shape = _mm_set1_epi32(0x008080E0);
        const __m128i below = _mm_set1_epi32(static_cast<int>(kFirstIdeograph) - 1);
        const __m128i above = _mm_set1_epi32(static_cast<int>(kFirstIdeograph + kIdeographs));
        const __m128i steps = _mm_set_epi32(3, 2, 1, 0);
        const auto word_at = [&](size_t at) {
          int32_t w;
          std::memcpy(&w, bytes + at, sizeof w);
          return w;
        };
        while (pos + 13 <= size) {
          const __m128i w =
              _mm_set_epi32(word_at(pos + 9), word_at(pos + 6), word_at(pos + 3), word_at(pos));
          const __m128i cp = _mm_or_si128(
              _mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, _mm_set1_epi32(0x0F)), 12),
                           _mm_srli_epi32(_mm_and_si128(w, _mm_set1_epi32(0x3F00)), 2)),
              _mm_and_si128(_mm_srli_epi32(w, 16), _mm_set1_epi32(0x3F)));
          if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(w, shape_mask), shape)) != 0xFFFF)
            break;
          const __m128i ideograph =
              _mm_and_si128(_mm_cmpgt_epi32(cp, below), _mm_cmplt_epi32(cp, above));
          if (_mm_movemask_epi8(ideograph) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(key + n), cp);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + n),
                             _mm_add_epi32(_mm_set1_epi32(static_cast<int>(index)), steps));
            n += 4;
            index += 4;
            pos += 12;
            continue;
          }
          // Overlong units (below U+0800) and surrogates, for all four
          // lanes at once.
          const __m128i ill =
              _mm_or_si128(_mm_cmplt_epi32(cp, _mm_set1_epi32(0x800)),
                           _mm_and_si128(_mm_cmpgt_epi32(cp, _mm_set1_epi32(0xD7FF)),
                                         _mm_cmplt_epi32(cp, _mm_set1_epi32(0xE000))));
          if (_mm_movemask_epi8(ill) != 0) break;
          alignas(16) uint32_t units[4];
          alignas(16) uint32_t own[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(units), cp);
          _mm_store_si128(reinterpret_cast<__m128i*>(own), ideograph);
          const size_t start = n;
          uint32_t refused = 0;
          for (size_t lane = 0; lane < 4; ++lane) {
            const uint32_t u = units[lane];
            const uint32_t is_own = own[lane];
            // An ideograph reads the table's first entry, which stays at
            // hand, and keeps its own code point.
            const uint32_t looked_up = bmp[u & ~is_own];
            const uint32_t k = (u & is_own) | (looked_up & ~is_own);
            refused |= static_cast<uint32_t>(k == kSeveralKeyChars);
            key[n] = k;
            offsets[n] = index + static_cast<uint32_t>(lane);
            n += static_cast<size_t>(k != kNoKeyChar);
          }
          if (refused != 0) {
            n = start;
            break;
          }
          index += 4;
          pos += 12;
        }
      }
#endif
      // Then while four bytes are left, each unit is read with one load and
      // tested with one mask.
      for (char32_t cp; pos + 4 <= size && (cp = cjk_unit_at(bytes + pos)) >= kFirstIdeograph;
           pos += 3) {
        key[n] = cp;
        offsets[n] = index;
        ++n;
        ++index;
      }
      while (pos + 2 < size) {
        const auto b0 = static_cast<unsigned char>(text[pos]);
        const auto b1 = static_cast<unsigned char>(text[pos + 1]);
        const auto b2 = static_cast<unsigned char>(text[pos + 2]);
        if (b0 < 0xE4 || b0 > 0xE9 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) break;
        const auto cp =
            static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
        if (cp < kFirstIdeograph) break;
        key[n] = cp;
        offsets[n] = index;
        ++n;
        ++index;
        pos += 3;
      }
    }
    while (pos < size) {
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b >= 0x80) break;
      const char32_t k = kAsciiKeyChars[b];
      if (k != kNoKeyChar) {
        key[n] = k;
        offsets[n] = index;
        ++n;
      }
      ++index;
      ++pos;
    }
    if (pos >= size) break;
    const char32_t cp = next_character(text, pos);
    const char32_t k = cp < 0x80                                          ? kAsciiKeyChars[cp]
                       : ideographs && cp - kFirstIdeograph < kIdeographs ? cp
                       : cp < 0x10000                                     ? bmp[cp]
                                                                          : kSeveralKeyChars;
    if (k == kSeveralKeyChars) {
      n = append_key_chars_through_icu(cp, index, n, size - pos, key_buffer, offset_buffer);
      key = key_buffer.data();
      offsets = offset_buffer.data();
    } else if (k != kNoKeyChar) {
      key[n] = k;
      offsets[n] = index;
      ++n;
    }
    ++index;
  }
  out.key.assign(key, n);
  out.source_offsets.assign(offsets, offsets + n);
  out.source_chars = index;
  // A text far longer than a chunk (a whole note) leaves no buffer behind.
  if (key_buffer.size() > kKeptKeyChars) {
    std::u32string().swap(key_buffer);
    std::vector<uint32_t>().swap(offset_buffer);
  }
}

std::vector<std::u32string> query_grams(const std::u32string& query_key) {
  std::vector<std::u32string> grams;
  const size_t n = query_key.size();
  if (n < 2) return grams;
  const size_t k = n <= 7 ? 2 : 3;
  const size_t span = n - k;
  const size_t steps = std::min<size_t>(span, 47);
  for (size_t i = 0; i <= steps; ++i) {
    const size_t offset = steps == 0 ? 0 : std::min((steps / 2 + i * span) / steps, span);
    std::u32string gram = query_key.substr(offset, k);
    if (std::find(grams.begin(), grams.end(), gram) == grams.end())
      grams.push_back(std::move(gram));
  }
  return grams;
}

std::pair<uint32_t, uint32_t> centered_window(uint32_t start, uint32_t end, uint32_t total,
                                              uint32_t width) {
  if (total == 0) return {0, 0};
  const uint64_t s0 = std::min(start, total - 1);
  const uint64_t e0 = s0 < end ? std::min(end, total) : s0 + 1;
  const uint64_t len = e0 - s0;
  const uint64_t target = std::min<uint64_t>(std::max<uint64_t>(len, width), total);
  const uint64_t extra = target > len ? target - len : 0;
  uint64_t s = s0 >= extra / 2 ? s0 - extra / 2 : 0;
  uint64_t e = std::min<uint64_t>(e0 + (extra - extra / 2), total);
  if (e - s < target) {
    const uint64_t d = target - (e - s);
    s = s >= d ? s - d : 0;
    e = std::min<uint64_t>(e + d, total);
  }
  return {static_cast<uint32_t>(s), static_cast<uint32_t>(e)};
}

size_t longest_shared_run(std::u32string_view a, std::u32string_view b, size_t enough) {
  if (a.empty() || b.empty()) return 0;
  std::vector<uint32_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  size_t best = 0;
  for (size_t i = 0; i < a.size() && best < enough; ++i) {
    for (size_t j = 0; j < b.size(); ++j) {
      cur[j + 1] = a[i] == b[j] ? prev[j] + 1 : 0;
      if (cur[j + 1] > best) best = cur[j + 1];
    }
    std::swap(prev, cur);
  }
  return best;
}

GramOccurrences find_gram_occurrences(std::u32string_view key,
                                      const std::vector<std::u32string>& grams) {
  GramOccurrences occ;
  find_gram_occurrences(key, grams, occ);
  return occ;
}

void find_gram_occurrences(std::u32string_view key, const std::vector<std::u32string>& grams,
                           GramOccurrences& occ) {
  occ.resize(grams.size());
  for (std::vector<uint32_t>& positions : occ) positions.clear();
  // Grams of up to three characters are packed into one number each (21 bits
  // a character, enough for every code point) and looked up in a small hash
  // table at every key position, in one pass per length. The tables are the
  // thread's and stay made for the grams they were made of: a search looks
  // for the same grams in one candidate after another.
  struct Lookup {
    // Sorted by value, each with its gram's place.
    std::vector<std::pair<uint64_t, size_t>> packed;
    // Each slot holds 1 + the index in `packed` of the first gram of its
    // value.
    std::vector<uint32_t> table;
    size_t mask = 0;
    // The low bytes of the grams' last characters: a position whose
    // character has none of them ends no gram, and is passed over with a
    // load and a test; only at the others are the gram's characters packed
    // and looked up.
    std::array<bool, 256> last{};
  };
  struct Lookups {
    std::vector<std::u32string> grams;
    std::array<Lookup, 3> by_length;
    bool made = false;
  };
  thread_local Lookups lookups;
  const auto slot_of = [](uint64_t v, size_t mask) {
    return static_cast<size_t>((v * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  };
  if (!lookups.made || lookups.grams != grams) {
    lookups.grams = grams;
    lookups.made = true;
    for (size_t length = 1; length <= 3; ++length) {
      Lookup& l = lookups.by_length[length - 1];
      l.packed.clear();
      for (size_t g = 0; g < grams.size(); ++g) {
        if (grams[g].size() != length) continue;
        uint64_t v = 0;
        for (char32_t c : grams[g]) v = (v << 21) | c;
        l.packed.emplace_back(v, g);
      }
      std::sort(l.packed.begin(), l.packed.end());
      size_t slots = 64;
      while (slots < 4 * l.packed.size()) slots *= 2;
      l.mask = slots - 1;
      l.table.assign(slots, 0);
      for (size_t i = 0; i < l.packed.size(); ++i) {
        if (i > 0 && l.packed[i].first == l.packed[i - 1].first) continue;
        size_t at = slot_of(l.packed[i].first, l.mask);
        while (l.table[at] != 0) at = (at + 1) & l.mask;
        l.table[at] = static_cast<uint32_t>(i + 1);
      }
      l.last.fill(false);
      for (const auto& [value, g] : l.packed) l.last[static_cast<size_t>(value & 0xFF)] = true;
    }
  }
  for (size_t length = 1; length <= 3; ++length) {
    const Lookup& l = lookups.by_length[length - 1];
    if (l.packed.empty() || key.size() < length) continue;
    const auto& packed = l.packed;
    const auto& table = l.table;
    const auto& last = l.last;
    const size_t mask = l.mask;
    const size_t size = key.size();
    for (size_t p = length - 1; p < size; ++p) {
      // Four positions at a time while none of them may end a gram: most
      // of a key's, for the few grams of a phrase.
      while (p + 4 <= size && !(last[key[p] & 0xFF] | last[key[p + 1] & 0xFF] |
                                last[key[p + 2] & 0xFF] | last[key[p + 3] & 0xFF]))
        p += 4;
      if (p >= size) break;
      if (!last[key[p] & 0xFF]) continue;
      uint64_t v = 0;
      for (size_t i = p + 1 - length; i <= p; ++i) v = (v << 21) | key[i];
      for (size_t at = slot_of(v, mask); table[at] != 0; at = (at + 1) & mask) {
        size_t i = table[at] - 1;
        if (packed[i].first != v) continue;
        for (; i < packed.size() && packed[i].first == v; ++i)
          occ[packed[i].second].push_back(static_cast<uint32_t>(p + 1 - length));
        break;
      }
    }
  }
  for (size_t g = 0; g < grams.size(); ++g) {
    const std::u32string& gram = grams[g];
    if (gram.size() >= 1 && gram.size() <= 3) continue;
    for (size_t p = key.find(gram); p != std::u32string::npos; p = key.find(gram, p + 1))
      occ[g].push_back(static_cast<uint32_t>(p));
  }
}

SearchMatch classify_chunk_match(const std::u32string& query_key,
                                 const std::vector<std::u32string>& grams,
                                 std::string_view chunk_text) {
  if (chunk_text.empty() || query_key.size() < 2) return {};
  const ChunkKey chunk = chunk_match_key(chunk_text);
  return classify_chunk_match(query_key, grams, chunk, find_gram_occurrences(chunk.key, grams));
}

namespace {

// Whether the chunk's key may hold the query's whole at all.
bool exact_match_possible(const std::u32string& query_key, const ChunkKey& chunk) {
  const size_t dq = query_key.size();
  const size_t K = chunk.key.size();
  return chunk.source_chars != 0 && dq >= 2 && K >= 2 && dq <= 2048 && dq <= K;
}

// The exact match of the query's whole at key position `s`.
SearchMatch exact_match_at(const std::u32string& query_key, const ChunkKey& chunk, size_t s) {
  const size_t dq = query_key.size();
  const size_t e = s + dq - 1;
  SearchMatch m;
  m.match_class = MatchClass::kExact;
  m.class_text = "exact_contiguous";
  m.match_start = chunk.source_offsets[s];
  m.match_end = std::max(chunk.source_offsets[s], chunk.source_offsets[e]) + 1;
  std::tie(m.window_start, m.window_end) =
      centered_window(m.match_start, m.match_end, chunk.source_chars, 256);
  m.coverage = m.ordered_ratio = m.compactness = m.density = 1.0f;
  return m;
}

}  // namespace

std::optional<SearchMatch> exact_chunk_match(const std::u32string& query_key,
                                             const ChunkKey& chunk) {
  if (!exact_match_possible(query_key, chunk)) return std::nullopt;
  const size_t found = chunk.key.find(query_key);
  if (found == std::u32string::npos) return std::nullopt;
  return exact_match_at(query_key, chunk, found);
}

std::optional<SearchMatch> exact_chunk_match(const std::u32string& query_key, const ChunkKey& chunk,
                                             const std::vector<uint32_t>& lead_starts) {
  if (!exact_match_possible(query_key, chunk)) return std::nullopt;
  const size_t last = chunk.key.size() - query_key.size();
  for (const uint32_t p : lead_starts) {
    if (p > last) break;
    if (chunk.key.compare(p, query_key.size(), query_key) == 0)
      return exact_match_at(query_key, chunk, p);
  }
  return std::nullopt;
}

SearchMatch classify_chunk_match(const std::u32string& query_key,
                                 const std::vector<std::u32string>& grams, const ChunkKey& chunk,
                                 const GramOccurrences& occurrences) {
  if (std::optional<SearchMatch> exact = exact_chunk_match(query_key, chunk)) return *exact;
  return approximate_chunk_match(query_key, grams, chunk, occurrences);
}

float window_score(const KeyWindow& w) {
  float score = 0.30f * w.ordered_ratio;
  score += 0.45f * w.coverage;
  score += 0.15f * w.compactness;
  score += 0.10f * w.density;
  return score;
}

bool better_window(const KeyWindow& a, const KeyWindow& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.ordered_ratio != b.ordered_ratio) return a.ordered_ratio > b.ordered_ratio;
  return a.start < b.start;
}

KeyWindow best_key_window(std::u32string_view query_key, std::u32string_view key,
                          std::vector<KeyWindow>& windows, bool find_densities) {
  if (!find_densities) {
    for (KeyWindow& w : windows) w.score = window_score(w);
    return *std::min_element(windows.begin(), windows.end(), better_window);
  }
  // The score a window would have with every character of the query in one
  // run, which no density exceeds: the windows are taken in that order, and
  // once it is under the best score found no window left can beat it.
  // Finding a density walks the window's characters; most candidates have
  // a few windows that could win, of up to 64 overlapping ones.
  thread_local std::vector<std::pair<float, size_t>> by_bound;
  by_bound.clear();
  for (size_t i = 0; i < windows.size(); ++i) {
    KeyWindow full = windows[i];
    full.density = 1.0f;
    by_bound.emplace_back(window_score(full), i);
  }
  std::stable_sort(by_bound.begin(), by_bound.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  QueryPositions positions(query_key);
  const auto dq = static_cast<float>(query_key.size());
  std::optional<size_t> best;
  for (const auto& [bound, i] : by_bound) {
    if (best && bound < windows[*best].score) break;
    KeyWindow& w = windows[i];
    w.density = static_cast<float>(positions.longest_run(key, w.start, w.end)) / dq;
    w.score = window_score(w);
    if (!best || better_window(w, windows[*best])) best = i;
  }
  return windows[*best];
}

SearchMatch approximate_chunk_match(const std::u32string& query_key,
                                    const std::vector<std::u32string>& grams, const ChunkKey& chunk,
                                    const GramOccurrences& occurrences) {
  SearchMatch none;
  const size_t dq = query_key.size();
  if (chunk.source_chars == 0 || dq < 2) return none;
  const std::u32string& key = chunk.key;
  const size_t K = key.size();
  if (K < 2) return none;

  const size_t G = grams.size();
  const size_t W = std::min<size_t>({std::max<size_t>(2 * dq + 32, 48), K, 320});
  const size_t last = K - W;
  // Single characters take no part in the windows.
  static const std::vector<uint32_t> kNowhere;
  // Lists the thread keeps from one candidate to the next.
  thread_local std::vector<const std::vector<uint32_t>*> occ;
  occ.assign(G, &kNowhere);
  size_t occurring = 0;
  for (size_t g = 0; g < G; ++g) {
    if (grams[g].size() >= 2) occ[g] = &occurrences[g];
    if (!occ[g]->empty()) ++occurring;
  }
  // A window holds no more grams, in order or not, than the chunk holds at
  // all: when those are under the quarter a match needs, no window is
  // scored (most candidates of a search share a few common words with it).
  if (G == 0 || static_cast<float>(occurring) / static_cast<float>(G) < 0.25f) return none;

  thread_local std::vector<size_t> starts;
  starts.clear();
  auto add_start = [&](long value) {
    if (starts.size() >= 64) return;
    const size_t v = value < 0 ? 0 : static_cast<size_t>(value);
    if (std::find(starts.begin(), starts.end(), v) == starts.end()) starts.push_back(v);
  };
  add_start(0);
  add_start(static_cast<long>(last));
  for (size_t j = 1; j <= 7; ++j) add_start(static_cast<long>(std::min(last * j / 8, last)));
  thread_local std::vector<size_t> by_count;
  by_count.resize(G);
  for (size_t g = 0; g < G; ++g) by_count[g] = g;
  std::stable_sort(by_count.begin(), by_count.end(),
                   [&](size_t a, size_t b) { return occ[a]->size() < occ[b]->size(); });
  const long half = static_cast<long>(W / 2);
  for (size_t g : by_count) {
    const auto& o = *occ[g];
    // The first four occurrences and the last four, each once.
    for (size_t i = 0; i < o.size() && i < 4; ++i)
      add_start(std::min(static_cast<long>(o[i]) - half, static_cast<long>(last)));
    for (size_t i = 0; i < 4 && i < o.size(); ++i) {
      const size_t idx = o.size() - 1 - i;
      if (idx >= 4) add_start(std::min(static_cast<long>(o[idx]) - half, static_cast<long>(last)));
    }
  }
  {
    size_t cursor = 0;
    bool any = false;
    size_t first = 0, end = 0;
    for (size_t g = 0; g < G; ++g) {
      const size_t p = first_at_or_after(*occ[g], cursor);
      if (p == std::u32string::npos || p + grams[g].size() > K) continue;
      if (!any) first = p;
      any = true;
      end = p + grams[g].size();
      cursor = end;
    }
    if (any) {
      const size_t mid = first + (end - first) / 2;
      add_start(std::min(static_cast<long>(mid) - half, static_cast<long>(last)));
    }
  }

  // The windows' measures but their densities, then the best of them.
  thread_local std::vector<KeyWindow> windows;
  windows.clear();
  for (size_t s : starts) {
    const size_t wend = std::min(s + W, K);
    size_t present = 0, in_order = 0;
    long first_present = -1, latest_present_end = 0, first_in_order = -1;
    long ordered_end = 0;
    for (size_t g = 0; g < G; ++g) {
      if (grams[g].size() < 2 || occ[g]->empty()) continue;
      const size_t len = grams[g].size();
      const size_t p = first_at_or_after(*occ[g], s);
      if (p != std::u32string::npos && p + len <= wend) {
        ++present;
        if (first_present < 0) first_present = static_cast<long>(p - s);
        latest_present_end = static_cast<long>(p + len - s);
      }
      const size_t q = first_at_or_after(*occ[g], s + static_cast<size_t>(ordered_end));
      if (q != std::u32string::npos && q + len <= wend) {
        ++in_order;
        if (first_in_order < 0) first_in_order = static_cast<long>(q - s);
        ordered_end = static_cast<long>(q + len - s);
      }
    }
    long span_start = 0, span_end = 1;
    if (in_order > 0) {
      span_start = first_in_order;
      span_end = ordered_end;
    } else if (present > 0) {
      span_start = first_present;
      span_end = latest_present_end;
    }
    const long span = std::max(span_end - span_start, 1L);
    KeyWindow w;
    w.start = s;
    w.end = wend;
    w.span_start = span_start;
    w.span_end = span_end;
    w.coverage = G ? static_cast<float>(present) / static_cast<float>(G) : 0.0f;
    w.ordered_ratio = G ? static_cast<float>(in_order) / static_cast<float>(G) : 0.0f;
    const float spread = static_cast<float>(span) / static_cast<float>(dq + 32);
    w.compactness = 1.0f - std::min(spread, 1.0f);
    // A long query's density is its order.
    if (dq > 64) w.density = w.ordered_ratio;
    windows.push_back(w);
  }
  const bool have_best = !windows.empty();
  const KeyWindow best =
      have_best ? best_key_window(query_key, key, windows, dq <= 64) : KeyWindow();
  if (!have_best || !(best.coverage >= 0.25f || best.ordered_ratio >= 0.25f)) return none;

  size_t first = best.start + static_cast<size_t>(std::max(best.span_start, 0L));
  size_t end = best.start + static_cast<size_t>(std::max(best.span_start + 1, best.span_end));
  first = std::min(first, K - 1);
  end = std::min(end, K);
  if (first >= end) return none;
  SearchMatch m;
  m.match_class = MatchClass::kApproximate;
  m.match_start = chunk.source_offsets[first];
  m.match_end = std::max(m.match_start + 1, chunk.source_offsets[end - 1] + 1);
  std::tie(m.window_start, m.window_end) =
      centered_window(m.match_start, m.match_end, chunk.source_chars,
                      static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(dq, 16), 256)));
  m.class_text = best.coverage >= 0.7f && best.ordered_ratio >= 0.7f ? "ordered_approximate"
                                                                     : "scattered_approximate";
  m.coverage = best.coverage;
  m.ordered_ratio = best.ordered_ratio;
  m.compactness = best.compactness;
  m.density = best.density;
  return m;
}

}  // namespace bq::search
