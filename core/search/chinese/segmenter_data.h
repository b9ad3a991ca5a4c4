// The segmenter's dictionary trie and BMES model, loaded once from the
// compiled-in blob.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bq::search::chinese::detail {

enum HmmState : uint8_t { kB = 0, kE = 1, kM = 2, kS = 3 };

inline constexpr double kMinFloat = -3.14e100;

struct SegmenterData {
  double log_total = 0;
  // Trie in breadth-first order; node 0 is the root. The children of node
  // n are nodes first_child[n] .. first_child[n + 1] - 1, sorted by code
  // point. A node with frequency 0 is only a prefix of longer words.
  std::vector<uint32_t> code_point;
  std::vector<uint32_t> frequency;
  std::vector<uint32_t> first_child;
  // log(frequency, or 1 for a prefix) - log_total, per node.
  std::vector<double> log_probability;
  std::vector<uint32_t> root_children_bmp;  // 0: no child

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
