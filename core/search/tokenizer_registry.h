// Tokenizers of the index keyed by name. Each open index holds its own
// registry, filled at every open.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/tokenizer/index_tokenizers.h"

namespace bq::search {

using TokenizerFn = std::function<std::vector<Token>(std::string_view)>;
// The token texts alone, in the order of the tokens: what indexing needs.
using TokenTextsFn = std::function<void(std::string_view, TokenTextSink&)>;

class TokenizerRegistry {
 public:
  // A later registration under the same name replaces the earlier one. Without
  // `texts`, the texts come from the tokens.
  void register_tokenizer(std::string_view name, TokenizerFn tokenizer,
                          TokenTextsFn texts = nullptr);
  // Null when nothing is registered under the name.
  const TokenizerFn* find(std::string_view name) const;
  const TokenTextsFn* find_texts(std::string_view name) const;

 private:
  struct Entry {
    TokenizerFn tokens;
    TokenTextsFn texts;
  };
  std::map<std::string, Entry, std::less<>> tokenizers_;
};

// Registers `zh_words` (one segmenter per registry, made on first use) and
// `cjk_ngram`.
void register_index_tokenizers(TokenizerRegistry& registry);

}  // namespace bq::search
