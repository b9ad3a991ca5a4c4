// libFuzzer entry: the input is text, documents split at each 0x1E byte,
// whose character pairs (as the index tokenizes them) are written into a
// pair postings file as the index writes one: the file must read back whole
// with every check, and find each pair of each document by its text with
// the document's count, and so must the file merged without every other
// document. Built only with -DBQ_FUZZ=ON and clang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/pair_postings.h"
#include "core/search/tokenizer/index_tokenizers.h"

namespace s = bq::search;

namespace {

using Pairs = std::map<std::string, std::uint32_t>;

Pairs pairs_of(std::string_view text) {
  Pairs out;
  for (const s::Token& t : s::cjk_bigram_tokens(text)) ++out[t.text];
  return out;
}

void expect_found(const s::PairFile& f, const std::vector<Pairs>& docs,
                  const std::vector<std::uint32_t>& deleted) {
  for (std::size_t k = 0; k < docs.size(); ++k) {
    const auto id = static_cast<std::uint32_t>(k + 1);
    const bool gone = std::binary_search(deleted.begin(), deleted.end(), id);
    for (const auto& [text, count] : docs[k]) {
      const auto entry = f.find(text);
      if (!entry) {
        if (gone) continue;
        std::abort();
      }
      s::PairPostingIterator it(entry->postings);
      it.skip_to(id);
      const bool held = !it.at_end() && it.docid() == id;
      if (held == gone || (held && it.count() != count)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Pairs> docs;
  s::PairFileBuilder builder;
  for (std::size_t from = 0; from <= input.size() && docs.size() < 64;) {
    std::size_t to = input.find('\x1e', from);
    if (to == std::string_view::npos) to = input.size();
    docs.push_back(pairs_of(input.substr(from, to - from)));
    // As the index counts them: by key where the pair packs into one.
    s::CountedPairs counted;
    std::uint32_t length = 0;
    for (const auto& [text, count] : docs.back()) {
      if (const auto key = s::pair_key(text)) {
        counted.packed.emplace_back(*key, count);
      } else {
        counted.other.emplace_back(text, count);
      }
      length += count;
    }
    builder.add_counted(static_cast<std::uint32_t>(docs.size()), length, counted);
    from = to + 1;
  }
  auto file = s::PairFile::parse(builder.finish());
  if (!file) std::abort();
  for (std::size_t k = 0; k < (*file)->terms(); ++k) {
    if ((*file)->entry(k).term.size() > s::kMaxPairTextBytes) std::abort();
  }
  expect_found(**file, docs, {});
  std::vector<std::uint32_t> deleted;
  for (std::uint32_t id = 2; id <= docs.size(); id += 2) deleted.push_back(id);
  auto merged = s::merge_pair_files({{file->get(), &deleted}});
  if (!merged) std::abort();
  auto reread = s::PairFile::parse(std::move(*merged));
  if (!reread) std::abort();
  expect_found(**reread, docs, deleted);
  return 0;
}
