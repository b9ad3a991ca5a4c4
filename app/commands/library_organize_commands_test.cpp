/*
 * These tests send apply_library_organization through the command layer and check what it leaves
 * behind: the JSON reply, the database rows, the book files on disk and the published notices. One
 * test applies a request and sends it again unchanged; the other covers requests that are refused
 * or have nothing to apply. Reading the notices also consumes them, so each check sees just what
 * was published since the previous one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands/book_command_test_support.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;

class LibraryOrganizeCommandsTest : public BookCommandTest {
 protected:
  // Creates the parent folders first, because std::ofstream does not, and hands the path back so
  // that a caller can create and name a file in one step.
  fs::path touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }
};

TEST_F(LibraryOrganizeCommandsTest, AppliesTheConfirmedChangesAndRefusesThemOnceStale) {
  // A stored path outside the data directory is never removed.
  const auto outside = touch(dir_ / "elsewhere" / "keep.epub");
  const auto inside = touch(dir_ / "app" / "books" / "b2.epub");
  // b1 is stored with an absolute path outside the app directory, b2 with one relative to it. Both
  // rows go, but just the second file may be deleted.
  add_book("b1", outside.string());
  add_book("b2", "books/b2.epub");
  const nlohmann::json request = nlohmann::json::parse(R"({"changes":[
      {"kind":"create_folder","name":"Later"},
      {"kind":"delete_book","book_uuid":"b1","title":"T","author":null,"folder":null},
      {"kind":"delete_book","book_uuid":"b2","title":"T"}]})");

  auto r = call("apply_library_organization", {{"request", request}});
  ASSERT_TRUE(r.ok) << r.json;
  // Three counts one new folder plus two deleted books.
  EXPECT_EQ(r.json, R"({"applied_count":3,"skipped_count":0,"failed_count":0})");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM books"), "0");
  EXPECT_EQ(value("SELECT name FROM book_folders WHERE deleted_at IS NULL"), "Later");
  auto published = notices();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["library_book_uuids"], nlohmann::json({"b1", "b2"}));
  EXPECT_TRUE(published[0]["library_structure_changed"]);

  // The identical request now collides with the folder it created itself, so it is refused as a
  // whole and publishes nothing.
  auto again = call("apply_library_organization", {{"request", request}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(error_text(again), "folder name already exists: Later");
  EXPECT_TRUE(notices().empty());
}

TEST_F(LibraryOrganizeCommandsTest, RefusesEmptyAndMalformedRequests) {
  // An object without changes or updates parses, so this refusal comes from the apply step and not
  // from reading the arguments.
  auto empty = call("apply_library_organization", {{"request", nlohmann::json::object()}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(error_text(empty), "no library organize changes to apply");

  auto bad = call("apply_library_organization",
                  {{"request", nlohmann::json::parse(R"({"changes":[{"kind":"nope"}]})")}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("invalid args `request` for command `apply_library_organization`: "
                          "unknown variant `nope`"),
            std::string::npos)
      << bad.json;

  // Everything skipped: counts, and no notice.
  add_book("b1");
  sql("INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES('f1', 'Later', 1, 1)");
  auto skipped =
      call("apply_library_organization", {{"request", nlohmann::json::parse(R"({"updates":[
                          {"book_uuid":"b1","metadata_patch":{"title":"T"}}]})")}});
  ASSERT_TRUE(skipped.ok) << skipped.json;
  // A skipped change is still a successful reply. Its change batch is empty, so the command goes
  // past the announcement.
  EXPECT_EQ(skipped.json, R"({"applied_count":0,"skipped_count":1,"failed_count":0})");
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace bq::app::testing
