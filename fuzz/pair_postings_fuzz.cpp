// libFuzzer entry: reads the input as a pair postings file, as it is and
// with its last four bytes made the CRC of the rest, so that mutations reach
// the checks behind the CRC; a file that is taken must walk to its end (one
// walk, and each entry by its place, giving the same entries), find each of
// its pairs (a dense list's bits holding its documents alone), give each
// document's stored fields from within its bytes, and merge, without the
// documents of every other id, into a file that reads back with the same
// stored fields. Built only with -DBQ_FUZZ=ON and clang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/search/pair_postings.h"

namespace s = bq::search;

namespace {

void check(std::string bytes) {
  auto file = s::PairFile::parse(std::move(bytes));
  if (!file) return;
  const s::PairFile& f = **file;
  std::uint64_t stored = 0;
  for (const std::uint32_t id : f.docids()) {
    if (!f.length_of(id)) std::abort();
    stored += f.stored_fields(id).size();
  }
  if (stored != f.stored_fields_bytes()) std::abort();
  s::PairFile::Walk walk(f);
  for (std::size_t k = 0; k < f.terms(); ++k, walk.next()) {
    const s::PairEntry e = f.entry(k);
    if (walk.at_end() || walk.entry().term != e.term ||
        walk.entry().postings.data() != e.postings.data())
      std::abort();
    std::uint32_t n = 0;
    for (s::PairPostingIterator it(e.postings); !it.at_end(); it.next()) {
      if (!f.length_of(it.docid()) || it.count() == 0 || it.count() > e.max_count) std::abort();
      ++n;
    }
    if (n != e.documents) std::abort();
    const auto found = f.find(e.term);
    if (!found || found->postings.data() != e.postings.data()) std::abort();
    if (found->holders) {
      // A dense list's bits hold its ids and no other document's.
      std::vector<std::uint32_t> listed;
      for (s::PairPostingIterator it(e.postings); !it.at_end(); it.next())
        listed.push_back(it.docid());
      for (const std::uint32_t id : f.docids())
        if (found->holders->holds(id) != std::binary_search(listed.begin(), listed.end(), id))
          std::abort();
    }
  }
  if (!walk.at_end()) std::abort();
  std::vector<std::uint32_t> deleted;
  for (std::size_t k = 0; k < f.docids().size(); k += 2) deleted.push_back(f.docids()[k]);
  auto merged = s::merge_pair_files({{&f, &deleted}});
  if (!merged) std::abort();
  auto again = s::PairFile::parse(std::move(*merged));
  if (!again) std::abort();
  for (std::size_t k = 1; k < f.docids().size(); k += 2) {
    const std::uint32_t id = f.docids()[k];
    if ((*again)->stored_fields(id) != f.stored_fields(id)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  if (bytes.size() >= 4) {
    const size_t body = bytes.size() - 4;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body)));
    for (int k = 0; k < 4; ++k) bytes[body + k] = static_cast<char>(crc >> (8 * k));
    check(std::move(bytes));
  }
  return 0;
}
