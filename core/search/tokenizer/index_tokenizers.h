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

// Receives the text of each token, in order, without its offsets or
// position: what the index writer needs, without a Token per token. A view
// lives until the call that handed it over returns.
class TokenTextSink {
 public:
  virtual void token(std::string_view text) = 0;

 protected:
  ~TokenTextSink() = default;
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
// The texts of cjk_bigram_tokens(text), in the same order.
void cjk_bigram_texts(std::string_view text, TokenTextSink& sink);

inline constexpr std::string_view kCjkNgramTokenizerName = "cjk_ngram";
inline constexpr std::string_view kZhWordsTokenizerName = "zh_words";

class CjkNgramTokenizer {
 public:
  std::vector<Token> tokenize(std::string_view text) const;
  void texts(std::string_view text, TokenTextSink& sink) const;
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
  // The texts of tokenize(text), in the same order.
  void texts(std::string_view text, TokenTextSink& sink) const;

 private:
  struct Shared;
  const Shared& shared() const;
  std::shared_ptr<Shared> shared_;
};

}  // namespace bq::search
