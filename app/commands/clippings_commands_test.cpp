/*
 * Drives the clippings commands through the command layer against one small clippings file and two
 * stored books. The cases cover refused arguments, a preview followed by an apply and a second
 * preview, and an archived copy that is previewed in place of its source.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

// Four records from three books: a Chinese-labelled highlight, an English highlight and note on
// the same book, and a highlight whose book is not in the library. The leading bytes are a UTF-8
// byte order mark.
constexpr std::string_view kClippings =
    "\xEF\xBB\xBFKeeper (Ann Lee)\n- 您在第 1 页（位置 #10-20）的标注 | 添加于 d\n\nThe lamp.\n"
    "==========\n"
    "Tides\n- Your Highlight on page 5 | Location 80-81 | Added on Monday\n\nSalt.\n"
    "==========\n"
    "Tides\n- Your Note on page 5 | Location 81 | Added on Monday\n\nRemember.\n"
    "==========\n"
    "Unknown Book\n- 您在第 1 页（位置 #1）的标注 | 添加于 d\n\nElsewhere.\n==========\n";

class ClippingsCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // Tides has no author here or in the clippings, so it has to match on its title alone.
    exec(
        "INSERT INTO books (uuid, title, author, path) VALUES ('b1', 'Keeper', 'Ann Lee', "
        "'src/b1.md'), ('b2', 'Tides', NULL, 'src/b2.md')");
    path_ = (dir_ / "My Clippings.txt").string();
    // Binary mode keeps the bytes as written, which lets the archive test compare the text with
    // the constant exactly.
    std::ofstream(path_, std::ios::binary) << kClippings;
  }
  std::string path_;
};

TEST_F(ClippingsCommandsTest, ArgumentsAreChecked) {
  // A decision given as an array needs its third element even when that is null, as the apply test
  // passes it; a decision given as an object must have `skip`.
  expect_errors_containing({
      {"preview_kindle_clippings_import", json::object(), "rawPath"},
      {"apply_kindle_clippings_import", {{"rawPath", "x"}}, "decisions"},
      {"apply_kindle_clippings_import",
       {{"rawPath", "x"}, {"decisions", json::array({json::array({"k", false})})}},
       "invalid args"},
      {"apply_kindle_clippings_import",
       {{"rawPath", "x"}, {"decisions", json::array({{{"book_key", "k"}}})}},
       "skip"},
      {"archive_kindle_clippings_txt", {{"sourcePath", 3}}, "sourcePath"},
      {"preview_kindle_clippings_import",
       {{"rawPath", "/nowhere/x.txt"}},
       "No such file or directory (os error 2)"},
  });
  EXPECT_EQ(count("SELECT COUNT(*) FROM kindle_import_items"), 0);
}

TEST_F(ClippingsCommandsTest, PreviewThenApplyAnnouncesTheChange) {
  const json preview = ok("preview_kindle_clippings_import", {{"rawPath", path_}});
  EXPECT_EQ(preview.at("raw_path"), path_);
  ASSERT_EQ(preview.at("books").size(), 3u);
  EXPECT_EQ(preview.at("books")[0].at("matched_book_uuid"), "b1");
  EXPECT_EQ(preview.at("books")[1].at("matched_book_uuid"), "b2");
  EXPECT_TRUE(preview.at("books")[2].at("matched_book_uuid").is_null());
  // A preview only reads, so it must leave no notice behind.
  EXPECT_TRUE(take_change_notices().empty());

  // Only the unmatched book gets a decision: not skipped, but with no target, so it counts as
  // skipped. The other two have no decision and are imported into their matched books.
  const json applied =
      ok("apply_kindle_clippings_import",
         {{"rawPath", path_},
          {"decisions", json::array({json::array({"unknownbook::", false, nullptr})})}});
  // The note's uuid is not known beforehand, so it is copied from the reply; the rest is compared
  // exactly.
  EXPECT_EQ(applied,
            json::parse(R"({"imported_books":2,"skipped_books":1,"created_notes":1,)"
                        R"("updated_notes":0,"imported_excerpts":1,"attached_notes":1,)"
                        R"("affected_note_uuids":[")" +
                        applied.at("affected_note_uuids")[0].get<std::string>() + R"("]})"));
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  // The Keeper highlight is announced under b1. The Tides highlight at 80-81 and the note at 81
  // end up in one created note, owned by b2.
  EXPECT_EQ(notices[0].at("highlight_book_uuids"), json::array({"b1"}));
  EXPECT_EQ(notices[0].at("notes")[0].at("owner_book_uuids"), json::array({"b2"}));
  EXPECT_EQ(ok("search_notes", {{"query", "Remember"}}).size(), 1u);

  // Records already imported are no longer new: of the four, only the skipped book's highlight is
  // left.
  const json again = ok("preview_kindle_clippings_import", {{"rawPath", path_}});
  EXPECT_EQ(again.at("new_highlights"), 1);  // the unknown book's
  EXPECT_EQ(again.at("new_notes"), 0);
}

TEST_F(ClippingsCommandsTest, ArchivedCopiesArePreviewedLikeTheOriginal) {
  const json archived = ok("archive_kindle_clippings_txt", {{"sourcePath", path_}});
  EXPECT_EQ(archived.at("source_internal_path"), "My Clippings.txt");
  EXPECT_EQ(archived.at("text"), std::string(kClippings));
  const json preview =
      ok("preview_kindle_clippings_import", {{"rawPath", archived.at("raw_path")}});
  EXPECT_EQ(preview.at("total_items"), 4);
}

}  // namespace
}  // namespace bq::app::commands
