/*
 * Keeps, under each name, one callable giving whole tokens and one giving only their texts, and
 * registers the two index tokenizers. Lookups return pointers into the map's own entries: other
 * registrations leave them valid, while a new one under the same name changes what they point to.
 */
#include "core/search/tokenizer_registry.h"

#include "core/search/index_schema.h"

namespace bq::search {

void TokenizerRegistry::register_tokenizer(std::string_view name, TokenizerFn tokenizer,
                                           TokenTextsFn texts) {
  if (!texts) {
    // Captures a copy, because `tokenizer` itself is moved into the entry below.
    texts = [tokenizer](std::string_view text, TokenTextSink& sink) {
      for (const Token& token : tokenizer(text)) sink.token(token.text);
    };
  }
  tokenizers_.insert_or_assign(std::string(name), Entry{std::move(tokenizer), std::move(texts)});
}

const TokenizerFn* TokenizerRegistry::find(std::string_view name) const {
  auto it = tokenizers_.find(name);
  return it == tokenizers_.end() ? nullptr : &it->second.tokens;
}

const TokenTextsFn* TokenizerRegistry::find_texts(std::string_view name) const {
  auto it = tokenizers_.find(name);
  return it == tokenizers_.end() ? nullptr : &it->second.texts;
}

}  // namespace bq::search

namespace bq::search {

void register_index_tokenizers(TokenizerRegistry& registry) {
  // Each callable holds its own copy, so none refers to this local after the return.
  ZhWordsTokenizer words;
  registry.register_tokenizer(
      kWordTokenizer, [words](std::string_view text) { return words.tokenize(text); },
      [words](std::string_view text, TokenTextSink& sink) { words.texts(text, sink); });
  const CjkNgramTokenizer pairs = cjk_ngram();
  registry.register_tokenizer(
      kNgramTokenizer, [pairs](std::string_view text) { return pairs.tokenize(text); },
      [pairs](std::string_view text, TokenTextSink& sink) { pairs.texts(text, sink); });
}

}  // namespace bq::search
