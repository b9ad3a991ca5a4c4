#include "core/search/tokenizer_registry.h"

#include "core/search/index_schema.h"

namespace bq::search {

void TokenizerRegistry::register_tokenizer(std::string_view name, TokenizerFn tokenizer) {
  tokenizers_.insert_or_assign(std::string(name), std::move(tokenizer));
}

const TokenizerFn* TokenizerRegistry::find(std::string_view name) const {
  auto it = tokenizers_.find(name);
  return it == tokenizers_.end() ? nullptr : &it->second;
}

}  // namespace bq::search

namespace bq::search {

void register_index_tokenizers(TokenizerRegistry& registry) {
  ZhWordsTokenizer words;
  registry.register_tokenizer(kWordTokenizer,
                              [words](std::string_view text) { return words.tokenize(text); });
  const CjkNgramTokenizer pairs = cjk_ngram();
  registry.register_tokenizer(kNgramTokenizer,
                              [pairs](std::string_view text) { return pairs.tokenize(text); });
}

}  // namespace bq::search
