// The segmenter's dictionary trie and BMES model, loaded once from the
// compiled-in blob.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace bq::search::chinese::detail {

enum HmmState : uint8_t { kB = 0, kE = 1, kM = 2, kS = 3 };

inline constexpr double kMinFloat = -3.14e100;
// The log_probability of a node that is no word; no word's is infinite.
inline constexpr double kPrefixOnly = std::numeric_limits<double>::infinity();

struct SegmenterData {
  double log_total = 0;
  // Trie in breadth-first order; node 0 is the root. The children of node
  // n are nodes first_child[n] .. first_child[n + 1] - 1, sorted by code
  // point. A node with frequency 0 is only a prefix of longer words.
  std::vector<uint32_t> code_point;
  std::vector<uint32_t> frequency;
  std::vector<uint32_t> first_child;
  // log(frequency) - log_total for a word's node, kPrefixOnly for a node
  // that is only a prefix: one load tells whether a node is a word and
  // what it weighs.
  std::vector<double> log_probability;
  std::vector<uint32_t> root_children_bmp;  // 0: no child
  // The nodes two characters deep, by both characters: one probe where a
  // search among the first character's children (hundreds for a common
  // one) takes several reads far apart. Each slot holds
  // (first << 21 | second) << 22 | node, 0 when empty; empty itself when
  // the trie has too many nodes to pack.
  std::vector<uint64_t> second_level;

  double start[4] = {kMinFloat, kMinFloat, kMinFloat, kMinFloat};
  double transition[4][4] = {};
  uint32_t emit_first = 0;
  uint32_t emit_count = 0;
  std::vector<double> emission;  // state * emit_count + (cp - emit_first)

  // The child of `node` for `cp`; 0 when there is none.
  uint32_t child(uint32_t node, char32_t cp) const {
    if (node == 0 && cp < root_children_bmp.size()) {
      return root_children_bmp[cp];
    }
    // The children's code points hold `cp`, if at all, in [at, at + left):
    // halved with no branch to mispredict.
    uint32_t at = first_child[node];
    uint32_t left = first_child[node + 1] - at;
    if (left == 0) {
      return 0;
    }
    while (left > 1) {
      const uint32_t half = left / 2;
      at = code_point[at + half] <= cp ? at + half : at;
      left -= half;
    }
    return code_point[at] == cp ? at : 0;
  }

  // The child of `node`, the root's child for `first`, for `second`.
  uint32_t second_child(uint32_t node, char32_t first, char32_t second) const {
    if (second_level.empty() || first > kMaxCodePoint || second > kMaxCodePoint) {
      return child(node, second);
    }
    const uint64_t key = (uint64_t{first} << 21) | second;
    const size_t mask = second_level.size() - 1;
    for (size_t i = second_level_slot(key, mask);; i = (i + 1) & mask) {
      const uint64_t slot = second_level[i];
      if (slot == 0) return 0;
      if ((slot >> kNodeBits) == key) return static_cast<uint32_t>(slot & kNodeMask);
    }
  }

  static constexpr char32_t kMaxCodePoint = 0x1FFFFF;
  static constexpr int kNodeBits = 22;
  static constexpr uint64_t kNodeMask = (uint64_t{1} << kNodeBits) - 1;
  static size_t second_level_slot(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }

  double emit(int state, char32_t cp) const {
    uint32_t i = static_cast<uint32_t>(cp) - emit_first;
    return i < emit_count ? emission[state * emit_count + i] : kMinFloat;
  }
};

// Parses an uncompressed blob; the error text when it is malformed.
bool parse_segmenter_data(const std::string& blob, SegmenterData& out, std::string& error);

// The compiled-in data, decompressed and parsed on first use. A damaged
// blob is reported on standard error once and yields an empty dictionary.
const SegmenterData& segmenter_data();

// The dictionary words spelled without a Han ideograph (C++, AT&T…) and
// their prefixes, with the whole dictionary's total, and no model, from a
// blob of its own: it segments a text without Han ideographs exactly as the
// whole dictionary does, in a few kilobytes instead of megabytes, so a
// library with no Chinese never loads the rest.
const SegmenterData& han_free_segmenter_data();

inline bool is_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FD5; }

}  // namespace bq::search::chinese::detail
