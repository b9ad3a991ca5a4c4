/*
 * Runs the two deletion commands against a test library and checks the reply, the files, the rows
 * and the published notices. The fixture points the cache directory into the test's own directory,
 * so the thumbnail clean-up works on files the tests put there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/app_dir.h"
#include "app/commands/book_command_test_support.h"
#include "core/services/covers/thumbnail_cache.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;

class BookDeletionCommandsTest : public BookCommandTest {
 protected:
  // The base set-up comes first because dir_ is needed for the cache path. The variable must be
  // set before default_app_cache_dir is asked, so that the test and the command arrive at the same
  // directory.
  void SetUp() override {
    BookCommandTest::SetUp();
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_cache_ = old;
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    auto cache = default_app_cache_dir();
    ASSERT_TRUE(cache);
    thumbnails_ = *cache / "BookCoverThumbnails" / "v3";
  }
  // Puts the variable back as it was, and removes it if it was not set before, so that later tests
  // in the process see the old environment.
  void TearDown() override {
    if (saved_cache_) {
      setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    BookCommandTest::TearDown();
  }

  // Creates the parent directories as well, so a test can name a deep path directly.
  fs::path touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }

  // Empty when XDG_CACHE_HOME was not set, which differs from being set to an empty text.
  std::optional<std::string> saved_cache_;
  fs::path thumbnails_;
};

TEST_F(BookDeletionCommandsTest, DeletesTheKnownBookAndItsFiles) {
  const auto source = touch(dir_ / "app" / "books" / "b1.epub");
  add_book("b1", "books/b1.epub");
  // The cover path names a file that does not exist; the deletion must succeed all the same.
  sql("UPDATE books SET cover_path = 'covers/b1/missing.jpg'");
  sql("INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at) "
      "VALUES('n1', 'c', 'b1', 1, 1)");
  touch(thumbnails_ / ::bq::covers::book_thumbnail_dir_name("b1") / "256.webp");
  // This thumbnail belongs to no book in the library, yet it must go because its uuid is in the
  // request.
  touch(thumbnails_ / ::bq::covers::book_thumbnail_dir_name("unknown") / "256.webp");

  auto r = call("delete_books", {{"bookUuids", {"b1", "unknown"}}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(thumbnails_ / ::bq::covers::book_thumbnail_dir_name("b1")));
  EXPECT_FALSE(fs::exists(thumbnails_ / ::bq::covers::book_thumbnail_dir_name("unknown")));
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM books"), "0");
  // The note itself outlives its book and only loses the link to it.
  EXPECT_EQ(value("SELECT related_book_uuid FROM notes"), std::nullopt);

  auto published = notices();
  ASSERT_EQ(published.size(), 1u);
  // Only the book that existed is announced; the unknown uuid stays out of the notice.
  EXPECT_EQ(published[0]["library_book_uuids"], nlohmann::json({"b1"}));
  EXPECT_TRUE(published[0]["library_structure_changed"]);
  EXPECT_TRUE(published[0]["ai_profile_changed"]);
  EXPECT_EQ(published[0]["notes"],
            nlohmann::json::parse(R"([{"entity_uuid":"n1","owner_book_uuids":["b1"]}])"));
}

TEST_F(BookDeletionCommandsTest, NothingToDelete) {
  touch(thumbnails_ / "nope" / "256.webp");
  auto single = call("delete_book", {{"bookUuid", "nope"}});
  EXPECT_FALSE(single.ok);
  EXPECT_EQ(error_text(single), "The book was not found.");
  EXPECT_TRUE(fs::exists(thumbnails_ / "nope"));

  // An empty list and a list of unknown or blank uuids both succeed without deleting anything,
  // unlike the single command above.
  for (const nlohmann::json& ids : {nlohmann::json::array(), nlohmann::json({"nope", " "})}) {
    auto r = call("delete_books", {{"bookUuids", ids}});
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, "null");
  }
  EXPECT_TRUE(notices().empty());
}

TEST_F(BookDeletionCommandsTest, SingleBook) {
  add_book("b1");
  auto r = call("delete_book", {{"bookUuid", "b1"}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(notices().size(), 1u);
  // The second call finds the book gone and reports it, so deleting a single book twice is an
  // error.
  EXPECT_EQ(error_text(call("delete_book", {{"bookUuid", "b1"}})), "The book was not found.");
}

}  // namespace
}  // namespace bq::app::testing
