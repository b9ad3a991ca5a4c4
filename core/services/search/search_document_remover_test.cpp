/*
 * Runs the remover against a real index in a temporary directory, then reads the stored document
 * ids back to see what is left. The test and the remover share one adapter, and the test fills and
 * inspects the index through the handle it got from there.
 */
#include "core/services/search/search_document_remover.h"

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"

namespace bq::services::search {
namespace {

using bq::search::test_support::book_chunk;
using bq::search::test_support::stored_doc_ids;

class SearchDocumentRemoverTest : public bq::search::test_support::TempDirTest {};

TEST_F(SearchDocumentRemoverTest, RemovesOnlyTheDeletedBooksDocuments) {
  auto adapter = std::make_shared<LazySearchAdapter>(index_dir_);
  auto handle = adapter->get_or_open_search_index().value();
  ASSERT_TRUE(bq::search::index_book_search_documents(*handle, "gone",
                                                      {book_chunk("gone", 0, 0, "old text")}));
  ASSERT_TRUE(bq::search::index_book_search_documents(*handle, "kept",
                                                      {book_chunk("kept", 0, 0, "kept text")}));
  IndexedSearchDocumentRemover remover(adapter);
  ASSERT_TRUE(remover.remove_book_documents("gone"));
  const auto ids = stored_doc_ids(*handle);
  // One document was indexed per book, so a single id containing "kept" shows that just the other
  // book's document went.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0].find("kept"), std::string::npos);

  // A note that cannot be read is reported and touches the index not at all.
  auto conn = db::Connection::open_in_memory().value();
  // With the schema in place the failure below comes from the absent note, not from an absent
  // table.
  ASSERT_TRUE(db::initialize_library_schema(conn));
  EXPECT_FALSE(remover.reindex_note(conn, "missing-note"));
  EXPECT_EQ(stored_doc_ids(*handle).size(), 1u);
}

}  // namespace
}  // namespace bq::services::search
