// libFuzzer entry: the input is text, documents split at each 0x1E byte,
// whose character pairs (as the index tokenizes them) are written into a
// pair postings file as the index writes one: the file must read back whole
// with every check, and find each pair of each document by its text with
// the document's count, and so must the file merged without every other
// document. The same documents, each with its text as its stored fields,
// written to a file as they are put together (the stored fields and the
// postings set aside a few bytes at a time) give the bytes the builder
// gives whole. Built only with -DBQ_FUZZ=ON and clang.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A folder of this process's own for the files written as they go.
const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("bq-pair-writer-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Pairs> docs;
  s::PairFileBuilder builder;
  s::PairFileBuilder whole_stored;
  s::PairFileBuilder streamed;
  if (!streamed.set_stored_fields_aside(scratch_dir())) std::abort();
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
    const auto id = static_cast<std::uint32_t>(docs.size());
    builder.add_counted(id, length, counted);
    const std::string_view stored = input.substr(from, to - from);
    whole_stored.add_counted(id, length, counted, stored);
    streamed.add_counted(id, length, counted, stored);
    from = to + 1;
  }
  const std::string whole = whole_stored.finish();
  const std::filesystem::path path = scratch_dir() / "pair-postings";
  const auto written = streamed.finish_to(path, 1 + size % 97);
  if (!written || written->bytes != whole.size()) std::abort();
  {
    std::ifstream in(path, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) != whole) std::abort();
  }
  std::filesystem::remove(path);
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
