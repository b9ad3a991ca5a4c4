/*
 * Deletes books from a real test database and a scratch directory, then checks three things: what
 * is left on disk, which clean-up failures are reported, and what the change batch says. The
 * fixture starts each test with books b1 and b2 and an empty data directory; the tests add files
 * and point rows at them. The search index is replaced by a remover that either does nothing or
 * fails.
 */
#include "core/services/books/book_removal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/library/books/books_test_support.h"
#include "core/utils/app_paths.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

// Notes the uuid before failing, so a test can tell that the removal was attempted as well as how
// its error was reported. Reindexing succeeds, which leaves document removal as the only failure
// this remover causes.
class FailingSearch final : public SearchDocumentRemover {
 public:
  Status remove_book_documents(std::string_view uuid) override {
    removed.emplace_back(uuid);
    return fail("index is locked");
  }
  Status reindex_note(db::Connection&, std::string_view) override { return {}; }
  std::vector<std::string> removed;
};

class BookRemovalTest : public library::books::test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    add_book("b1", "One", 1);
    add_book("b2", "Two", 2);
    // The process id keeps test processes running side by side apart. Clearing the path first
    // covers a run that ended before TearDown and whose id is used again.
    root_ = fs::temp_directory_path() / fmt::format("bq_books_files_{}", ::getpid());
    fs::remove_all(root_);
    app_ = root_ / "app";
    fs::create_directories(app_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is closed and written by the end of this statement,
    // before a caller looks for it.
    std::ofstream(path) << "x";
    return path;
  }

  // The data directory handed to the deletion is app_, one level below root_. Files placed
  // directly in root_ are therefore outside it but still cleared by TearDown.
  fs::path root_;
  fs::path app_;
};

TEST_F(BookRemovalTest, FollowUpRemovesTheStoredFilesInsideTheDataDirectoryOnly) {
  const auto source = touch(app_ / "books" / "b1.epub");
  const auto cover = touch(app_ / "covers" / "b1" / "c.jpg");
  const auto markdown = touch(derived_markdown_path(app_, "b1"));
  const auto manifest = touch(markdown.parent_path() / "manifest.json");
  const auto cache = touch(app_ / "reader-cache" / "b1" / "b1.k.v3.epub");
  const auto outside = touch(root_ / "outside.epub");
  exec("UPDATE books SET cover_path = 'covers/b1/c.jpg' WHERE uuid = 'b1'");
  // Both paths of b2 lead out of the data directory: an absolute one to a file that exists, and a
  // relative one that climbs from app_ to root_/gone.jpg, which does not. Neither may be deleted
  // or listed as a leftover.
  exec(fmt::format("UPDATE books SET path = '{}', cover_path = '../gone.jpg' WHERE uuid = 'b2'",
                   outside.string()));

  NoSearchDocuments search;
  auto result = delete_books_with_follow_up(conn_, search, app_, {"b1", "b2"}, false);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(result->leftovers.empty());
  EXPECT_EQ(result->batch.library_book_uuids, (std::vector<std::string>{"b1", "b2"}));
  for (const auto& gone : {source, cover, markdown, manifest, cache}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(BookRemovalTest, TheBooksOwnFoldersGoWithItAndOtherBooksStay) {
  const auto source = touch(app_ / "src" / "b1" / "b1.source.epub");
  const auto index_manifest = touch(app_ / "md" / "b1" / "b1.derived.manifest.json");
  // The row names only cover-1. The check that the whole folder is gone proves that files no
  // column points to are removed too.
  const auto cover = touch(app_ / "covers" / "b1" / "b1.cover-1.png");
  touch(app_ / "covers" / "b1" / "b1.cover-0.png");  // a cover that a later one replaced
  const auto other = touch(app_ / "src" / "b2" / "b2.source.epub");
  const auto other_cover = touch(app_ / "covers" / "b2" / "b2.cover-1.png");
  exec(
      "UPDATE books SET path = 'src/b1/b1.source.epub', cover_path = 'covers/b1/b1.cover-1.png' "
      "WHERE uuid = 'b1'");

  NoSearchDocuments search;
  auto result = delete_books_with_follow_up(conn_, search, app_, {"b1"}, true);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(result->leftovers.empty());
  EXPECT_FALSE(fs::exists(source.parent_path()));
  EXPECT_FALSE(fs::exists(index_manifest.parent_path()));
  EXPECT_FALSE(fs::exists(cover.parent_path()));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(other_cover));
  // The parent folder stays even though its only book folder was removed.
  EXPECT_TRUE(fs::exists(app_ / "md"));
}

TEST_F(BookRemovalTest, CleanupFailuresAfterTheCommitAreLeftoversNotErrors) {
  // The missing source file must not count as a failure, so the single leftover expected below can
  // come only from the search remover.
  exec("UPDATE books SET path = 'books/missing.epub' WHERE uuid = 'b1'");
  FailingSearch search;
  auto result = delete_single_book(conn_, search, app_, "b1");
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(search.removed, std::vector<std::string>{"b1"});
  ASSERT_EQ(result->leftovers.size(), 1u);
  EXPECT_EQ(result->leftovers[0], "search documents of book b1: index is locked");
  EXPECT_EQ(result->batch.library_book_uuids, std::vector<std::string>{"b1"});
  // The row is gone although the clean-up failed: the error did not undo the commit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'b1'"), 0);
}

TEST_F(BookRemovalTest, NothingDeleted) {
  NoSearchDocuments search;
  auto single = delete_books_with_follow_up(conn_, search, app_, {"nope"}, true);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().display(), "The book was not found.");
  auto one = delete_single_book(conn_, search, app_, "nope");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().display(), "The book was not found.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
  // With `single` false, an empty list succeeds and the batch reports no books and no structure
  // change.
  auto many = delete_books_with_follow_up(conn_, search, app_, {}, false);
  ASSERT_TRUE(many);
  EXPECT_TRUE(many->batch.library_book_uuids.empty());
  EXPECT_FALSE(many->batch.library_structure_changed);
}

}  // namespace
}  // namespace bq::books
