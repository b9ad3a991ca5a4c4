/*
 * Exercises the join of hits and titles with a real index on disk and an in-memory library
 * database. The two are filled separately: add_book writes only the database row, and the index
 * calls write only documents. A test can therefore index a book that the library does not know, or
 * break the database while the index still answers.
 */
#include "core/services/search/search_text_with_titles.h"

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/db/rows/row_test_support.h"
#include "core/db/schema.h"
#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::services::search {
namespace {

namespace ts = bq::search::test_support;
using bq::search::SourceKind;
using bq::search::TextSearchRequest;

class SearchTextWithTitlesTest : public ts::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    conn_ = db::Connection::open_in_memory().value();
    ASSERT_TRUE(db::initialize_library_schema(conn_));
    adapter_ = std::make_shared<LazySearchAdapter>(index_dir_);
    handle_ = adapter_->get_or_open_search_index().value();
  }

  void add_book(const std::string& uuid, const std::string& title) {
    // The path is derived from the uuid, so "b1" gets "src/b1.md" and each book has its own.
    auto st = conn_.prepare("INSERT INTO books (uuid, title, path) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    st->bind_all(uuid, title, "src/" + uuid + ".md");
    ASSERT_TRUE(st->run());
  }

  static TextSearchRequest request(const std::string& query) {
    TextSearchRequest r;
    r.query = query;
    // Above the largest number of documents indexed here, 20, so the limit cuts no hits.
    r.limit = 40;
    return r;
  }

  db::Connection conn_;
  std::shared_ptr<LazySearchAdapter> adapter_;
  std::shared_ptr<bq::search::SearchIndexHandle> handle_;
};

TEST_F(SearchTextWithTitlesTest, ReadsEachTitleOncePerCall) {
  add_book("b1", "Pond Life");
  std::vector<bq::search::SearchIndexDocument> docs;
  // Twenty sections of one book give twenty hits that share a single title.
  for (uint32_t s = 0; s < 20; ++s)
    docs.push_back(ts::book_chunk("b1", s, 0, "the axolotl rests in section " + std::to_string(s)));
  ASSERT_TRUE(bq::search::index_book_search_documents(*handle_, "b1", docs));

  db::test_support::StatementTrace trace(conn_);
  auto items = search_text_with_titles(conn_, *handle_, request("axolotl"));
  ASSERT_TRUE(items) << items.error().chain();
  ASSERT_EQ(items->size(), 20u);
  for (const auto& item : *items) {
    EXPECT_EQ(item.book_title, "Pond Life");
    EXPECT_EQ(item.hit.book_uuid, "b1");
  }
  // Exactly one: a lookup per hit would show 20, and 0 would mean that the title query no longer
  // contains this text.
  EXPECT_EQ(trace.containing("SELECT title FROM books").size(), 1u);
}

TEST_F(SearchTextWithTitlesTest, DropsHitsOfMissingBooksAndKeepsOrder) {
  add_book("a", "Alpha");
  add_book("c", "Gamma");
  // "b" is indexed but was not added to the library, which makes its hit the one to drop.
  for (const char* book : {"a", "b", "c"}) {
    ASSERT_TRUE(bq::search::index_book_search_documents(
        *handle_, book, {ts::book_chunk(book, 0, 0, "a heron waits by the water")}));
  }
  // The three texts are identical, so their ranking is not assumed: the expected order is taken
  // from the engine's own answer.
  auto all = bq::search::search_text_chunks(*handle_, request("heron"));
  ASSERT_TRUE(all);
  // All three hits must be present here, which proves that "b" is lost in the title step and not
  // in the search.
  ASSERT_EQ(all->size(), 3u);
  std::vector<std::string> expected;
  for (const auto& hit : *all)
    if (hit.book_uuid != "b") expected.push_back(hit.book_uuid);

  auto items = search_text_with_titles(conn_, *handle_, request("heron"));
  ASSERT_TRUE(items) << items.error().chain();
  std::vector<std::string> got;
  for (const auto& item : *items) got.push_back(item.hit.book_uuid);
  EXPECT_EQ(got, expected);
  // Either book may come first, so the title is checked against whichever uuid leads.
  EXPECT_EQ(items->front().book_title, items->front().hit.book_uuid == "a" ? "Alpha" : "Gamma");
}

TEST_F(SearchTextWithTitlesTest, LabelsEachSourceKind) {
  add_book("b1", "Book");
  ASSERT_TRUE(bq::search::index_book_search_documents(
      *handle_, "b1", {ts::book_chunk("b1", 0, 0, "the quokka smiles")}));
  ASSERT_TRUE(bq::search::index_note_search_documents(
      *handle_, "n1",
      {ts::note_text("n1", "b1", "quokka notes"),
       ts::note_excerpt("n1", "blk", "b1", "a quokka excerpt")}));
  auto items = search_text_with_titles(conn_, *handle_, request("quokka"));
  ASSERT_TRUE(items) << items.error().chain();
  // Keyed by kind, so the comparison also fails when one of the three kinds was not found at all.
  std::map<SourceKind, std::string> labels;
  for (const auto& item : *items) labels[item.hit.source_kind] = item.source_kind;
  const std::map<SourceKind, std::string> expected = {{SourceKind::kBookText, "book_text"},
                                                      {SourceKind::kNoteExcerpt, "note_excerpt"},
                                                      {SourceKind::kNoteContent, "note_content"}};
  EXPECT_EQ(labels, expected);
}

TEST_F(SearchTextWithTitlesTest, UnavailableIndexAndDatabaseErrors) {
  // A plain file where the index directory should be: the index cannot open.
  const auto blocked = root_ / "blocked";
  write_file(blocked, "not an index");
  // A separate adapter, which leaves the fixture's own index usable for the second half of the
  // test.
  LazySearchAdapter unavailable(blocked);
  // Asking for the handle succeeds even though the index cannot open; the unavailable state shows
  // only in the empty search result.
  auto handle = unavailable.get_or_open_search_index().value();
  auto none = search_text_with_titles(conn_, *handle, request("heron"));
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_TRUE(none->empty());

  // A failing title query ends the call with its error, not a partial list.
  ASSERT_TRUE(bq::search::index_book_search_documents(
      *handle_, "b1", {ts::book_chunk("b1", 0, 0, "a heron waits")}));
  // The index still holds the hit, so the title query has to run, and it fails on the missing
  // table.
  ASSERT_TRUE(conn_.exec("DROP TABLE books"));
  EXPECT_FALSE(search_text_with_titles(conn_, *handle_, request("heron")));
}

}  // namespace
}  // namespace bq::services::search
