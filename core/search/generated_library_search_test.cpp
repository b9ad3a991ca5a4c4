// What the index holds for a generated library, and what searches over it
// return, pinned by digests taken from a reference build: faster indexing or
// matching must give the same terms, weights and hits, byte for byte.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/search/index_operations.h"
#include "core/search/open_search_index.h"
#include "core/search/pair_postings.h"
#include "core/search/query_engine.h"
#include "core/search/search_test_support.h"
#include "core/search/stored_data.h"
#include "core/utils/sha256.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

// One library for the whole suite: the tests only read it.
class GeneratedLibrarySearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq-search-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = new std::filesystem::path(pattern);
    handle_ = new std::shared_ptr<SearchIndexHandle>(
        create_search_index_handle(*root_ / std::string(kSearchIndexDirName)));
    queries_ = new std::vector<std::string>();
    std::mt19937 rng(42);
    std::mt19937 pick(99);
    for (int b = 0; b < 40; ++b) {
      const auto docs = testing::generated_book(b, rng);
      if (b % 5 <= 1) queries_->push_back(testing::query_from_book(docs, b, pick));
      ASSERT_TRUE(index_book_search_documents(**handle_, docs.front().book_uuid, docs));
    }
    for (int i = 0; i < 8; ++i) queries_->push_back(testing::common_english_word(pick));
    queries_->push_back("的");
    queries_->push_back("QUICK Brown");
  }
  static void TearDownTestSuite() {
    delete handle_;
    std::error_code ec;
    std::filesystem::remove_all(*root_, ec);
    delete root_;
    delete queries_;
  }

  static std::filesystem::path* root_;
  static std::shared_ptr<SearchIndexHandle>* handle_;
  static std::vector<std::string>* queries_;
};

std::filesystem::path* GeneratedLibrarySearchTest::root_ = nullptr;
std::shared_ptr<SearchIndexHandle>* GeneratedLibrarySearchTest::handle_ = nullptr;
std::vector<std::string>* GeneratedLibrarySearchTest::queries_ = nullptr;

TEST_F(GeneratedLibrarySearchTest, IndexHoldsTheReferenceTermsAndWeights) {
  // Each document under its own id, in their order: Xapian's ids depend on
  // the shard each book went to.
  // The character pairs are listed among the terms, as Xapian kept them
  // before they went to the pair postings files, in place of the term of
  // their count.
  std::vector<std::pair<std::string, std::string>> entries;
  auto guard = (*handle_)->index_lock.lock();
  IndexReader& db = guard->index->reader;
  db.reopen();
  const std::string pair_prefix(search_fields(*guard->index).content_ngram->prefix);
  const size_t databases = db.shards().size();
  // Of each database, each document's pairs.
  std::vector<std::map<uint32_t, std::map<std::string, uint32_t>>> pairs(databases);
  for (size_t k = 0; k < databases; ++k) {
    const PairFile* file = db.pair_files()[k].get();
    ASSERT_NE(file, nullptr);
    for (size_t t = 0; t < file->terms(); ++t) {
      const PairEntry e = file->entry(t);
      for (PairPostingIterator p(e.postings); !p.at_end(); p.next())
        pairs[k][p.docid()][pair_prefix + std::string(e.term)] = p.count();
    }
  }
  for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
    const Xapian::Document doc = db.get_document(*it);
    std::string entry =
        fmt::format("length {} data {}\n", db.get_doclength(*it),
                    sha256_hex(stored_entries(test_support::stored_data_in(db, *it))));
    std::map<std::string, uint32_t> terms =
        pairs[(*it - 1) % databases][static_cast<uint32_t>((*it - 1) / databases + 1)];
    for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t)
      if (*t != kPairCountTerm) terms[*t] = t.get_wdf();
    for (const auto& [term, wdf] : terms) entry += fmt::format("{} {}\n", term, wdf);
    entries.emplace_back(
        decode_stored_fields(test_support::stored_data_in(db, *it)).doc_id.value_or(""),
        std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  std::string listing;
  for (const auto& [id, entry] : entries) listing += "doc " + id + " " + entry;
  EXPECT_EQ(db.get_doccount(), 1600u);
  EXPECT_EQ(sha256_hex(listing),
            "c0b980b9ae4bde5fe8fb605b3259dd1ab35ef51e6b929eac835b141ab067329b");
}

TEST_F(GeneratedLibrarySearchTest, QueriesReturnTheReferenceHits) {
  std::string listing;
  for (const std::string& query : *queries_) {
    TextSearchRequest request;
    request.query = query;
    request.limit = 20;
    auto hits = search_text_chunks(**handle_, request);
    ASSERT_TRUE(hits) << hits.error().display();
    listing += testing::hits_listing(query, *hits);
  }
  EXPECT_EQ(sha256_hex(listing),
            "7aff4a60c00e2a58b5df236021298c504164af2efc1de7060fceb6d1a7976652");
}

}  // namespace
}  // namespace bq::search
