// Chinese word segmentation: a prefix dictionary with word frequencies, the
// most probable route through the dictionary words of a sentence, and a
// BMES hidden Markov model for runs of characters the dictionary does not
// join. The dictionary and model are compiled in and loaded on first use.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace bq::search::chinese {

// One segment of the input: its byte range and its range counted in
// characters (Unicode scalar values; each ill-formed UTF-8 unit counts one).
struct Segment {
  size_t byte_begin = 0;
  size_t byte_end = 0;
  size_t char_begin = 0;
  size_t char_end = 0;

  bool operator==(const Segment&) const = default;
};

// Cheap to construct and copy: every segmenter shares the one loaded
// dictionary and model. Thread-safe.
class Segmenter {
 public:
  Segmenter();

  // The ordinary segmentation: consecutive segments that cover the text.
  // With `hmm`, runs of single characters that are not a dictionary word
  // go through the model for unknown words.
  std::vector<Segment> cut(std::string_view utf8_text, bool hmm = true) const;

  // Search mode: every segment of `cut`, each preceded by the 2- and then
  // 3-character dictionary words inside it (for segments longer than 2
  // and 3 characters).
  std::vector<Segment> cut_for_search(std::string_view utf8_text, bool hmm = true) const;

  // The dictionary frequency of a word; 0 when it is not a word.
  unsigned long long frequency(std::string_view utf8_word) const;
};

// Shorthands over a shared segmenter.
std::vector<Segment> cut(std::string_view utf8_text, bool hmm = true);
std::vector<Segment> cut_for_search(std::string_view utf8_text, bool hmm = true);

}  // namespace bq::search::chinese
