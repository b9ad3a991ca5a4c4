/*
 * Checks which books lose their documents, and that the index is neither changed under the library
 * lock nor opened without need. The fixture pairs an in-memory library with an index directory,
 * and library() stands in for the locked connection: it counts calls, can fail on request and runs
 * a hook before it returns.
 */
#include "core/services/search/fileless_books.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/schema.h"
#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"

namespace bq::services::search {
namespace {

using bq::search::test_support::book_chunk;
using bq::search::test_support::stored_doc_ids;

class FilelessBooksTest : public bq::search::test_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    conn_ = db::Connection::open_in_memory().value();
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }

  // Adds books b000, b001 and so on; those named in `fileless` get a path of two spaces, so that
  // blank and not just empty paths are covered.
  void add_books(int count, const std::vector<std::string>& fileless) {
    ASSERT_TRUE(conn_.exec("BEGIN"));
    for (int i = 0; i < count; ++i) {
      const std::string uuid = fmt::format("b{:03}", i);
      const bool blank = std::find(fileless.begin(), fileless.end(), uuid) != fileless.end();
      ASSERT_TRUE(
          conn_.exec(fmt::format("INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
                                 "VALUES('{}', 'Title {}', '{}', 0, 1, 1)",
                                 uuid, uuid, blank ? "  " : "books/" + uuid + ".epub")));
    }
    ASSERT_TRUE(conn_.exec("COMMIT"));
  }

  // Counts the locks taken and fails the lock when `poisoned_`; runs
  // `after_body_` just before the lock is released.
  WithLibraryConnection library() {
    return [this](const std::function<Status(db::Connection&)>& body) -> Status {
      ++locks_;
      if (poisoned_) return fail("poisoned lock");
      auto st = body(conn_);
      after_body_();
      return st;
    };
  }

  db::Connection conn_;
  int locks_ = 0;
  bool poisoned_ = false;
  // Does nothing by default, because calling an empty std::function throws.
  std::function<void()> after_body_ = [] {};
};

TEST_F(FilelessBooksTest, RemovesTheBooksWithoutAFileOnEveryPageAfterTheLock) {
  // In title order b128 is the 129th of 130 books, so a listing that ended early would miss it.
  add_books(130, {"b007", "b128"});
  LazySearchAdapter adapter(index_dir_);
  auto handle = adapter.get_or_open_search_index().value();
  for (const char* uuid : {"b007", "b128", "b050"}) {
    // b050 has a file and must keep its document.
    ASSERT_TRUE(bq::search::index_book_search_documents(*handle, uuid,
                                                        {book_chunk(uuid, 0, 0, "some text")}));
  }
  // Nothing leaves the index while the library is still locked.
  std::size_t docs_at_unlock = 0;
  // Runs after the listing but before library() returns, so the count of 3 shows that no removal
  // has happened yet.
  after_body_ = [&] { docs_at_unlock = stored_doc_ids(*handle).size(); };

  ASSERT_TRUE(remove_fileless_books_from_search_index(adapter, library()));
  EXPECT_EQ(locks_, 1);
  EXPECT_EQ(docs_at_unlock, 3u);
  const auto ids = stored_doc_ids(*handle);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0].find("b050"), std::string::npos);
}

TEST_F(FilelessBooksTest, TheIndexStaysClosedWithoutSuchBooksOrWhenTheLockFails) {
  add_books(3, {});
  LazySearchAdapter adapter(index_dir_);
  ASSERT_TRUE(remove_fileless_books_from_search_index(adapter, library()));
  // Neither building the adapter nor finding nothing to remove creates the index directory.
  EXPECT_FALSE(std::filesystem::exists(index_dir_));

  // Now there is a book to remove, so only the failed lock can keep the index closed.
  ASSERT_TRUE(conn_.exec("UPDATE books SET path = '' WHERE uuid = 'b001'"));
  poisoned_ = true;
  auto failed = remove_fileless_books_from_search_index(adapter, library());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "poisoned lock");
  EXPECT_FALSE(std::filesystem::exists(index_dir_));
}

}  // namespace
}  // namespace bq::services::search
