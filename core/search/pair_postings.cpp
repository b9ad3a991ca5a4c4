#include "core/search/pair_postings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "core/utils/sha256.h"

namespace bq::search {

namespace fs = std::filesystem;

namespace {

// All of `bytes` written to `fd` (a file at `path`), or the fault.
Status write_all(int fd, std::string_view bytes, const fs::path& path);

constexpr std::string_view kMagic = "BQPAIRS1";
// The magic of a file that keeps its documents' stored fields.
constexpr std::string_view kStoredMagic = "BQPAIRS2";
static_assert(kMagic.size() == kStoredMagic.size());
constexpr size_t kCrcBytes = 4;

void put_varint(std::string& out, uint64_t v) {
  // Most values of a file (id deltas, counts) take one byte; a longer one
  // is made on the stack and appended at once, one capacity check instead
  // of one a byte.
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
    return;
  }
  char bytes[10];
  size_t n = 0;
  while (v >= 0x80) {
    bytes[n++] = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<char>(v);
  out.append(bytes, n);
}

bool get_varint(const char*& p, const char* end, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= end) return false;
    const auto byte = static_cast<uint8_t>(*p++);
    v |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

uint32_t crc_of(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt at a time.
  constexpr size_t kStep = 1u << 30;
  for (size_t at = 0; at < bytes.size(); at += kStep) {
    const size_t n = std::min(kStep, bytes.size() - at);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(crc);
}

// A pair's part of a file being written.
struct TermOut {
  std::string_view term;
  uint32_t documents = 0;
  uint32_t max_count = 0;
  uint32_t last = 0;
  uint64_t postings_at = 0;
  uint64_t postings_size = 0;
};

// Appends one posting to `postings` after the one at `previous`.
void put_posting(std::string& postings, uint32_t& previous, uint32_t docid, uint32_t count) {
  put_varint(postings, docid - previous);
  put_varint(postings, count);
  previous = docid;
}

// A file being written a pair at a time, in pair order: each pair's entry
// goes into the table as soon as its postings are written, so that no
// record of every pair is held (a merge of runs meets tens of thousands).
class FileOut {
 public:
  // Room for about `pairs` pairs and `postings_bytes` of postings.
  FileOut(size_t pairs, size_t postings_bytes) {
    table_.reserve(pairs * 12);
    postings_.reserve(postings_bytes);
  }
  std::string& postings() { return postings_; }
  // The pair whose postings were appended since the last one added.
  void add(const TermOut& t) {
    put_varint(table_, t.term.size());
    table_.append(t.term);
    put_varint(table_, t.documents);
    put_varint(table_, t.max_count);
    put_varint(table_, t.last);
    put_varint(table_, t.postings_size);
    ++pairs_;
  }
  // With `stored_sizes` (one for each id) the file keeps the documents'
  // stored fields, `stored` their blobs one after another.
  std::string finish(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& lengths,
                     const std::vector<uint32_t>& stored_sizes = {}, std::string_view stored = {}) {
    std::string out;
    out.reserve(kMagic.size() + 20 + ids.size() * 4 + table_.size() + postings_.size() +
                stored_sizes.size() * 2 + stored.size() + kCrcBytes);
    put_head(
        ids, lengths, stored_sizes, [&](std::string_view part) { out.append(part); },
        [&] { out.append(table_); });
    out.append(postings_);
    out.append(stored);
    const uint32_t crc = crc_of(out);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(crc >> (8 * k)));
    return out;
  }
  // Gives `put` the bytes of the file that come before its postings, in
  // order: the magic, the documents, the pairs' table and the stored
  // fields' sizes.
  // `put_table` puts the table, for a writer that set some of it aside.
  template <typename Put, typename PutTable>
  void put_head(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& lengths,
                const std::vector<uint32_t>& stored_sizes, Put put, PutTable put_table) const {
    const bool keeps_stored = !stored_sizes.empty();
    std::string part;
    part.reserve(kMagic.size() + 20 + std::max(ids.size() * 4, stored_sizes.size() * 2));
    part.append(keeps_stored ? kStoredMagic : kMagic);
    put_varint(part, ids.size());
    uint32_t previous = 0;
    for (size_t k = 0; k < ids.size(); ++k) {
      put_varint(part, ids[k] - previous);
      put_varint(part, lengths[k]);
      previous = ids[k];
    }
    put_varint(part, pairs_);
    put(std::string_view(part));
    put_table();
    part.clear();
    for (const uint32_t size : stored_sizes) put_varint(part, size);
    put(std::string_view(part));
  }
  // The pairs' table made so far (the entries of the pairs added since it
  // was last emptied).
  std::string& table() { return table_; }

 private:
  std::string table_;
  std::string postings_;
  uint64_t pairs_ = 0;
};

tl::unexpected<Error> damaged(std::string_view what) {
  return fail(
      Error(std::string(kPairPostingsDamagedCode), fmt::format("pair postings damaged: {}", what)));
}

// A pair's entry in the table as written: its text, counts and the size
// of its postings.
struct TableEntry {
  std::string_view term;
  uint64_t documents = 0;
  uint64_t max_count = 0;
  uint64_t last = 0;
  uint64_t postings_size = 0;
};

// Reads the entry at `p` within `end`, moving `p` past it; false for one
// that does not decode (a text of no bytes, or longer than a pair's,
// counts as not decoding).
bool get_entry(const char*& p, const char* end, TableEntry& e) {
  uint64_t size = 0;
  if (!get_varint(p, end, size) || size == 0 || size > kMaxPairTextBytes ||
      size > static_cast<uint64_t>(end - p))
    return false;
  e.term = std::string_view(p, static_cast<size_t>(size));
  p += size;
  return get_varint(p, end, e.documents) && get_varint(p, end, e.max_count) &&
         get_varint(p, end, e.last) && get_varint(p, end, e.postings_size);
}

}  // namespace

uint64_t prefix_key(std::string_view text) {
  // The bytes in memory order, then read as a big-endian number: one copy
  // and one byte swap in place of eight shifts.
  uint64_t key = 0;
  if (!text.empty()) std::memcpy(&key, text.data(), std::min<size_t>(text.size(), 8));
  if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
  return key;
}

namespace {

bool packs(std::string_view text) {
  return text.size() <= 8 && text.find('\0') == std::string_view::npos;
}

// The text a packed key stands for, in `out`.
std::string_view unpacked(uint64_t key, char (&out)[8]) {
  size_t n = 0;
  for (; n < 8; ++n) {
    const auto c = static_cast<char>((key >> (56 - 8 * n)) & 0xff);
    if (c == 0) break;
    out[n] = c;
  }
  return {out, n};
}

// The postings of `blocks` in one list sorted by key, equal keys kept in the
// order they came (by id): a radix sort a byte at a time from the lowest,
// past the bytes every key shares. Each block is let go of once its
// postings are placed, so that the sort holds the postings twice at most.
template <typename Posting>
std::vector<Posting> sorted_by_key(std::vector<std::vector<Posting>> blocks) {
  size_t total = 0;
  for (const auto& block : blocks) total += block.size();
  std::vector<Posting> out;
  if (total == 0) return out;
  std::vector<std::array<size_t, 256>> counts(8);
  for (const auto& block : blocks) {
    for (const Posting& p : block) {
      for (size_t b = 0; b < 8; ++b) ++counts[b][(p.key >> (8 * b)) & 0xff];
    }
  }
  uint64_t first = 0;
  for (const auto& block : blocks) {
    if (block.empty()) continue;
    first = block.front().key;
    break;
  }
  bool placed = false;
  std::vector<Posting> scratch;
  for (size_t b = 0; b < 8; ++b) {
    std::array<size_t, 256>& at = counts[b];
    if (at[(first >> (8 * b)) & 0xff] == total) continue;
    size_t sum = 0;
    for (size_t& c : at) sum += std::exchange(c, sum);
    if (!placed) {
      out.resize(total);
      for (auto& block : blocks) {
        for (const Posting& p : block) out[at[(p.key >> (8 * b)) & 0xff]++] = p;
        block = {};
      }
      placed = true;
      continue;
    }
    if (scratch.empty()) scratch.resize(total);
    for (const Posting& p : out) scratch[at[(p.key >> (8 * b)) & 0xff]++] = p;
    out.swap(scratch);
  }
  if (!placed) {
    // Every key the same: the blocks in their order.
    out.reserve(total);
    for (auto& block : blocks) {
      out.insert(out.end(), block.begin(), block.end());
      block = {};
    }
  }
  return out;
}

// The postings a builder's open block of packed pairs holds before it is
// sealed: 512 kB of them.
constexpr size_t kPackedBlockPostings = 32768;

// The k-th byte of a packed key, from the first.
uint8_t key_byte(uint64_t key, size_t k) { return static_cast<uint8_t>(key >> (56 - 8 * k)); }

// The bytes of a packed key's text: those before the zeros after it.
size_t key_text_bytes(uint64_t key) {
  return key == 0 ? 0 : 8 - static_cast<size_t>(std::countr_zero(key)) / 8;
}

// Writes a pair's postings, given by id (ids equal one after the other for
// a pair given twice for one document, which adds up).
class PostingsOut {
 public:
  PostingsOut(std::string& postings, TermOut& term) : postings_(postings), term_(term) {
    term_.postings_at = postings_.size();
  }
  void add(uint32_t docid, uint32_t count) {
    if (count_ > 0 && docid == docid_) {
      count_ += count;
      return;
    }
    flush();
    docid_ = docid;
    count_ = count;
  }
  void finish() {
    flush();
    term_.last = previous_;
    term_.postings_size = postings_.size() - term_.postings_at;
  }

 private:
  void flush() {
    if (count_ == 0) return;
    put_posting(postings_, previous_, docid_, count_);
    ++term_.documents;
    term_.max_count = std::max(term_.max_count, count_);
  }
  std::string& postings_;
  TermOut& term_;
  uint32_t previous_ = 0;
  uint32_t docid_ = 0;
  uint32_t count_ = 0;
};

// A builder's sealed block, read a pair at a time. The block: the least id
// of its postings, then for each pair in key order a byte that gives how
// many of its key's first bytes it shares with the pair before (high four
// bits) and how many bytes its text has (low four), the bytes it does not
// share, the number of its postings, and each posting as its id's distance
// from the one before (the first from the least id) and its count. This
// process wrote the bytes, and reads them as it wrote them.
class SealedBlock {
 public:
  explicit SealedBlock(std::string_view bytes)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()) {
    uint64_t least = 0;
    get_varint(at_, end_, least);
    least_ = static_cast<uint32_t>(least);
    next_pair();
  }
  bool at_end() const { return ended_; }
  // The key of the pair reached.
  uint64_t key() const { return key_; }
  // Gives the pair's postings to `out`, then goes on to the next pair.
  void take(PostingsOut& out) {
    uint32_t docid = least_;
    for (uint64_t k = 0; k < postings_; ++k) {
      uint64_t delta = 0, count = 0;
      get_varint(at_, end_, delta);
      get_varint(at_, end_, count);
      docid += static_cast<uint32_t>(delta);
      out.add(docid, static_cast<uint32_t>(count));
    }
    next_pair();
  }

 private:
  void next_pair() {
    if (at_ >= end_) {
      ended_ = true;
      return;
    }
    const auto head = static_cast<uint8_t>(*at_++);
    const size_t shared = head >> 4;
    const size_t bytes = head & 0x0f;
    uint64_t key = shared == 0 ? 0 : key_ & (~uint64_t{0} << (64 - 8 * shared));
    for (size_t k = shared; k < bytes && at_ < end_; ++k)
      key |= uint64_t{static_cast<uint8_t>(*at_++)} << (56 - 8 * k);
    key_ = key;
    if (!get_varint(at_, end_, postings_)) ended_ = true;
  }

  const char* at_;
  const char* end_;
  uint32_t least_ = 0;
  uint64_t key_ = 0;
  uint64_t postings_ = 0;
  bool ended_ = false;
};

}  // namespace

std::optional<uint64_t> pair_key(std::string_view text) {
  if (!packs(text)) return std::nullopt;
  return prefix_key(text);
}

std::string pair_file_text(std::string_view pair) {
  if (pair.size() <= kMaxPairTextBytes) return std::string(pair);
  return "\xff" + sha256_hex(pair);
}

void PairFileBuilder::add_counted(uint32_t docid, uint32_t length, const CountedPairs& pairs,
                                  std::string_view stored) {
  add(docid, length, pairs.other, stored);
  for (const auto& [key, count] : pairs.packed) {
    if (key != 0 && count > 0) add_packed({key, docid, count});
  }
}

void PairFileBuilder::add(uint32_t docid, uint32_t length, const DocumentPairs& pairs,
                          std::string_view stored) {
  if (docid == 0 || (!ids_.empty() && docid <= ids_.back()))
    throw std::logic_error("pair postings: document ids must ascend");
  if (stored.size() > UINT32_MAX) throw std::logic_error("pair postings: stored fields too large");
  ids_.push_back(docid);
  lengths_.push_back(length);
  stored_sizes_.push_back(static_cast<uint32_t>(stored.size()));
  stored_.append(stored);
  if (stored_file_ && stored_written_ && stored_.size() >= kMergeBlockBytes) {
    stored_written_ = write_all(*stored_file_, stored_, stored_dir_);
    if (stored_written_) {
      stored_aside_ += stored_.size();
      stored_.clear();
    }
  }
  for (const auto& [text, count] : pairs) {
    if (text.empty() || count == 0) continue;
    if (packs(text)) {
      add_packed({prefix_key(text), docid, count});
    } else {
      long_.push_back({pair_file_text(text), docid, count});
    }
  }
}

void PairFileBuilder::add_packed(const Packed& posting) {
  if (open_.size() == kPackedBlockPostings) seal_block();
  if (open_.empty()) open_.reserve(kPackedBlockPostings);
  open_.push_back(posting);
  ++packed_postings_;
}

void PairFileBuilder::seal_block() {
  if (open_.empty()) return;
  // The postings came in the order of their ids, and the sort keeps that
  // order among each pair's: the first is the least.
  const uint32_t least = open_.front().docid;
  std::vector<std::vector<Packed>> open;
  open.push_back(std::exchange(open_, {}));
  const std::vector<Packed> sorted = sorted_by_key(std::move(open));
  std::string bytes;
  bytes.reserve(sorted.size() * 4);
  put_varint(bytes, least);
  uint64_t previous = 0;
  size_t pairs = 0;
  for (size_t i = 0; i < sorted.size();) {
    const uint64_t key = sorted[i].key;
    size_t end = i + 1;
    while (end < sorted.size() && sorted[end].key == key) ++end;
    const size_t text_bytes = key_text_bytes(key);
    size_t shared = 0;
    while (shared < text_bytes && key_byte(key, shared) == key_byte(previous, shared)) ++shared;
    bytes.push_back(static_cast<char>(shared << 4 | text_bytes));
    for (size_t k = shared; k < text_bytes; ++k)
      bytes.push_back(static_cast<char>(key_byte(key, k)));
    put_varint(bytes, end - i);
    for (uint32_t at = least; i < end; ++i) {
      put_varint(bytes, sorted[i].docid - at);
      put_varint(bytes, sorted[i].count);
      at = sorted[i].docid;
    }
    previous = key;
    ++pairs;
  }
  bytes.shrink_to_fit();
  sealed_.push_back(std::move(bytes));
  widest_block_pairs_ = std::max(widest_block_pairs_, pairs);
}

template <typename Done, typename AfterPair>
auto PairFileBuilder::finish_as(Done&& done, AfterPair&& after_pair, size_t postings_room) {
  // The long postings in pair order, each pair's by id (a stable sort), and
  // the packed ones merged from the sealed blocks; both walked in pair order
  // (a packed text is never a long one).
  seal_block();
  std::stable_sort(long_.begin(), long_.end(),
                   [](const Long& a, const Long& b) { return a.text < b.text; });
  size_t long_pairs = 0;
  for (size_t i = 0; i < long_.size(); ++i)
    long_pairs += i == 0 || long_[i].text != long_[i - 1].text;
  // Room for the pairs of the widest block at least; the table grows past
  // it as it must.
  FileOut file(widest_block_pairs_ + long_pairs,
               std::min(postings_room, 3 * (packed_postings_ + long_.size())));
  std::vector<SealedBlock> blocks;
  blocks.reserve(sealed_.size());
  for (const std::string& block : sealed_) blocks.emplace_back(block);
  // The least pair that a block reaches next.
  const auto next_packed = [&blocks]() -> std::optional<uint64_t> {
    std::optional<uint64_t> least;
    for (const SealedBlock& block : blocks) {
      if (!block.at_end() && (!least || block.key() < *least)) least = block.key();
    }
    return least;
  };
  std::optional<uint64_t> key = next_packed();
  size_t l = 0;
  char buffer[8];
  Status merged;
  while (merged && (key || l < long_.size())) {
    std::string_view text;
    if (key) text = unpacked(*key, buffer);
    const bool take_packed = key && (l == long_.size() || text < std::string_view(long_[l].text));
    TermOut t;
    PostingsOut out(file.postings(), t);
    if (take_packed) {
      t.term = text;
      // In the order the blocks were sealed, which is the order of their ids.
      for (SealedBlock& block : blocks) {
        if (!block.at_end() && block.key() == *key) block.take(out);
      }
    } else {
      t.term = long_[l].text;
      for (const size_t first = l; l < long_.size() && long_[l].text == long_[first].text; ++l)
        out.add(long_[l].docid, long_[l].count);
    }
    out.finish();
    file.add(t);
    merged = after_pair(file);
    if (take_packed) key = next_packed();
  }
  // The postings collected are let go of before the file's bytes are put
  // together, and the rest once they are: the builder is left empty.
  blocks = {};
  sealed_ = {};
  long_ = {};
  // A file whose documents gave no stored fields is written as one that
  // keeps none.
  static const std::vector<uint32_t> kNoSizes;
  const bool no_stored = stored_.empty() && stored_aside_ == 0;
  auto result = done(file, merged, ids_, lengths_, no_stored ? kNoSizes : stored_sizes_,
                     std::string_view(stored_));
  *this = PairFileBuilder();
  return result;
}

std::string PairFileBuilder::finish() {
  if (stored_file_) throw std::logic_error("pair postings: stored fields set aside");
  return finish_as(
      [](FileOut& file, const Status&, const std::vector<uint32_t>& ids,
         const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& stored_sizes,
         std::string_view stored) { return file.finish(ids, lengths, stored_sizes, stored); },
      [](FileOut&) { return Status{}; }, SIZE_MAX);
}

PairPostingIterator::PairPostingIterator(std::string_view postings, const PairSkips* skips)
    : begin_(postings.data()),
      at_(postings.data()),
      end_(postings.data() + postings.size()),
      skips_(skips && !skips->empty() ? skips : nullptr),
      ended_(false) {
  next();
}

void PairPostingIterator::next() {
  uint64_t delta = 0, count = 0;
  // The file was checked when read: a posting either decodes or the list
  // is at its end.
  if (ended_ || !get_varint(at_, end_, delta) || !get_varint(at_, end_, count)) {
    ended_ = true;
    return;
  }
  docid_ += static_cast<uint32_t>(delta);
  count_ = static_cast<uint32_t>(count);
}

void PairPostingIterator::skip_to(uint32_t docid) {
  if (ended_ || docid_ >= docid) return;
  // To the last skip point before `docid`, when it lies ahead: every
  // posting up to it is before `docid`. Most targets are a few points
  // ahead, which a gallop from the next point finds in as many steps.
  if (skips_ && next_skip_ < skips_->size() && (*skips_)[next_skip_].docid < docid) {
    const PairSkips& skips = *skips_;
    size_t below = next_skip_;  // a point before `docid`
    size_t step = 1;
    size_t above = below + 1;
    while (above < skips.size() && skips[above].docid < docid) {
      below = above;
      step *= 2;
      above = below + step;
    }
    const auto past = std::partition_point(
        skips.begin() + static_cast<std::ptrdiff_t>(below + 1),
        skips.begin() + static_cast<std::ptrdiff_t>(std::min(above, skips.size())),
        [docid](const PairSkip& s) { return s.docid < docid; });
    next_skip_ = static_cast<size_t>(past - skips.begin());
    const PairSkip& last = *(past - 1);
    if (begin_ + last.offset > at_) {
      at_ = begin_ + last.offset;
      docid_ = last.docid;
    }
  }
  // The postings before `docid` are passed over by their ids alone (nearly
  // every delta and count is one byte); the count is read of the one
  // reached. The file was checked when read: a posting either decodes or
  // the list is at its end.
  const char* p = at_;
  const char* count_at = nullptr;
  uint32_t id = docid_;
  while (id < docid) {
    uint64_t delta = 0;
    if (p < end_ && static_cast<uint8_t>(*p) < 0x80) {
      delta = static_cast<uint8_t>(*p++);
    } else if (!get_varint(p, end_, delta)) {
      ended_ = true;
      return;
    }
    count_at = p;
    while (p < end_ && (static_cast<uint8_t>(*p) & 0x80)) ++p;
    if (p == end_) {
      ended_ = true;
      return;
    }
    ++p;
    id += static_cast<uint32_t>(delta);
  }
  uint64_t count = 0;
  get_varint(count_at, end_, count);
  at_ = p;
  docid_ = id;
  count_ = static_cast<uint32_t>(count);
}

Result<std::shared_ptr<const PairFile>> PairFile::parse(std::string bytes, Check check) {
  auto file = std::make_shared<PairFile>();
  file->owned_ = std::move(bytes);
  file->bytes_ = file->owned_;
  return parse_bytes(std::move(file), check);
}

Result<std::shared_ptr<const PairFile>> PairFile::parse_bytes(std::shared_ptr<PairFile> file,
                                                              Check check) {
  const std::string_view b = file->bytes_;
  if (b.size() < kMagic.size() + kCrcBytes) return damaged("too short");
  const std::string_view magic = b.substr(0, kMagic.size());
  if (magic != kMagic && magic != kStoredMagic) return damaged("not a pair file");
  const bool keeps_stored = magic == kStoredMagic;
  const size_t body = b.size() - kCrcBytes;
  uint32_t crc = 0;
  for (size_t k = 0; k < 4; ++k) crc |= uint32_t{static_cast<uint8_t>(b[body + k])} << (8 * k);
  if (check == Check::kAll && crc != crc_of(std::string_view(b).substr(0, body)))
    return damaged("CRC mismatch");
  const char* const start = b.data();
  const char* p = start + kMagic.size();
  const char* const end = start + body;
  const auto left = [&] { return static_cast<uint64_t>(end - p); };

  uint64_t docs = 0;
  if (!get_varint(p, end, docs)) return damaged("document count");
  // Each document takes two bytes at least.
  if (docs > left() / 2) return damaged("document count beyond the file");
  file->ids_.reserve(docs);
  file->lengths_.reserve(docs);
  uint64_t id = 0;
  for (uint64_t k = 0; k < docs; ++k) {
    uint64_t delta = 0, length = 0;
    if (!get_varint(p, end, delta) || !get_varint(p, end, length)) return damaged("document");
    if (delta == 0 || delta > UINT32_MAX - id || length > UINT32_MAX) return damaged("document id");
    id += delta;
    file->ids_.push_back(static_cast<uint32_t>(id));
    file->lengths_.push_back(static_cast<uint32_t>(length));
  }
  file->min_length_ =
      file->lengths_.empty() ? 0 : *std::min_element(file->lengths_.begin(), file->lengths_.end());

  uint64_t terms = 0;
  if (!get_varint(p, end, terms)) return damaged("pair count");
  // Each entry takes five bytes at least.
  if (terms > left() / 5) return damaged("pair count beyond the file");
  file->terms_ = static_cast<size_t>(terms);
  file->marks_.reserve(static_cast<size_t>(terms / kMarkStride + 1));
  uint64_t postings_total = 0;
  std::string_view previous;
  for (uint64_t k = 0; k < terms; ++k) {
    const char* const at = p;
    TableEntry e;
    if (!get_entry(p, end, e)) {
      // Which part failed, for the report.
      p = at;
      uint64_t size = 0;
      if (!get_varint(p, end, size) || size == 0 || size > kMaxPairTextBytes || size > left())
        return damaged("pair text");
      return damaged("pair entry");
    }
    if (k > 0 && !(previous < e.term)) return damaged("pairs out of order");
    previous = e.term;
    if (e.documents == 0 || e.documents > docs || e.max_count == 0 || e.max_count > UINT32_MAX ||
        e.last == 0 || e.last > UINT32_MAX || e.postings_size < 2 * e.documents ||
        e.postings_size > static_cast<uint64_t>(body))
      return damaged("pair entry counts");
    if (k % kMarkStride == 0)
      file->marks_.push_back(
          {prefix_key(e.term), static_cast<uint64_t>(at - start), postings_total});
    postings_total += e.postings_size;
    if (postings_total > static_cast<uint64_t>(body)) return damaged("postings beyond the file");
  }
  file->table_end_ = static_cast<uint64_t>(p - start);
  // The stored fields' sizes, each document's (a byte at least each).
  uint64_t stored_total = 0;
  std::vector<uint32_t> stored_sizes;
  if (keeps_stored) {
    if (docs > left()) return damaged("stored fields beyond the file");
    stored_sizes.reserve(docs);
    for (uint64_t k = 0; k < docs; ++k) {
      uint64_t size = 0;
      if (!get_varint(p, end, size) || size > UINT32_MAX) return damaged("stored fields size");
      stored_total += size;
      if (stored_total > static_cast<uint64_t>(body))
        return damaged("stored fields beyond the file");
      stored_sizes.push_back(static_cast<uint32_t>(size));
    }
  }
  if (postings_total > left() || left() - postings_total != stored_total)
    return damaged("postings size");
  file->postings_bytes_ = postings_total;
  const uint64_t postings_start = static_cast<uint64_t>(p - start);
  for (Mark& m : file->marks_) m.postings_at += postings_start;
  if (keeps_stored) {
    file->stored_at_.reserve(docs + 1);
    uint64_t at = postings_start + postings_total;
    for (const uint32_t size : stored_sizes) {
      file->stored_at_.push_back(at);
      at += size;
    }
    file->stored_at_.push_back(at);
  }

  if (check == Check::kOwnBytes) return std::shared_ptr<const PairFile>(std::move(file));
  // Every posting's id must be one of the file's documents: looked up in a
  // table over their range, or by search when the ids are too sparse for
  // one.
  const std::vector<uint32_t>& ids = file->ids_;
  std::vector<bool> held;
  const uint64_t range = ids.empty() ? 0 : uint64_t{ids.back()} - ids.front() + 1;
  const bool table = !ids.empty() && range <= 64 * uint64_t{ids.size()} + 64;
  if (table) {
    held.assign(range, false);
    for (const uint32_t d : ids) held[d - ids.front()] = true;
  }
  const auto holds = [&](uint64_t d) {
    if (ids.empty() || d < ids.front() || d > ids.back()) return false;
    if (table) return static_cast<bool>(held[d - ids.front()]);
    return std::binary_search(ids.begin(), ids.end(), static_cast<uint32_t>(d));
  };
  for (Walk walk(*file); !walk.at_end(); walk.next()) {
    const PairEntry& e = walk.entry();
    const char* q = e.postings.data();
    const char* const q_end = q + e.postings.size();
    uint64_t docid = 0;
    uint32_t max_count = 0;
    for (uint32_t k = 0; k < e.documents; ++k) {
      uint64_t delta = 0, count = 0;
      if (!get_varint(q, q_end, delta) || !get_varint(q, q_end, count)) return damaged("posting");
      if (delta == 0 || count == 0 || count > e.max_count) return damaged("posting values");
      docid += delta;
      if (!holds(docid)) return damaged("posting of no document");
      max_count = std::max(max_count, static_cast<uint32_t>(count));
    }
    if (q != q_end || max_count != e.max_count || docid != e.last)
      return damaged("postings of a pair");
  }
  return std::shared_ptr<const PairFile>(std::move(file));
}

Result<std::shared_ptr<const PairFile>> PairFile::load(const fs::path& path, uint64_t max_bytes,
                                                       Check check) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error(std::string(kPairPostingsDamagedCode),
                      fmt::format("open {}: {}", path.string(), std::strerror(errno))));
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0 || static_cast<uint64_t>(size) > max_bytes) {
    ::close(fd);
    return damaged(fmt::format("size of {}", path.string()));
  }
  const auto length = static_cast<size_t>(size);
  void* const at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED)
    return damaged(fmt::format("map {}: {}", path.string(), std::strerror(errno)));
  auto file = std::make_shared<PairFile>();
  file->mapping_ = std::shared_ptr<const void>(
      at, [length](const void* p) { ::munmap(const_cast<void*>(p), length); });
  file->bytes_ = std::string_view(static_cast<const char*>(at), length);
  auto checked = parse_bytes(std::move(file), check);
  // The check read every page of the file, a lookup reads a few: the pages
  // leave the process (the system's file cache keeps them), so that it holds
  // those its lookups read again, not the whole of every file the index
  // opened (9 MB of a library of 1,000 books being indexed at start).
  if (checked) ::madvise(at, length, MADV_DONTNEED);
  return checked;
}

std::optional<size_t> PairFile::place_of(uint32_t docid) const {
  // A shard's file holds every id from its first to its last (a run's may
  // not): the id is then at its own place, found without a search.
  if (!ids_.empty() && ids_.back() - ids_.front() + 1 == ids_.size()) {
    if (docid < ids_.front() || docid > ids_.back()) return std::nullopt;
    return docid - ids_.front();
  }
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), docid);
  if (at == ids_.end() || *at != docid) return std::nullopt;
  return static_cast<size_t>(at - ids_.begin());
}

std::optional<uint32_t> PairFile::length_of(uint32_t docid) const {
  const std::optional<size_t> k = place_of(docid);
  if (!k) return std::nullopt;
  return lengths_[*k];
}

std::string_view PairFile::stored_fields(uint32_t docid) const {
  if (stored_at_.empty()) return {};
  const std::optional<size_t> k = place_of(docid);
  if (!k) return {};
  // The offsets were checked against the file when it was read.
  return bytes_.substr(stored_at_[*k], stored_at_[*k + 1] - stored_at_[*k]);
}

PairFile::Walk::Walk(const PairFile& file)
    : Walk(file, 0, file.marks_.empty() ? 0 : file.marks_.front().table_at,
           file.marks_.empty() ? 0 : file.marks_.front().postings_at) {}

PairFile::Walk::Walk(const PairFile& file, size_t k, uint64_t table_at, uint64_t postings_at)
    : file_(&file), k_(k), table_at_(table_at), postings_at_(postings_at) {
  next();
}

void PairFile::Walk::next() {
  // The table was checked when the file was read; should its bytes not
  // decode now, or point past the file, the walk ends rather than follow
  // them.
  const std::string_view b = file_->bytes_;
  if (k_ >= file_->terms_ || table_at_ >= file_->table_end_) {
    at_end_ = true;
    return;
  }
  const char* p = b.data() + table_at_;
  TableEntry e;
  if (!get_entry(p, b.data() + file_->table_end_, e) || e.postings_size > b.size() ||
      postings_at_ > b.size() - e.postings_size) {
    at_end_ = true;
    return;
  }
  entry_ = {e.term, static_cast<uint32_t>(e.documents), static_cast<uint32_t>(e.max_count),
            static_cast<uint32_t>(e.last), b.substr(postings_at_, e.postings_size)};
  at_end_ = false;
  table_at_ = static_cast<uint64_t>(p - b.data());
  postings_at_ += e.postings_size;
  ++k_;
}

PairEntry PairFile::entry(size_t k) const {
  if (k >= terms_) return {};
  const Mark& m = marks_[k / kMarkStride];
  Walk walk(*this, k - k % kMarkStride, m.table_at, m.postings_at);
  for (size_t n = k % kMarkStride; n > 0 && !walk.at_end(); --n) walk.next();
  return walk.at_end() ? PairEntry{} : walk.entry();
}

std::optional<PairEntry> PairFile::find(std::string_view pair) const {
  const std::string named = pair.size() > kMaxPairTextBytes ? pair_file_text(pair) : std::string();
  const std::string_view term = named.empty() ? pair : std::string_view(named);
  if (term.empty()) return std::nullopt;
  // The last mark at or before the pair: by key, and by the mark's text
  // only where the keys are the same (texts sharing their first eight
  // bytes, or differing by zero bytes after them).
  const uint64_t key = prefix_key(term);
  const auto after =
      std::upper_bound(marks_.begin(), marks_.end(), term, [&](std::string_view t, const Mark& m) {
        if (key != m.key) return key < m.key;
        const char* p = bytes_.data() + m.table_at;
        TableEntry e;
        return get_entry(p, bytes_.data() + table_end_, e) && t < e.term;
      });
  if (after == marks_.begin()) return std::nullopt;
  const size_t mark = static_cast<size_t>(after - marks_.begin()) - 1;
  size_t k = mark * kMarkStride;
  // The pair, if the file holds it, is among the entries up to the next
  // mark.
  std::optional<PairEntry> held;
  for (Walk walk(*this, k, marks_[mark].table_at, marks_[mark].postings_at);
       !walk.at_end() && walk.k_ <= (mark + 1) * kMarkStride; walk.next()) {
    const int order = walk.entry().term.compare(term);
    if (order > 0) break;
    if (order == 0) {
      held = walk.entry();
      k = walk.k_ - 1;
      break;
    }
  }
  if (!held) return std::nullopt;
  PairEntry found = *held;
  if (found.documents < kSkippedDocuments || found.postings.size() > UINT32_MAX) return found;
  // A list is dense when it holds one id in kHolderDensity of the file's
  // range or more: its bits then take no more than a byte a posting.
  const uint64_t range = ids_.empty() ? 0 : uint64_t{ids_.back()} - ids_.front() + 1;
  const bool dense = range > 0 && uint64_t{found.documents} * kHolderDensity >= range;
  std::lock_guard<std::mutex> hold(skips_lock_);
  std::unique_ptr<const PairSkips>& skips = skips_[k];
  if (!skips) {
    // The file was checked when read: every posting decodes.
    auto made = std::make_unique<PairSkips>();
    made->reserve(found.documents / kSkipStride);
    std::unique_ptr<PairHolderBits> bits;
    if (dense) {
      bits = std::make_unique<PairHolderBits>();
      bits->first = ids_.front();
      bits->bits.assign((range + 63) / 64, 0);
    }
    const char* p = found.postings.data();
    const char* const end = p + found.postings.size();
    uint64_t docid = 0, delta = 0, count = 0;
    for (uint32_t n = 1; get_varint(p, end, delta) && get_varint(p, end, count); ++n) {
      docid += delta;
      if (n % kSkipStride == 0)
        made->push_back(
            {static_cast<uint32_t>(docid), static_cast<uint32_t>(p - found.postings.data())});
      // Every id of a checked file's list is one of its documents.
      if (bits && docid >= bits->first && docid - bits->first < range) {
        const uint64_t at = docid - bits->first;
        bits->bits[at / 64] |= uint64_t{1} << (at % 64);
      }
    }
    skips = std::move(made);
    if (bits) holders_[k] = std::move(bits);
  }
  found.skips = skips.get();
  if (const auto at = holders_.find(k); at != holders_.end()) found.holders = at->second.get();
  return found;
}

void PairFile::release_pages() const {
  // Pages of a read-only mapping of the file: read again from the file when
  // touched again.
  if (mapping_ && !bytes_.empty())
    ::madvise(const_cast<char*>(bytes_.data()), bytes_.size(), MADV_DONTNEED);
}

PairFile::DeletedIds PairFile::deleted_ids() const {
  std::lock_guard<std::mutex> hold(deleted_lock_);
  return deleted_;
}

void PairFile::remember_deleted_ids(DeletedIds ids) const {
  std::lock_guard<std::mutex> hold(deleted_lock_);
  deleted_ = std::move(ids);
}

namespace {

bool is_deleted(const PairMergeSource& s, uint32_t docid) {
  return s.deleted && std::binary_search(s.deleted->begin(), s.deleted->end(), docid);
}

// The documents of a merge: the sources' but the deleted ones, each with
// its length and, when the merged file keeps stored fields, their size.
struct MergedDocuments {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> lengths;
  // Empty for a file that keeps none.
  std::vector<uint32_t> stored_sizes;
};

Result<MergedDocuments> merged_documents(const std::vector<PairMergeSource>& sources) {
  MergedDocuments out;
  // The documents' stored fields, when a source keeps them: a document of
  // a source that keeps none gets none (Xapian's copy keeps it).
  const bool keep_stored =
      std::any_of(sources.begin(), sources.end(),
                  [](const PairMergeSource& s) { return s.file->keeps_stored_fields(); });
  uint32_t last = 0;
  for (const PairMergeSource& s : sources) {
    const std::vector<uint32_t>& from = s.file->docids();
    if (from.empty()) continue;
    if (from.front() <= last) return fail("pair postings to merge overlap");
    last = from.back();
    for (const uint32_t d : from) {
      if (is_deleted(s, d)) continue;
      out.ids.push_back(d);
      out.lengths.push_back(*s.file->length_of(d));
      if (keep_stored)
        out.stored_sizes.push_back(static_cast<uint32_t>(s.file->stored_fields(d).size()));
    }
  }
  // A file of no documents keeps no stored fields.
  if (out.ids.empty()) out.stored_sizes.clear();
  return out;
}

// Calls `put` with the stored fields of each document of the merge, in
// the order of its ids.
template <typename Put>
void for_each_stored(const std::vector<PairMergeSource>& sources, Put put) {
  for (const PairMergeSource& s : sources) {
    for (const uint32_t d : s.file->docids())
      if (!is_deleted(s, d)) put(s.file->stored_fields(d));
  }
}

// The sources' pairs merged by pair into `file`, each pair's postings
// appended to its postings, and `after_pair` called once each pair is in
// (it may write the postings elsewhere and empty them).
Status merge_pairs(const std::vector<PairMergeSource>& sources, FileOut& file,
                   const std::function<Status()>& after_pair) {
  // Each source's next entry, with its prefix key, which tells most pairs
  // apart without comparing their texts (and alone tells apart the texts
  // that pack whole into it).
  struct Head {
    explicit Head(const PairFile& file) : walk(file) {}
    PairFile::Walk walk;
    // The source's pairs taken so far.
    size_t taken = 0;
    bool live = false;
    bool packed = false;
    uint64_t key = 0;
    PairEntry entry;
  };
  std::vector<Head> heads;
  heads.reserve(sources.size());
  const auto load = [&](size_t k) {
    Head& h = heads[k];
    h.live = !h.walk.at_end();
    if (!h.live) return;
    h.entry = h.walk.entry();
    h.key = prefix_key(h.entry.term);
    h.packed = packs(h.entry.term);
  };
  for (size_t k = 0; k < sources.size(); ++k) {
    heads.emplace_back(*sources[k].file);
    load(k);
  }
  std::string& postings = file.postings();
  // The sources whose next pair is the lowest, in order.
  std::vector<size_t> lowest;
  lowest.reserve(sources.size());
  for (;;) {
    lowest.clear();
    const Head* low = nullptr;
    for (size_t k = 0; k < sources.size(); ++k) {
      const Head& h = heads[k];
      if (!h.live) continue;
      if (low && h.key == low->key &&
          ((h.packed && low->packed) || h.entry.term == low->entry.term)) {
        lowest.push_back(k);
      } else if (!low || h.key < low->key ||
                 (h.key == low->key && h.entry.term < low->entry.term)) {
        low = &h;
        lowest.clear();
        lowest.push_back(k);
      }
    }
    if (!low) break;
    TermOut out;
    out.term = low->entry.term;
    out.postings_at = postings.size();
    uint32_t previous = 0;
    for (const size_t k : lowest) {
      const PairEntry e = heads[k].entry;
      ++heads[k].taken;
      heads[k].walk.next();
      load(k);
      const std::vector<uint32_t>* deleted = sources[k].deleted;
      if (!deleted || deleted->empty()) {
        // Taken whole: only the first id's delta changes.
        const char* q = e.postings.data();
        const char* const q_end = q + e.postings.size();
        uint64_t first = 0;
        if (!get_varint(q, q_end, first)) return fail("pair postings to merge are damaged");
        put_varint(postings, first - previous);
        postings.append(q, q_end);
        previous = e.last;
        out.documents += e.documents;
        out.max_count = std::max(out.max_count, e.max_count);
        continue;
      }
      size_t d = 0;
      for (PairPostingIterator it(e.postings); !it.at_end(); it.next()) {
        while (d < deleted->size() && (*deleted)[d] < it.docid()) ++d;
        if (d < deleted->size() && (*deleted)[d] == it.docid()) continue;
        put_posting(postings, previous, it.docid(), it.count());
        ++out.documents;
        out.max_count = std::max(out.max_count, it.count());
      }
    }
    out.last = previous;
    out.postings_size = postings.size() - out.postings_at;
    if (out.documents > 0) file.add(out);
    if (after_pair) BQ_CHECK(after_pair());
  }
  // A walk ends early only where a source's table no longer reads as it
  // did when checked.
  for (size_t k = 0; k < sources.size(); ++k) {
    if (heads[k].taken != sources[k].file->terms())
      return fail("pair postings to merge are damaged");
  }
  return {};
}

// The room for the merged pairs' table: the files share many of their
// pairs, so twice as many as the largest holds, or all of them when that
// is fewer.
size_t merged_pairs_room(const std::vector<PairMergeSource>& sources) {
  size_t most = 0, all = 0;
  for (const PairMergeSource& src : sources) {
    most = std::max(most, src.file->terms());
    all += src.file->terms();
  }
  return std::min(all, 2 * most);
}

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      return fail(fmt::format("write {}: {}", path.string(), std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// A file descriptor closed when it goes.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// An unnamed file in `dir`, gone when closed; a named one removed at once
// where the file system makes no unnamed files.
Result<int> open_scratch_file(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const fs::path path = dir / (std::string(kPairPostingsFileName) + ".merging");
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("create {}: {}", path.string(), std::strerror(errno)));
  ::unlink(path.c_str());
  return fd;
}

// Writes a file's bytes a block at a time, with the CRC of all of them
// after them.
class BlockWriter {
 public:
  BlockWriter(int fd, fs::path path, size_t block)
      : fd_(fd), path_(std::move(path)), block_(block) {
    buffer_.reserve(block_);
  }
  void put(std::string_view bytes) {
    // zlib takes a null buffer for a call asking the CRC's first value.
    if (bytes.empty()) return;
    written_ += bytes.size();
    crc_ = ::crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    if (buffer_.size() + bytes.size() <= block_) {
      buffer_.append(bytes);
      return;
    }
    flush();
    if (bytes.size() >= block_) {
      if (status_) status_ = write_all(fd_, bytes, path_);
    } else {
      buffer_.append(bytes);
    }
  }
  // The CRC after what was put, and everything on its way to the file.
  Status finish() {
    const auto crc = static_cast<uint32_t>(crc_);
    char tail[kCrcBytes];
    for (size_t k = 0; k < kCrcBytes; ++k) tail[k] = static_cast<char>(crc >> (8 * k));
    buffer_.append(tail, kCrcBytes);
    written_ += kCrcBytes;
    flush();
    return status_;
  }
  // The bytes put, the CRC's included once finished, and the CRC of those
  // before it.
  uint64_t written() const { return written_; }
  uint32_t crc() const { return static_cast<uint32_t>(crc_); }

 private:
  void flush() {
    if (status_ && !buffer_.empty()) status_ = write_all(fd_, buffer_, path_);
    buffer_.clear();
  }
  int fd_;
  fs::path path_;
  size_t block_;
  std::string buffer_;
  uLong crc_ = ::crc32(0L, Z_NULL, 0);
  uint64_t written_ = 0;
  Status status_;
};

// Puts the first `bytes` of the scratch file `fd`, set aside for the file
// at `path`, into `writer`, a block at a time.
Status put_set_aside(int fd, uint64_t bytes, const fs::path& path, BlockWriter& writer,
                     size_t block) {
  std::string buffer(std::min<uint64_t>(block, std::max<uint64_t>(bytes, 1)), '\0');
  for (uint64_t at = 0; at < bytes;) {
    const ssize_t n = ::pread(fd, buffer.data(),
                              static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes - at)),
                              static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return fail(fmt::format("read back what was set aside for {}: {}", path.string(),
                              n < 0 ? std::strerror(errno) : "file cut short"));
    writer.put(std::string_view(buffer.data(), static_cast<size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
  return {};
}

// Bytes set aside in an unnamed scratch file beside the file being
// written, a block at a time, until their place in it comes.
class Spill {
 public:
  Spill(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  // Moves `held` to the scratch file once it is a block or more.
  Status take(std::string& held, size_t block) {
    if (held.size() < block) return {};
    BQ_CHECK(write_all(fd_.fd, held, path_));
    bytes_ += held.size();
    held.clear();
    return {};
  }
  // Puts what was set aside into `writer`, then `held`, which it lets go.
  Status put_into(BlockWriter& writer, std::string& held, size_t block) {
    BQ_CHECK(put_set_aside(fd_.fd, bytes_, path_, writer, block));
    writer.put(held);
    held = std::string();
    return {};
  }

 private:
  OwnedFd fd_;
  fs::path path_;
  uint64_t bytes_ = 0;
};

void release_source_pages(const std::vector<PairMergeSource>& sources) {
  for (const PairMergeSource& s : sources) s.file->release_pages();
}

}  // namespace

Result<std::string> merge_pair_files(const std::vector<PairMergeSource>& sources) {
  const MergedDocuments docs = BQ_TRY(merged_documents(sources));
  size_t bytes = 0;
  for (const PairMergeSource& src : sources) bytes += src.file->postings_bytes();
  FileOut file(merged_pairs_room(sources), bytes);
  BQ_CHECK(merge_pairs(sources, file, {}));
  if (docs.stored_sizes.empty()) return file.finish(docs.ids, docs.lengths);
  std::string stored;
  size_t stored_bytes = 0;
  for (const PairMergeSource& s : sources) stored_bytes += s.file->stored_fields_bytes();
  stored.reserve(stored_bytes);
  for_each_stored(sources, [&](std::string_view fields) { stored.append(fields); });
  return file.finish(docs.ids, docs.lengths, docs.stored_sizes, stored);
}

Result<std::shared_ptr<const PairFile>> merge_and_read_pair_files(
    const fs::path& dir, const std::vector<PairMergeSource>& sources, size_t block_bytes) {
  const size_t block = std::max<size_t>(block_bytes, 1);
  const MergedDocuments docs = BQ_TRY(merged_documents(sources));
  // The postings come after the pairs' table, which is known only once
  // every pair is merged: both wait in scratch files meanwhile, a block at
  // a time, and the sources' pages passed are let go of as they go.
  const fs::path path = dir / std::string(kPairPostingsFileName);
  Spill postings_aside(BQ_TRY(open_scratch_file(dir)), path);
  Spill table_aside(BQ_TRY(open_scratch_file(dir)), path);
  FileOut file(std::min<size_t>(merged_pairs_room(sources), block / 8), 2 * block);
  BQ_CHECK(merge_pairs(sources, file, [&]() -> Status {
    if (file.postings().size() < block && file.table().size() < block) return {};
    BQ_CHECK(postings_aside.take(file.postings(), block));
    BQ_CHECK(table_aside.take(file.table(), block));
    release_source_pages(sources);
    return {};
  }));

  OwnedFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) return fail(fmt::format("create {}: {}", path.string(), std::strerror(errno)));
  BlockWriter writer(out.fd, path, block);
  Status table_put;
  file.put_head(
      docs.ids, docs.lengths, docs.stored_sizes, [&](std::string_view part) { writer.put(part); },
      [&] { table_put = table_aside.put_into(writer, file.table(), block); });
  BQ_CHECK(table_put);
  BQ_CHECK(postings_aside.put_into(writer, file.postings(), block));
  if (!docs.stored_sizes.empty()) {
    size_t since_release = 0;
    for_each_stored(sources, [&](std::string_view fields) {
      writer.put(fields);
      since_release += fields.size();
      if (since_release >= block) {
        release_source_pages(sources);
        since_release = 0;
      }
    });
  }
  BQ_CHECK(writer.finish());
  release_source_pages(sources);
  if (::close(std::exchange(out.fd, -1)) != 0)
    return fail(fmt::format("close {}: {}", path.string(), std::strerror(errno)));
  return PairFile::load(path, PairFile::kMaxFileBytes, PairFile::Check::kOwnBytes);
}

Result<PairFileBuilder::Written> PairFileBuilder::finish_to(const fs::path& path,
                                                            size_t block_bytes) {
  const size_t block = std::max<size_t>(block_bytes, 1);
  if (!stored_written_) {
    Error failed = stored_written_.error();
    *this = PairFileBuilder();
    return fail(std::move(failed));
  }
  OwnedFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) {
    *this = PairFileBuilder();
    return fail(fmt::format("create {}: {}", path.string(), std::strerror(errno)));
  }
  // The postings come after the pairs' table, which is known only once
  // every pair is merged: both wait in scratch files beside the file
  // meanwhile, a block at a time, as a merge of files keeps them, where
  // the postings of a long book were held whole (some 170 MB of a Chinese
  // text of 150 MB) beside the blocks they were merged from.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Result<int> postings_fd = open_scratch_file(dir);
  Result<int> table_fd = postings_fd ? open_scratch_file(dir) : postings_fd;
  if (!table_fd) {
    if (postings_fd) ::close(*postings_fd);
    *this = PairFileBuilder();
    return fail(table_fd.error());
  }
  Spill postings_aside(*postings_fd, path);
  Spill table_aside(*table_fd, path);
  BlockWriter writer(out.fd, path, block);
  BQ_CHECK(finish_as(
      [&](FileOut& file, const Status& merged, const std::vector<uint32_t>& ids,
          const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& stored_sizes,
          std::string_view stored) -> Status {
        BQ_CHECK(merged);
        // In the order FileOut::finish puts them together.
        Status table_put;
        file.put_head(
            ids, lengths, stored_sizes, [&](std::string_view part) { writer.put(part); },
            [&] { table_put = table_aside.put_into(writer, file.table(), block); });
        BQ_CHECK(table_put);
        BQ_CHECK(postings_aside.put_into(writer, file.postings(), block));
        if (stored_file_) {
          BQ_CHECK(put_set_aside(*stored_file_, stored_aside_, path, writer, block));
        }
        writer.put(stored);
        return writer.finish();
      },
      [&](FileOut& file) -> Status {
        if (file.postings().size() < block && file.table().size() < block) return {};
        BQ_CHECK(postings_aside.take(file.postings(), block));
        return table_aside.take(file.table(), block);
      },
      2 * block));
  if (::close(std::exchange(out.fd, -1)) != 0)
    return fail(fmt::format("close {}: {}", path.string(), std::strerror(errno)));
  return Written{writer.written(), writer.crc()};
}

Status PairFileBuilder::set_stored_fields_aside(const fs::path& dir) {
  const int fd = BQ_TRY(open_scratch_file(dir));
  stored_file_ = std::shared_ptr<const int>(new int(fd), [](const int* f) {
    ::close(*f);
    delete f;
  });
  stored_dir_ = dir;
  return {};
}

Status write_pair_file(const fs::path& dir, std::string_view bytes) {
  const fs::path path = dir / std::string(kPairPostingsFileName);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("create {}: {}", path.string(), std::strerror(errno)));
  if (auto written = write_all(fd, bytes, path); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0)
    return fail(fmt::format("close {}: {}", path.string(), std::strerror(errno)));
  return {};
}

namespace {

// Whether the file holds `bytes` and nothing more, read through the system
// rather than a mapping.
bool holds_exactly(const fs::path& path, std::string_view bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string back(bytes.size() + 1, '\0');
  in.read(back.data(), static_cast<std::streamsize>(back.size()));
  if (in.bad()) return false;
  back.resize(static_cast<size_t>(in.gcount()));
  return back == bytes;
}

}  // namespace

Result<std::shared_ptr<const PairFile>> write_and_read_pair_file(const fs::path& dir,
                                                                 std::string bytes) {
  BQ_CHECK(write_pair_file(dir, bytes));
  const fs::path path = dir / std::string(kPairPostingsFileName);
  auto mapped = PairFile::load(path, PairFile::kMaxFileBytes, PairFile::Check::kOwnBytes);
  if (mapped) return mapped;
  // A file that reads back as other bytes than were written (a failing
  // disk, a write cut short beneath the file system) is no fault of what
  // was written: the write fails without the damage code, which would have
  // the book's text taken as one the index cannot hold, and is tried again
  // as any failed write is. Bytes that are not a pair file themselves keep
  // the code; a file read back whole that only did not map is kept as
  // bytes.
  if (!holds_exactly(path, bytes)) {
    return fail(fmt::format("the pair postings written to {} read back as other bytes: {}",
                            path.string(), mapped.error().display()));
  }
  return PairFile::parse(std::move(bytes), PairFile::Check::kOwnBytes);
}

Result<std::shared_ptr<const PairFile>> write_and_read_pair_file(const fs::path& dir,
                                                                 PairFileBuilder& builder) {
  const fs::path path = dir / std::string(kPairPostingsFileName);
  const PairFileBuilder::Written written = BQ_TRY(builder.finish_to(path, kMergeBlockBytes));
  auto mapped = PairFile::load(path, PairFile::kMaxFileBytes, PairFile::Check::kOwnBytes);
  if (mapped) return mapped;
  // As for bytes given whole (above), judged by the size and CRC of what
  // was written: the file read back whole through the system.
  // (no more than one byte past what was written: the name may lead to a
  // device that never ends)
  std::string back(written.bytes + 1, '\0');
  {
    std::ifstream in(path, std::ios::binary);
    if (in) in.read(back.data(), static_cast<std::streamsize>(back.size()));
    back.resize(static_cast<size_t>(in.gcount()));
  }
  const bool same =
      back.size() == written.bytes && back.size() >= kCrcBytes &&
      crc_of(std::string_view(back).substr(0, back.size() - kCrcBytes)) == written.crc;
  if (!same) {
    return fail(fmt::format("the pair postings written to {} read back as other bytes: {}",
                            path.string(), mapped.error().display()));
  }
  return PairFile::parse(std::move(back), PairFile::Check::kOwnBytes);
}

}  // namespace bq::search
