/*
 * Turns a zstd-compressed blob linked into the program into a ready SegmenterData. The accessors
 * at the end call load() on first use, which unpacks the blob and hands it to
 * parse_segmenter_data(); that checks the stored tables, then derives log probabilities and
 * look-up tables from them. The order matters: the derived tables index with the trie's child
 * ranges, so they are built only once those have been checked. A blob that fails any step is
 * logged and replaced by an empty dictionary, so callers get a usable object either way.
 */
#include "core/search/chinese/segmenter_data.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/utils/log.h"

extern "C" {
extern const unsigned char bq_segmenter_data_whole[];
extern const unsigned long long bq_segmenter_data_whole_size;
extern const unsigned char bq_segmenter_data_han_free[];
extern const unsigned long long bq_segmenter_data_han_free_size;
}

namespace bq::search::chinese::detail {
namespace {

// The array also holds a terminating zero; just the first eight bytes are compared.
constexpr char kMagic[] = "BQZH0001";
// 16,777,216 nodes, more than the 4,194,303 that a second_level slot can name: a trie between the
// two parses, but goes without that table.
constexpr size_t kMaxNodes = 1u << 24;
constexpr size_t kMaxRawSize = 256u << 20;

// Reads values one after another in the machine's own byte order. It keeps a reference, so the
// string must outlive it.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}

  template <typename T>
  bool read(T& value) {
    return read_array(&value, 1);
  }

  template <typename T>
  bool read_array(T* out, size_t count) {
    // Dividing keeps a huge count from overflowing a product: with 10 bytes left, 10 / 4 = 2, so
    // three uint32_t are refused. A refused read leaves pos_ where it was.
    if (count > (data_.size() - pos_) / sizeof(T)) {
      return false;
    }
    // Copied rather than read in place, since the blob aligns nothing: with one node the first
    // double starts at byte 36.
    std::memcpy(out, data_.data() + pos_, count * sizeof(T));
    pos_ += count * sizeof(T);
    return true;
  }

  bool at_end() const { return pos_ == data_.size(); }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

}  // namespace

namespace {

void build_second_level(SegmenterData& data) {
  const uint32_t roots_begin = data.first_child[0];
  const uint32_t roots_end = data.first_child[1];
  // The root's children are neighbours, so their own children form one unbroken range too, and its
  // two ends give the number of pairs.
  const size_t count = data.first_child[roots_end] - data.first_child[roots_begin];
  if (data.code_point.size() > SegmenterData::kNodeMask || count == 0) return;
  // At most half full: a pair that is no word's start ends its probe soon.
  size_t slots = 1024;
  while (slots < 2 * count) slots *= 2;
  data.second_level.assign(slots, 0);
  const size_t mask = slots - 1;
  for (uint32_t parent = roots_begin; parent < roots_end; ++parent) {
    const char32_t a = data.code_point[parent];
    for (uint32_t c = data.first_child[parent]; c < data.first_child[parent + 1]; ++c) {
      const char32_t b = data.code_point[c];
      if (a > SegmenterData::kMaxCodePoint || b > SegmenterData::kMaxCodePoint) {
        // A node the table cannot hold: every pair is looked up in the trie.
        data.second_level.clear();
        return;
      }
      const uint64_t key = (uint64_t{a} << 21) | b;
      size_t i = SegmenterData::second_level_slot(key, mask);
      while (data.second_level[i] != 0) i = (i + 1) & mask;
      // The key takes 42 bits and the node 22, filling the slot exactly. A child's index is at
      // least 1, so a filled slot is never 0, the mark of an empty one.
      data.second_level[i] = (key << SegmenterData::kNodeBits) | c;
    }
  }
}

}  // namespace

// `out` is assigned only after every check has passed; on failure it is left as it was and `error`
// says why.
bool parse_segmenter_data(const std::string& blob, SegmenterData& out, std::string& error) {
  Reader reader(blob);
  char magic[8];
  uint64_t total = 0;
  uint32_t nodes = 0;
  if (!reader.read_array(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) {
    error = "unknown format";
    return false;
  }
  if (!reader.read(total) || !reader.read(nodes) || nodes == 0 || nodes > kMaxNodes) {
    error = "bad header";
    return false;
  }
  SegmenterData data;
  data.code_point.resize(nodes);
  data.frequency.resize(nodes);
  // One entry more than nodes, so that the last node's range has an end as well.
  data.first_child.resize(size_t{nodes} + 1);
  if (!reader.read_array(data.code_point.data(), nodes) ||
      !reader.read_array(data.frequency.data(), nodes) ||
      !reader.read_array(data.first_child.data(), size_t{nodes} + 1)) {
    error = "truncated dictionary";
    return false;
  }
  // Children must lie after their parent, in order, inside the node table.
  for (uint32_t n = 0; n < nodes; ++n) {
    uint32_t lo = data.first_child[n];
    uint32_t hi = data.first_child[n + 1];
    // Since a child comes after its parent, no walk can loop, and index 0 is free to mean "no
    // child".
    if (lo <= n || lo > hi || hi > nodes) {
      error = "bad dictionary trie";
      return false;
    }
  }
  if (!reader.read_array(data.start, 4) || !reader.read_array(&data.transition[0][0], 16) ||
      !reader.read(data.emit_first) || !reader.read(data.emit_count) ||
      data.emit_count > 0x110000) {
    error = "truncated model";
    return false;
  }
  // The count is at most 0x110000, so a damaged one asks for no more than 34 MiB here.
  data.emission.resize(size_t{data.emit_count} * 4);
  if (!reader.read_array(data.emission.data(), data.emission.size()) || !reader.at_end()) {
    error = "bad model tables";
    return false;
  }

  data.log_total = total > 0 ? std::log(static_cast<double>(total)) : 0;
  data.log_probability.resize(nodes);
  for (uint32_t n = 0; n < nodes; ++n) {
    // A word seen 50 times in a total of 1000 gets log(0.05), about -3.0.
    data.log_probability[n] = data.frequency[n] > 0
                                  ? std::log(static_cast<double>(data.frequency[n])) - data.log_total
                                  : kPrefixOnly;
  }
  data.root_children_bmp.assign(0x10000, 0);
  for (uint32_t c = data.first_child[0]; c < data.first_child[1]; ++c) {
    if (data.code_point[c] < 0x10000) {
      data.root_children_bmp[data.code_point[c]] = c;
    }
  }
  build_second_level(data);
  out = std::move(data);
  return true;
}

namespace {

SegmenterData load(const void* packed, unsigned long long size) {
  SegmenterData data;
  const size_t packed_size = static_cast<size_t>(size);
  // The size comes from the frame's header and is checked before any memory is taken for it.
  unsigned long long raw_size = ZSTD_getFrameContentSize(packed, packed_size);
  std::string error;
  if (raw_size == ZSTD_CONTENTSIZE_ERROR || raw_size == ZSTD_CONTENTSIZE_UNKNOWN ||
      raw_size > kMaxRawSize) {
    error = "unreadable compressed data";
  } else {
    std::string raw(static_cast<size_t>(raw_size), '\0');
    size_t got = ZSTD_decompress(raw.data(), raw.size(), packed, packed_size);
    if (ZSTD_isError(got) || got != raw.size()) {
      error = "unreadable compressed data";
    } else if (parse_segmenter_data(raw, data, error)) {
      return data;
    }
  }
  bq::log::error("segmenter: built-in dictionary unusable ({})", error);
  // An empty dictionary: one root without children, no model.
  SegmenterData empty;
  // Both bounds are 1, an empty range, so child() finds nothing under the root and still reads
  // inside the vector.
  empty.code_point = {0};
  empty.frequency = {0};
  empty.first_child = {1, 1};
  empty.log_probability = {kPrefixOnly};
  empty.root_children_bmp.assign(0x10000, 0);
  for (auto& row : empty.transition) {
    for (double& v : row) {
      v = -std::numeric_limits<double>::infinity();
    }
  }
  return empty;
}

}  // namespace

const SegmenterData& segmenter_data() {
  // Threads that arrive during the first load wait for it. The object is never deleted, so the
  // reference stays valid even while statics are destroyed at exit.
  static std::once_flag once;
  static SegmenterData* data = nullptr;
  std::call_once(once, [] {
    data = new SegmenterData(load(bq_segmenter_data_whole, bq_segmenter_data_whole_size));
  });
  return *data;
}

const SegmenterData& han_free_segmenter_data() {
  static std::once_flag once;
  static SegmenterData* data = nullptr;
  // Its own blob, made at build time: the whole dictionary is never loaded
  // for a text without Han ideographs.
  std::call_once(once, [] {
    data = new SegmenterData(load(bq_segmenter_data_han_free, bq_segmenter_data_han_free_size));
  });
  return *data;
}

}  // namespace bq::search::chinese::detail
