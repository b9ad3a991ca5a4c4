/*
 * Checks the computed directions against books and theme rows inserted straight into the test
 * database. One set of books is queried under the default theme, then under changed global themes,
 * so each expectation shows which setting wins. No data directory is passed, so theme packages
 * play no part.
 */
#include "core/services/book_themes/cover_directions.h"

#include <gtest/gtest.h>

#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::book_themes {
namespace {

class CoverDirections : public settings::test_support::SettingsTest {
 protected:
  // Non-empty overrides also add a theme row with follows_global 0. The values are pasted into the
  // SQL, so they must not contain a single quote.
  void book(const std::string& uuid, const std::string& path, const std::string& progression,
            const std::string& overrides = "") {
    exec(
        "INSERT INTO books(uuid, title, path, size, added_at, updated_at, "
        "page_progression_direction) VALUES('" +
        uuid + "', 'B', '" + path + "', 0, 1, 1, '" + progression + "')");
    if (!overrides.empty()) {
      exec(
          "INSERT INTO book_reader_themes(book_uuid, follows_global, overrides_json, updated_at) "
          "VALUES ('" +
          uuid + "', 0, '" + overrides + "', 1)");
    }
  }
  void global(const std::string& writing_mode, const std::string& fixed = "original") {
    // Starting from the stored theme keeps its other fields unchanged.
    domain::ReaderTheme theme = *settings::load_reader_theme(store());
    theme.typography.writing_mode = writing_mode;
    theme.typography.fixed_reading_direction = fixed;
    ASSERT_TRUE(settings::update_reader_theme_value(store(), theme, 1));
  }
  std::map<std::string, std::string> directions() {
    auto result = compute_reader_cover_directions(store(), std::nullopt, std::nullopt);
    EXPECT_TRUE(result) << result.error().display();
    return result ? *result : std::map<std::string, std::string>{};
  }
};

TEST_F(CoverDirections, FollowTheThemeAndTheBook) {
  book("a", "a.epub", "rtl");
  book("b", "b.epub", "ltr");
  book("c", "c.epub", "ltr", "not json");
  book("d", "d.epub", "rtl",
       R"({"schemaVersion":2,"entries":{"typography.writing_mode":"horizontal"}})");
  book("e", "E.PDF", "rtl");
  // Under the default theme "a", "b" and "e" keep their own progression, while "d" is turned to
  // "ltr" by its horizontal override.
  EXPECT_EQ(directions(),
            (std::map<std::string, std::string>{
                {"a", "rtl"}, {"b", "ltr"}, {"c", "ltr"}, {"d", "ltr"}, {"e", "rtl"}}));
  global("vertical");
  const auto vertical = directions();
  // The vertical global mode beats the "ltr" stored with the book; "d" below still has its own
  // horizontal mode.
  EXPECT_EQ(vertical.at("b"), "rtl");
  EXPECT_EQ(vertical.at("c"), "rtl");  // unparsable overrides: the global theme
  EXPECT_EQ(vertical.at("d"), "ltr");
  EXPECT_EQ(vertical.at("e"), "rtl");  // PDF: fixed direction "original" keeps the book's
  // A fixed direction other than "original" beats the "rtl" of the PDF.
  global("vertical", "ltr");
  EXPECT_EQ(directions().at("e"), "ltr");
  auto listed =
      compute_reader_cover_directions(store(), std::nullopt, std::vector<std::string>{"a"});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace bq::book_themes
