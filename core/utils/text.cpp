#include "core/utils/text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace bq {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Unit decode_utf8_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return {kReplacementChar, 0, false};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  // Lead byte: sequence length and the allowed range of the second byte,
  // which excludes overlong forms, surrogates and values above U+10FFFF.
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};
  }
  char32_t cp = b0 & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    // An invalid unit covers the longest valid prefix (the "maximal
    // subpart"), as lossy conversions count it.
    if (i >= left) return {kReplacementChar, i, false};
    const unsigned char b = s[i];
    const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) return {kReplacementChar, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

Utf8Unit decode_utf8_before(std::string_view text, size_t end) {
  if (end == 0 || end > text.size()) return {kReplacementChar, 0, false};
  // A well-formed unit is at most 4 bytes; try each possible start.
  const size_t lowest = end >= 4 ? end - 4 : 0;
  for (size_t start = end - 1;; --start) {
    const auto b = static_cast<unsigned char>(text[start]);
    if (!is_continuation(b)) {
      Utf8Unit unit = decode_utf8_in_scan(text, start);
      if (unit.valid && start + unit.length == end) return unit;
      break;
    }
    if (start == lowest) break;
  }
  return {kReplacementChar, 1, false};
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    Utf8Unit unit = decode_utf8_in_scan(text, pos);
    if (!unit.valid) return false;
    pos += unit.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    Utf8Unit unit = decode_utf8_in_scan(text, pos);
    if (unit.valid) {
      out.append(text.substr(pos, unit.length));
    } else {
      append_utf8(out, kReplacementChar);
    }
    pos += unit.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t first = unit(i);
    if (first >= 0xDC00 && first <= 0xDFFF) return std::nullopt;
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      continue;
    }
    if (i + 2 >= bytes.size()) return std::nullopt;
    const char16_t second = unit(i + 2);
    if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (second - 0xDC00));
    i += 2;
  }
  return out;
}

bool is_unicode_whitespace(char32_t cp) {
  // The White_Space code points of the Unicode Character Database.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    Utf8Unit unit = decode_utf8_in_scan(text, pos);
    if (!unit.valid || !is_unicode_whitespace(unit.code_point)) break;
    pos += unit.length;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_whitespace_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    Utf8Unit unit = decode_utf8_before(text, end);
    if (!unit.valid || !is_unicode_whitespace(unit.code_point)) break;
    end -= unit.length;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  return trim_unicode_whitespace_end(trim_unicode_whitespace_start(text));
}

std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace_start(text).empty(); }

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  size_t word_start = std::string_view::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    Utf8Unit unit = decode_utf8_in_scan(text, pos);
    const bool space = unit.valid && is_unicode_whitespace(unit.code_point);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += unit.length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

bool has_control_character(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_in_scan(text, pos);
    if (unit.valid && is_control_character(unit.code_point)) return true;
    pos += unit.length;
  }
  return false;
}

std::string collapse_unicode_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  // Runs of text between white space are copied whole.
  size_t run = std::string_view::npos;
  const auto end_run = [&](size_t end) {
    if (run == std::string_view::npos) return;
    out.append(text.substr(run, end - run));
    run = std::string_view::npos;
  };
  const auto wide_unit = [&](size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    return ((b >= 0xE4 && b <= 0xEC) || b == 0xEE || b == 0xEF) && pos + 2 < text.size() &&
           (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
           (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80;
  };
  for (size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    bool space = false;
    size_t length = 1;
    if (run != std::string_view::npos && b >= 0x80 && wide_unit(pos)) {
      // Inside a run, a row of such units (most of a CJK text) is passed
      // over in one loop: none of them ends the run.
      do {
        pos += 3;
      } while (pos < text.size() && wide_unit(pos));
      continue;
    }
    if (b < 0x80) {
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else if (wide_unit(pos)) {
      // A well-formed three-byte unit past U+3FFF (most CJK text), never
      // white space: the white space beyond ASCII lies below U+3001.
      length = 3;
    } else {
      const Utf8Unit unit = decode_utf8_in_scan(text, pos);
      space = unit.valid && is_unicode_whitespace(unit.code_point);
      length = unit.length;
    }
    if (space) {
      end_run(pos);
      gap = !out.empty();
    } else if (run == std::string_view::npos) {
      if (gap) out.push_back(' ');
      gap = false;
      run = pos;
    }
    pos += length;
  }
  end_run(text.size());
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += decode_utf8_in_scan(text, pos).length;
  return count;
}

std::string_view utf8_prefix(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t taken = 0; taken < count && pos < text.size(); ++taken)
    pos += decode_utf8_in_scan(text, pos).length;
  return text.substr(0, pos);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

size_t cjk_run_end_by_unit(const unsigned char* bytes, size_t pos, size_t size,
                           size_t* starts) {
  while (pos + 4 <= size && cjk_unit_at(bytes + pos) != 0) {
    if (starts) *starts++ = pos;
    pos += 3;
  }
  return pos;
}

#if defined(__x86_64__)
namespace {

// Eight units at a time while 28 bytes are left: each half of a 32-byte
// read holds four units, spread into a lane each and tested as cjk_unit_at
// tests one (a lead of three bytes, E4 to E9, and two continuations); the
// first unit that fails ends the run. The rest one unit at a time.
[[gnu::target("avx2")]] size_t cjk_run_end_eight(const unsigned char* bytes, size_t pos,
                                                 size_t size, size_t* starts) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i shape_mask = _mm256_set1_epi32(0x00C0C0F0);
  const __m256i shape = _mm256_set1_epi32(0x008080E0);
  const __m256i steps_low = _mm256_setr_epi64x(0, 3, 6, 9);
  const __m256i steps_high = _mm256_setr_epi64x(12, 15, 18, 21);
  while (pos + 28 <= size) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos + 12));
    const __m256i w = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
    const __m256i lead = _mm256_and_si256(w, _mm256_set1_epi32(0x0F));
    const __m256i unit = _mm256_and_si256(
        _mm256_cmpeq_epi32(_mm256_and_si256(w, shape_mask), shape),
        _mm256_and_si256(_mm256_cmpgt_epi32(lead, _mm256_set1_epi32(3)),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(10), lead)));
    const auto units = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(unit)));
    if (starts) {
      const __m256i at = _mm256_set1_epi64x(static_cast<long long>(pos));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(starts), _mm256_add_epi64(at, steps_low));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(starts + 4), _mm256_add_epi64(at, steps_high));
    }
    if (units != 0xFF) return pos + 3 * static_cast<size_t>(__builtin_ctz(~units));
    if (starts) starts += 8;
    pos += 24;
  }
  return cjk_run_end_by_unit(bytes, pos, size, starts);
}

}  // namespace
#endif

size_t cjk_run_end(const unsigned char* bytes, size_t pos, size_t size, size_t* starts) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return cjk_run_end_eight(bytes, pos, size, starts);
#endif
  return cjk_run_end_by_unit(bytes, pos, size, starts);
}

namespace {

// Whether the text is ASCII and characters U+3000..U+9FFF (CJK punctuation,
// kana, ideographs) and U+FF00..U+FFFF but the full-width capitals
// U+FF21..U+FF3A (the full-width punctuation of Chinese text), all well
// formed: none of those has a lower case, so only its ASCII capitals
// change, into ASCII.
// With `capitals`, also whether the text holds an ASCII capital.
bool ascii_or_caseless_cjk(std::string_view text, bool* capitals = nullptr) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (capitals && b >= 'A' && b <= 'Z') *capitals = true;
      ++pos;
      continue;
    }
    // Runs of ideographs, the bulk of Chinese text, passed over whole.
    if (b >= 0xE4 && pos + 4 <= text.size() && cjk_unit_at(bytes + pos) != 0) {
      pos = cjk_run_end(bytes, pos + 3, text.size());
      continue;
    }
    if (pos + 2 >= text.size()) return false;
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    if (!is_continuation(b1) || !is_continuation(b2)) return false;
    const bool cjk = b >= 0xE3 && b <= 0xE9;
    const bool wide = b == 0xEF && b1 >= 0xBC && !(b1 == 0xBC && b2 >= 0xA1 && b2 <= 0xBA);
    if (!cjk && !wide) return false;
    pos += 3;
  }
  return true;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  // Book text is mostly ASCII or Chinese, which ICU would only copy but for
  // the ASCII capitals.
  if (ascii_or_caseless_cjk(text)) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool lowercase_contains(std::string_view text, std::string_view part) {
  // Text that ICU would only copy, without an ASCII capital, is its own
  // lower case: it is searched as it is, without making either.
  bool capitals = false;
  if (ascii_or_caseless_cjk(text, &capitals) && ascii_or_caseless_cjk(part, &capitals)) {
    if (!capitals) return find_bytes(text, part) != std::string_view::npos;
    return ascii_lower(text).find(ascii_lower(part)) != std::string::npos;
  }
  return unicode_lowercase(text).find(unicode_lowercase(part)) != std::string::npos;
}

}  // namespace bq
