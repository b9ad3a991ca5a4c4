// The posting lists of a database's common words, decoded once from Xapian
// and kept with the database's pair postings file, so that a ranking reads
// them as arrays: a common word's list holds thousands of postings, which
// Xapian decodes again, block by block and through a virtual call each, at
// every search that asks for the word. A list holds for the revision of the
// database it was read at; lists of other revisions are read again. The
// lists of a file take at most kMaxBytes, those used longest ago let go of
// first. Only the index code includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace bq::search {

// One word's postings in one database at one revision, ids ascending, each
// with the word's count in the document and the document's length.
struct WordList {
  uint64_t revision = 0;
  // What Xapian gives for the word in the database: its bound on the
  // word's count, and its count of documents.
  uint32_t wdf_upper_bound = 0;
  uint32_t documents = 0;
  std::vector<uint32_t> ids;
  std::vector<uint32_t> counts;
  std::vector<uint32_t> lengths;

  size_t bytes() const { return sizeof(WordList) + ids.size() * 3 * sizeof(uint32_t); }
};

class WordLists {
 public:
  // A word's list is kept once it holds this many postings: shorter ones
  // cost Xapian little to read.
  static constexpr size_t kMinPostings = 64;
  static constexpr size_t kMaxBytes = size_t{8} << 20;

  // The list of `term` read at `revision`; null when none is kept.
  std::shared_ptr<const WordList> find(const std::string& term, uint64_t revision);
  // Keeps `list` as the list of `term`, in place of any other, letting go
  // of the lists used longest ago while all take more than kMaxBytes.
  void keep(const std::string& term, std::shared_ptr<const WordList> list);
  // What the lists kept take.
  size_t bytes();

 private:
  struct Kept {
    std::shared_ptr<const WordList> list;
    uint64_t used = 0;
  };
  std::mutex lock_;
  std::unordered_map<std::string, Kept> kept_;
  uint64_t clock_ = 0;
  size_t bytes_ = 0;
};

}  // namespace bq::search
