/*
 * Runs the three export commands by name against a library with one book and one note, and checks
 * their replies, error texts and the saved file. The prepared Markdown is fed back into the save
 * command, as a caller would do it. The picture test needs the built font assets and is skipped
 * without them.
 */
#include "app/commands/thought_export_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/commands/command_test_support.h"
#include "core/services/covers/cover_test_support.h"
#include "core/utils/base64.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

// These words end up in the document: "Thoughts" becomes its heading and also starts the file
// name, and "Note" heads the single note.
json labels() {
  return {{"title", "Thoughts"},       {"note", "Note"},          {"highlight", "Highlight"},
          {"unassociated", "Other"},   {"unlocated", "Unplaced"}, {"ai", "AI"},
          {"incomplete", "unfinished"}};
}

// Builds a complete, valid payload and lets a test replace single options. With {"order",
// "Newest"}, that one key changes and the rest stay valid, so the error can come from nothing
// else. A replaced "labels" would replace the whole object, since update() does not merge nested
// ones.
json options(json changes = json::object()) {
  json o = {{"show_notes", true},      {"show_highlights", true}, {"group_by_book", true},
            {"order", "newest"},       {"include_time", false},   {"include_location", false},
            {"utc_offset_seconds", 0}, {"labels", labels()}};
  o.update(changes);
  return {{"options", o}};
}

class ThoughtExportCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    exec("INSERT INTO books (uuid, title, author, path) VALUES ('b1', 'Keeper', 'Ann', 'b1.md')");
    // The note is stored as HTML, while the expected Markdown holds its bare text.
    exec(
        "INSERT INTO notes (uuid, content, type, related_book_uuid, created_at, updated_at) "
        "VALUES ('n1', '<div>The lamp is lit.</div>', 'note_v2_rich_blocks', 'b1', 10, 10)");
  }
};

// The cases cover a missing key, a value that cannot be decoded, options that decode but do not go
// together, and requests that fail in the body. "Newest" fails for its capital letter, and "/"
// names no file. In the last case n1 exists, but as a note, so asking for it as a highlight finds
// nothing.
TEST_F(ThoughtExportCommandsTest, ArgumentsAreChecked) {
  const struct {
    std::string command;
    json payload;
    std::string part;
  } cases[] = {
      {"prepare_thoughts_export", json::object(), "missing required key options"},
      {"prepare_thoughts_export", options({{"order", "Newest"}}), "invalid args `options`"},
      {"prepare_thoughts_export", options({{"order", "reading"}, {"group_by_book", false}}),
       "reading order requires book grouping"},
      {"prepare_thoughts_export", options({{"utc_offset_seconds", -86400}}),
       "invalid time zone offset"},
      {"save_thoughts_export", {{"path", "/tmp/x.md"}}, "missing required key markdown"},
      {"save_thoughts_export", {{"path", "/"}, {"markdown", ""}}, "missing export filename"},
      {"prepare_thought_image_share",
       {{"request", {{"kind", "quote"}, {"uuid", "n1"}, {"omitted_label", ""}, {"ai_label", ""}}}},
       "invalid args `request`"},
      {"prepare_thought_image_share",
       {{"request",
         {{"kind", "highlight"}, {"uuid", "n1"}, {"omitted_label", ""}, {"ai_label", ""}}}},
       "highlight no longer exists"},
  };
  for (const auto& c : cases) {
    const std::string text = error(c.command, c.payload);
    // Compares by part, because the full text may carry more around it, such as the command's
    // name.
    EXPECT_NE(text.find(c.part), std::string::npos) << c.command << ": " << text;
  }
}

TEST_F(ThoughtExportCommandsTest, PreparesAndSavesTheDocument) {
  const json prepared = ok("prepare_thoughts_export", options());
  EXPECT_EQ(prepared.at("markdown"),
            "# Thoughts\n\n## Keeper\n\nAnn\n\n#### Note\n\nThe lamp is lit.\n\n");
  EXPECT_EQ(prepared.at("count"), 1);
  EXPECT_EQ(prepared.at("book_count"), 1);
  // rfind with position 0 tests for a prefix; the rest of the name is left open.
  EXPECT_EQ(prepared.at("filename").get<std::string>().rfind("Thoughts-", 0), 0u);
  const std::filesystem::path target = dir_ / "export.md";
  // The file already there is longer than the new document, so any of its text left behind would
  // show up in the comparison below.
  std::ofstream(target) << "an older and much longer document";
  EXPECT_TRUE(
      ok("save_thoughts_export", {{"path", target.string()}, {"markdown", prepared.at("markdown")}})
          .is_null());
  std::stringstream saved;
  saved << std::ifstream(target).rdbuf();
  EXPECT_EQ(saved.str(), prepared.at("markdown").get<std::string>());
  expect_save_workspaces_recorded_and_gone();
}

TEST_F(ThoughtExportCommandsTest, SharesANoteAsAPicture) {
  const auto fonts = covers::test_support::built_font_assets();
  if (!fonts) GTEST_SKIP() << "the front end was not built";
  // Asked before the fonts are registered, to see the error; the same request succeeds after
  // registration. It is given as an array, whose values stand for kind, uuid, omitted_label and
  // ai_label in that order.
  EXPECT_EQ(error("prepare_thought_image_share", {{"request", {"note", "n1", "cut", "AI"}}}),
            "share font loader unavailable");
  register_share_card_fonts(*app_, fonts);
  const json image = ok("prepare_thought_image_share", {{"request", {"note", "n1", "cut", "AI"}}});
  EXPECT_EQ(image.at("width"), 1080);
  EXPECT_FALSE(image.at("omitted").get<bool>());
  EXPECT_EQ(image.at("filename").get<std::string>().rfind("Brindlequay-image-Keeper-", 0), 0u);
  auto png = base64_decode(image.at("encoded").get<std::string>(), Base64SpareBits::kMustBeZero);
  ASSERT_TRUE(png);
  // The first eight bytes of any PNG file are this fixed signature.
  EXPECT_EQ(std::string(png->begin(), png->begin() + 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace bq::app::commands
