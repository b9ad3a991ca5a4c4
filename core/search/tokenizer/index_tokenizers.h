// The index's own tokenizers: `cjk_ngram` (pairs of neighbouring index
// characters) and `zh_words` (Chinese word segmentation in search mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bq::search {

// What a tokenizer emits; independent of the search engine.
struct Token {
  std::string text;
  size_t offset_from = 0;
  size_t offset_to = 0;
  uint32_t position = 0;
  uint32_t position_length = 1;

  bool operator==(const Token&) const = default;
};

struct IndexCharacter {
  size_t byte_start = 0;
  char32_t character = 0;
  size_t byte_end = 0;

  bool operator==(const IndexCharacter&) const = default;
};

// False for Unicode white space and ASCII punctuation.
bool is_index_character(char32_t character);

// The index characters of `text` in order, with their byte ranges. An
// ill-formed UTF-8 unit is one character (U+FFFD) over its bytes.
std::vector<IndexCharacter> collect_index_characters(std::string_view text);

// One token per pair of neighbouring index characters; offsets in bytes.
std::vector<Token> cjk_bigram_tokens(std::string_view text);

inline constexpr std::string_view kCjkNgramTokenizerName = "cjk_ngram";
inline constexpr std::string_view kZhWordsTokenizerName = "zh_words";

class CjkNgramTokenizer {
 public:
  std::vector<Token> tokenize(std::string_view text) const;
  bool operator==(const CjkNgramTokenizer&) const = default;
};

// The tokenizer registered as `cjk_ngram`.
CjkNgramTokenizer cjk_ngram();

// Segments in search mode with the model for unknown words on; offsets in
// characters (Unicode scalar values). Copies share one segmenter, made on
// the first text tokenized.
class ZhWordsTokenizer {
 public:
  ZhWordsTokenizer();
  std::vector<Token> tokenize(std::string_view text) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace bq::search
