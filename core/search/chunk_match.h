// Character-level matching of a query against one book-text chunk: both are
// reduced to a match key (compatibility decomposition, full lower case,
// letters and digits only) and the chunk is classed as an exact match, an
// ordered or scattered approximate match, or no match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::search {

enum class MatchClass : uint8_t { kApproximate = 0, kExact = 1, kNone = 2 };

struct SearchMatch {
  MatchClass match_class = MatchClass::kNone;
  // "exact_contiguous", "ordered_approximate" or "scattered_approximate".
  std::string_view class_text;
  uint32_t match_start = 0;
  uint32_t match_end = 0;
  uint32_t window_start = 0;
  uint32_t window_end = 0;
  float coverage = 0;
  float ordered_ratio = 0;
  float compactness = 0;
  float density = 0;
};

std::u32string normalize_match_key(std::string_view text);

// A letter or digit of a script written with spaces between words, which a
// word cannot be cut out of; false for Han, kana and the scripts that break
// lines by dictionary (Thai and its neighbours), whose words have no such
// bounds.
bool spaced_word_character(char32_t c);

// The key with, for every key character, the offset (in characters) of the
// source character it came from.
struct ChunkKey {
  std::u32string key;
  std::vector<uint32_t> source_offsets;
  uint32_t source_chars = 0;
};
ChunkKey chunk_match_key(std::string_view text);
// The same into `out`, whose buffers are reused: a thread keying one
// candidate after another allocates nothing once they are large enough.
void chunk_match_key(std::string_view text, ChunkKey& out);
// How many units of Chinese text the keying reads at once: as many as the
// processor allows (eight with AVX2), or four, as on any x86-64. Both give
// the same key; the narrower is there to compare them.
enum class KeyingWidth : uint8_t { kWidest, kFourUnits };
void chunk_match_key(std::string_view text, ChunkKey& out, KeyingWidth width);

std::vector<std::u32string> query_grams(const std::u32string& query_key);

// For each gram, every position where it starts in the key, ascending
// (overlapping occurrences included): what repeated find calls give.
using GramOccurrences = std::vector<std::vector<uint32_t>>;
GramOccurrences find_gram_occurrences(std::u32string_view key,
                                      const std::vector<std::u32string>& grams);
// The same into `occ`, whose lists are emptied and reused.
void find_gram_occurrences(std::u32string_view key, const std::vector<std::u32string>& grams,
                           GramOccurrences& occ);

SearchMatch classify_chunk_match(const std::u32string& query_key,
                                 const std::vector<std::u32string>& grams,
                                 std::string_view chunk_text);
// The same, over the chunk's key (chunk_match_key of its text) and the grams'
// occurrences in it.
SearchMatch classify_chunk_match(const std::u32string& query_key,
                                 const std::vector<std::u32string>& grams, const ChunkKey& chunk,
                                 const GramOccurrences& occurrences);
// The two steps of that: the exact match, when the chunk's key holds the
// query's whole; else the approximate match, the only one that reads the
// grams' occurrences.
std::optional<SearchMatch> exact_chunk_match(const std::u32string& query_key,
                                             const ChunkKey& chunk);
// The same, told where in the chunk's key the first of the query's grams
// (query_grams: its first characters) starts, ascending as its occurrences
// are: only there is the whole looked for.
std::optional<SearchMatch> exact_chunk_match(const std::u32string& query_key, const ChunkKey& chunk,
                                             const std::vector<uint32_t>& lead_starts);
SearchMatch approximate_chunk_match(const std::u32string& query_key,
                                    const std::vector<std::u32string>& grams, const ChunkKey& chunk,
                                    const GramOccurrences& occurrences);

// A window of a chunk's key, [start, end), scored against a query: the
// shares of the query's grams it holds (coverage) and holds in order, how
// closely those lie together (compactness, the span they cover in
// [span_start, span_end) from the window's start), and the longest run of
// the query's characters it holds over the query's length (density).
struct KeyWindow {
  size_t start = 0;
  size_t end = 0;
  float coverage = 0;
  float ordered_ratio = 0;
  float compactness = 0;
  float density = 0;
  float score = 0;
  long span_start = 0;
  long span_end = 0;
};
float window_score(const KeyWindow& w);
// Whether `a` is the better match: the higher score, then the more in
// order, then the earlier.
bool better_window(const KeyWindow& a, const KeyWindow& b);
// The best of `windows` (at least one, with different starts) by
// better_window, with its score. With `find_densities`, the windows'
// densities are found here in `key`, and only for windows that could be the
// best; else they are the ones given.
KeyWindow best_key_window(std::u32string_view query_key, std::u32string_view key,
                          std::vector<KeyWindow>& windows, bool find_densities);

std::pair<uint32_t, uint32_t> centered_window(uint32_t start, uint32_t end, uint32_t total,
                                              uint32_t width);

// The longest run of consecutive equal characters that both keys share; a
// caller that only asks whether there is a run of `enough` gets an answer as
// soon as one is found (then at least `enough`, perhaps not the longest).
size_t longest_shared_run(std::u32string_view a, std::u32string_view b, size_t enough = SIZE_MAX);

// All entries when there are at most `count`; otherwise `count` entries
// spread evenly over the list, first and last included, repeats dropped.
template <class T>
std::vector<T> sample_evenly(const std::vector<T>& list, size_t count) {
  if (list.size() <= count) return list;
  std::vector<T> out;
  for (size_t i = 0; i < count; ++i) {
    // The ends are taken as they are: the rounding between them would move
    // both ends of a count of two one place on, the last past the list.
    const size_t last = list.size() - 1;
    const size_t index = i == 0 ? 0 : i == count - 1 ? last : (count / 2 + last * i) / (count - 1);
    bool seen = false;
    for (const auto& v : out)
      if (v == list[index]) seen = true;
    if (!seen) out.push_back(list[index]);
  }
  return out;
}

}  // namespace bq::search
