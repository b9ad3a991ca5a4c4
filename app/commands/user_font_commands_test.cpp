/*
 * Runs the user font commands against a temporary library and checks replies, table rows and
 * change notices together. Input files are written to the "in" folder under the test directory.
 * Tests that need a real font start from the system's DejaVu Sans and are skipped if it is not
 * installed.
 */
#include "app/commands/user_font_commands.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "core/services/user_fonts/font_test_support.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;
namespace fonts = ::bq::user_fonts::test_support;

class UserFontCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    fs::create_directories(dir_ / "in");
  }
  // Writes the text as the file's bytes, so the result is a font by its extension only.
  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / "in" / name;
    fonts::write_bytes(path, fonts::Bytes(text.begin(), text.end()));
    return path.string();
  }
  // A real font without names, so that it is named after its file; empty
  // when the system font is missing.
  std::string nameless_font(const std::string& name) {
    const auto font = fonts::read_system_font(fonts::kDejaVuSans);
    if (!font) return {};
    const fs::path path = dir_ / "in" / name;
    fonts::write_bytes(path, fonts::with_name_table(*font, fonts::name_table({})));
    return path.string();
  }
};

// The failing file stands between two usable ones, so the single row shows both that a.ttf was
// kept and that c.ttf was not reached.
TEST_F(UserFontCommandsTest, ImportStopsAtTheFirstFailureAndAnnouncesWhatItImported) {
  const std::string a = nameless_font("a.ttf");
  if (a.empty()) GTEST_SKIP() << "font not installed";
  // Empties the notices left by the set-up, so that those read later come from the import alone.
  take_change_notices();
  const std::string error_text =
      error("import_user_fonts", {{"paths", {a, file("b.woff2", "b"), nameless_font("c.ttf")}}});
  EXPECT_EQ(error_text, "unsupported font format");
  EXPECT_EQ(count("SELECT count(*) FROM user_fonts"), 1);
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  // One notice with one id: the font imported before the failure is announced, although the
  // command itself replied with an error.
  EXPECT_EQ(notices[0]["font_uuids"].size(), 1u);

  const auto listed = ok("list_user_fonts");
  ASSERT_EQ(listed.size(), 1u);
  // With no names inside the font, the display name is the file name without its extension.
  EXPECT_EQ(listed[0]["displayName"], "a");
  EXPECT_EQ(listed[0]["originalFilename"], "a.ttf");

  // Nothing to import: no notice, the current list.
  EXPECT_EQ(ok("import_user_fonts", {{"paths", nlohmann::json::array()}}), listed);
  EXPECT_TRUE(take_change_notices().empty());
  // One font is already there, so a limit of 1 leaves no room. The file is not a real font either,
  // yet the limit is what gets reported, so it is checked first.
  EXPECT_EQ(error("import_user_fonts", {{"paths", {file("d.ttf", "d")}}, {"maxFonts", 1}}),
            "user font limit reached");
}

// Follows one font through its life: import, list, read, weights, delete, and a read after the
// delete.
TEST_F(UserFontCommandsTest, ImportedFontsAreListedDeletedAndHandedOut) {
  const auto font = fonts::read_system_font(fonts::kDejaVuSans);
  if (!font) GTEST_SKIP() << "font not installed";
  const fs::path path = dir_ / "in" / "DejaVuSans.ttf";
  fonts::write_bytes(path, *font);
  const auto listed = ok("import_user_fonts", {{"paths", {path.string()}}, {"language", "en"}});
  ASSERT_EQ(listed.size(), 1u);
  // This copy keeps its name table, so the name comes from the font and not from "DejaVuSans.ttf".
  EXPECT_EQ(listed[0]["displayName"], "DejaVu Sans");
  const std::string id = listed[0]["id"];

  const auto source = ok("read_user_font_source", {{"id", id}});
  EXPECT_EQ(source["id"], id);
  EXPECT_TRUE(source["sourceUrl"].get<std::string>().starts_with("data:font/ttf;base64,AAEAAA"));

  const auto weights = ok("get_reader_font_weight_capabilities",
                          {{"fontKind", "custom"}, {"localFontId", id}, {"platform", "linux"}});
  EXPECT_EQ(weights["defaultWeight"], 400);

  // Drops the import's notice, so the one counted below belongs to the delete.
  take_change_notices();
  EXPECT_EQ(ok("delete_user_font", {{"id", id}}), nlohmann::json::array());
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["font_uuids"], nlohmann::json::array({id}));
  // The deleted id gets an error of its own, not an empty source.
  EXPECT_EQ(error("read_user_font_source", {{"id", id}}), "user font is deleted");
}

TEST_F(UserFontCommandsTest, ArgumentsAreChecked) {
  // A single string is not accepted in place of a list of paths.
  EXPECT_NE(error("import_user_fonts", {{"paths", "a.ttf"}}), "");
  // Fails for the missing platform; the same kind with a platform succeeds in the next check.
  EXPECT_NE(error("get_reader_font_weight_capabilities", {{"fontKind", "modern"}}), "");
  EXPECT_EQ(ok("get_reader_font_weight_capabilities",
               {{"fontKind", "modern"}, {"platform", "linux"}})["options"]
                .size(),
            4u);
}

}  // namespace
}  // namespace bq::app::testing
