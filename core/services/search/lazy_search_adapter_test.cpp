/*
 * Exercises the shared index handle against a real directory on disk, from concurrent first opens
 * through a busy index and a poisoned open lock to release and reopening. The clean-up tests pair
 * an adapter with a host whose callbacks record thumbnail removals and hand over the fixture's own
 * connection, so the effects can be read back from the index. Constructing an adapter opens
 * nothing, which is why two tests take a missing index directory as proof that no open took place.
 */
#include "core/services/search/lazy_search_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/db/rows/notes/note_rows.h"
#include "core/db/rows/row_test_support.h"
#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"

namespace bq::services::search {
namespace {

using bq::search::test_support::book_chunk;
using bq::search::test_support::note_text;
using bq::search::test_support::stored_doc_ids;

class LazySearchAdapterTest : public bq::search::test_support::TempDirTest {};

// Which thread opens is left to chance: the open lock makes the other one wait and then find the
// stored handle, so the pointers are equal in either order.
TEST_F(LazySearchAdapterTest, ConcurrentFirstCallersShareOneOpen) {
  LazySearchAdapter adapter(index_dir_);
  std::shared_ptr<SearchIndexHandle> a, b;
  std::thread t1([&] { a = *adapter.get_or_open_search_index(); });
  std::thread t2([&] { b = *adapter.get_or_open_search_index(); });
  t1.join();
  t2.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // An Unavailable handle would be shared just as well, so this also proves that the index really
  // opened.
  EXPECT_NE(a->index_lock.lock()->index, nullptr);
  EXPECT_EQ(*adapter.get_or_open_search_index(), a);
}

TEST_F(LazySearchAdapterTest, UnavailableHandleIsKeptAndSearchesAnswerEmpty) {
  // `first` has to stay in scope for the whole test, because its handle holds the writer lock that
  // makes the open by `second` come back busy.
  LazySearchAdapter first(index_dir_);
  ASSERT_TRUE(first.get_or_open_search_index());
  LazySearchAdapter second(index_dir_);
  ::testing::internal::CaptureStderr();
  auto handle = second.get_or_open_search_index();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handle);
  EXPECT_THAT(
      log, ::testing::StartsWith("WARN Search index unavailable at " + index_dir_.string() + ": "));
  EXPECT_TRUE((*handle)->index_lock.lock()->lock_busy);
  // The busy result is cached like a good one: the second call returns the same handle and does
  // not try the open again.
  EXPECT_EQ(*second.get_or_open_search_index(), *handle);
}

TEST_F(LazySearchAdapterTest, PoisonedOpenLockFailsWhileNothingIsCached) {
  LazySearchAdapter adapter(index_dir_);
  adapter.poison_open_lock();
  auto handle = adapter.get_or_open_search_index();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().display(), "poisoned lock: another task failed inside");
  // Poison is checked before the index is created, so the failed call leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(index_dir_));
}

TEST_F(LazySearchAdapterTest, PoisonedOpenLockStillGivesTheOpenHandle) {
  LazySearchAdapter adapter(index_dir_);
  auto opened = *adapter.get_or_open_search_index();
  adapter.poison_open_lock();
  auto handle = adapter.get_or_open_search_index();
  ASSERT_TRUE(handle);
  EXPECT_EQ(*handle, opened);
}

TEST_F(LazySearchAdapterTest, ReleaseClosesOnlyAHandleNobodyHolds) {
  LazySearchAdapter adapter(index_dir_);
  EXPECT_FALSE(adapter.release_if_unused());
  auto held = *adapter.get_or_open_search_index();
  // The count is 3 here (the adapter, the copy inside `release_if_unused` and `held`), not the 2
  // that allows closing.
  EXPECT_FALSE(adapter.release_if_unused());
  EXPECT_EQ(*adapter.get_or_open_search_index(), held);
  // A weak pointer does not add to the use count, so it can watch the handle die without blocking
  // the release.
  std::weak_ptr<SearchIndexHandle> closed = held;
  held.reset();
  EXPECT_TRUE(adapter.release_if_unused());
  EXPECT_TRUE(closed.expired());
  EXPECT_FALSE(adapter.opened());
  // The next caller opens it again, its writer lock free.
  auto reopened = *adapter.get_or_open_search_index();
  EXPECT_FALSE(reopened->index_lock.lock()->lock_busy);
  EXPECT_NE(reopened->index_lock.lock()->index, nullptr);
}

TEST(SlowSearchOpen, ReportedFromFiveHundredMilliseconds) {
  EXPECT_EQ(slow_search_open_line(499), std::nullopt);
  EXPECT_THAT(slow_search_open_line(500).value_or(""), ::testing::EndsWith("500ms"));
}

class CleanupTest : public db::test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-cleanup-XXXXXX").string();
    // `mkdtemp` writes the final name over the X's in place, so `pattern` must be mutable and is
    // copied to `root_` only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  DeletedBooksCleanupHost host() {
    DeletedBooksCleanupHost h;
    // Both callbacks capture the fixture, so a host must not outlive the test that made it.
    h.remove_cover_thumbnails = [this](std::string_view book) {
      thumbnails_removed_.emplace_back(book);
      return Status{};
    };
    h.with_app_database = [this](const std::function<void(db::Connection&)>& body) -> Status {
      body(conn_);
      return {};
    };
    return h;
  }
  std::filesystem::path root_;
  std::vector<std::string> thumbnails_removed_;
};

TEST_F(CleanupTest, EmptyOutcomeDoesNotEvenOpenTheIndex) {
  LazySearchAdapter adapter(root_ / ".fulltext_index");
  cleanup_deleted_books_local_data(adapter, host(), {});
  EXPECT_FALSE(std::filesystem::exists(root_ / ".fulltext_index"));
  EXPECT_TRUE(thumbnails_removed_.empty());
}

TEST_F(CleanupTest, RemovesBookDocumentsAndRebuildsListedNotes) {
  LazySearchAdapter adapter(root_ / ".fulltext_index");
  auto handle = *adapter.get_or_open_search_index();
  auto note = db::insert_note_row(conn_, std::string("Fresh"), "new text", "note", std::nullopt);
  ASSERT_TRUE(note);
  ASSERT_TRUE(
      bq::search::index_book_search_documents(*handle, "gone", {book_chunk("gone", 0, 0, "x")}));
  ASSERT_TRUE(
      bq::search::index_book_search_documents(*handle, "kept", {book_chunk("kept", 0, 0, "y")}));
  // The first list names removed books, the second notes to rebuild. The note was so far written
  // to the database only, so its index document below comes from the rebuild.
  cleanup_deleted_books_local_data(adapter, host(), {{"gone"}, {*note}});
  EXPECT_EQ(thumbnails_removed_, std::vector<std::string>{"gone"});
  EXPECT_THAT(stored_doc_ids(*handle),
              ::testing::ElementsAre("book:kept:section:0:chunk:0", "note:" + *note + ":content"));
}

}  // namespace
}  // namespace bq::services::search
