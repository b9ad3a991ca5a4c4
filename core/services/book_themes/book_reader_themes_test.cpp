/*
 * Checks loading, overriding, following and resetting the theme of a single book against a real
 * table. Most tests compare three things after a call: the returned view, the change batch, and
 * the stored row with its time. Distinct values for now show which call last wrote the row.
 */
#include "core/services/book_themes/book_reader_themes.h"

#include <gtest/gtest.h>

#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::book_themes {
namespace {

class BookReaderThemes : public settings::test_support::SettingsTest {
 protected:
  // The book starts without a theme row, which is the state most tests build on.
  void SetUp() override {
    SettingsTest::SetUp();
    exec(
        "INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
        "VALUES('b1', 'Book', 'books/b1.epub', 0, 1, 1)");
  }
  // Joins flag, entries and update time into one text, so a single comparison also catches a write
  // that changed only the time.
  std::string row() {
    return text(
        "SELECT follows_global || ' ' || overrides_json || ' ' || updated_at FROM "
        "book_reader_themes WHERE book_uuid = 'b1'");
  }
  int64_t rows() { return integer("SELECT count(*) FROM book_reader_themes"); }
};

TEST_F(BookReaderThemes, ABookWithoutARowFollowsTheGlobalTheme) {
  auto view = load_book_reader_theme(store(), "b1");
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_TRUE(view->follows_global);
  EXPECT_FALSE(view->has_overrides);
  EXPECT_TRUE(view->override_entry_ids.empty());
  EXPECT_FALSE(view->updated_at);
  EXPECT_EQ(view->active_theme, view->global_theme);
  EXPECT_EQ(view->book_theme, view->global_theme);
  // Fixes the key order at both ends of the JSON, and that an absent update time is written as
  // null and not left out.
  const std::string written = ::bq::json::write(*view);
  EXPECT_TRUE(written.starts_with(R"({"schemaVersion":2,"bookUuid":"b1","followsGlobal":true,)"
                                  R"("hasOverrides":false,"overrideEntryIds":[],"globalTheme":{)"))
      << written;
  EXPECT_TRUE(written.ends_with(R"(,"updatedAt":null})")) << written;
}

TEST_F(BookReaderThemes, UnknownOrBlankBooksAreRefused) {
  // The last uuid differs from b1 by a leading space, so uuids are not trimmed before the lookup.
  // The message repeats each one exactly as given.
  for (const char* uuid : {"   ", "", "missing", " b1"}) {
    const std::string message = std::string("book not found: ") + uuid;
    EXPECT_EQ(load_book_reader_theme(store(), uuid).error().display(), message);
    EXPECT_EQ(delete_book_reader_theme(store(), uuid).error().display(), message);
    EXPECT_EQ(save_book_reader_theme_follows_global(store(), uuid, false, 1).error().display(),
              message);
    EXPECT_EQ(save_book_reader_theme_override(store(), uuid, "theme_mode", R"("dark")", 1)
                  .error()
                  .display(),
              message);
  }
}

TEST_F(BookReaderThemes, AnOverrideOnABookWithoutARowStopsFollowing) {
  // Equal to the global value: the entry is dropped, but the row is created.
  auto same = save_book_reader_theme_override(store(), "b1", "theme_mode", R"("system")", 10);
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_EQ(row(), R"(0 {"schemaVersion":2,"entries":{}} 10)");
  EXPECT_EQ(same->second.reader_theme_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_FALSE(same->first.follows_global);

  // The space after the quoted word belongs to the JSON text, not the value, and is ignored by the
  // parser.
  auto dark = save_book_reader_theme_override(store(), "b1", "theme_mode", R"("dark" )", 11);
  ASSERT_TRUE(dark);
  EXPECT_EQ(dark->first.active_theme.theme_mode, "dark");
  EXPECT_EQ(dark->first.global_theme.theme_mode, "system");
  EXPECT_EQ(dark->first.override_entry_ids, std::vector<std::string>{"theme_mode"});

  // The value it already has: nothing written, no notice.
  auto again = save_book_reader_theme_override(store(), "b1", "theme_mode", R"("dark")", 12);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second.reader_theme_book_uuids.empty());
  // The time is still 11 and not 12, which proves that the repeated value caused no write.
  EXPECT_EQ(row(), R"(0 {"schemaVersion":2,"entries":{"theme_mode":"dark"}} 11)");

  // Two values in one text are refused, and so is an unknown entry id. Neither failure may touch
  // the row.
  EXPECT_FALSE(save_book_reader_theme_override(store(), "b1", "theme_mode", "1 2", 13));
  EXPECT_EQ(save_book_reader_theme_override(store(), "b1", "margin", "1", 13).error().display(),
            "unknown book reader theme entry: margin");
  EXPECT_EQ(row(), R"(0 {"schemaVersion":2,"entries":{"theme_mode":"dark"}} 11)");
}

TEST_F(BookReaderThemes, FollowingTheGlobalThemeKeepsTheEntries) {
  auto created = save_book_reader_theme_follows_global(store(), "b1", true, 5);
  ASSERT_TRUE(created);
  // The entries come from the fixed empty document for new rows, hence version 1 here, while rows
  // saved through an override are written with version 2.
  EXPECT_EQ(row(), R"(1 {"schemaVersion":1,"entries":{}} 5)");
  EXPECT_EQ(created->second.reader_theme_book_uuids.size(), 1u);

  auto unchanged = save_book_reader_theme_follows_global(store(), "b1", true, 6);
  // The row exists with the same flag, so this second call writes nothing and its batch names no
  // book.
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(unchanged->second.reader_theme_book_uuids.empty());

  ASSERT_TRUE(save_book_reader_theme_override(store(), "b1", "typography.line_spacing", "150", 7));
  auto following = load_book_reader_theme(store(), "b1");
  ASSERT_TRUE(following);
  EXPECT_TRUE(following->follows_global);  // an existing row keeps its flag
  EXPECT_EQ(following->book_theme.typography.line_spacing, 150);
  // 100 is the global line spacing. The override of 150 is stored and shows in book_theme, but it
  // stays out of the active theme while the book follows.
  EXPECT_EQ(following->active_theme.typography.line_spacing, 100);

  auto own = save_book_reader_theme_follows_global(store(), "b1", false, 8);
  ASSERT_TRUE(own);
  // Switching the flag alone brings the stored 150 into use; the entry did not have to be set
  // again.
  EXPECT_EQ(own->first.active_theme, own->first.book_theme);
  EXPECT_EQ(own->first.updated_at, 8);
}

TEST_F(BookReaderThemes, ResetRemovesTheRow) {
  // Resetting a book that has no row succeeds, but it reports no change.
  auto nothing = delete_book_reader_theme(store(), "b1");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->second.reader_theme_book_uuids.empty());

  ASSERT_TRUE(save_book_reader_theme_override(store(), "b1", "theme_mode", R"("dark")", 1));
  auto reset = delete_book_reader_theme(store(), "b1");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->second.reader_theme_book_uuids, std::vector<std::string>{"b1"});
  // With the row gone the view falls back to its defaults, so the book follows again although the
  // override had stopped that.
  EXPECT_TRUE(reset->first.follows_global);
  EXPECT_EQ(rows(), 0);
}

TEST_F(BookReaderThemes, BookThemeFollowsChangesOfTheGlobalTheme) {
  ASSERT_TRUE(save_book_reader_theme_override(store(), "b1", "theme_mode", R"("dark")", 1));
  auto global = settings::load_reader_theme(store());
  ASSERT_TRUE(global);
  // Changes a different entry from the one the book overrides. The row holds only theme_mode, so
  // the new font scale must reach the book while dark stays.
  global->typography.font_scale = 120.0;
  ASSERT_TRUE(settings::update_reader_theme_value(store(), *global, 2));
  auto view = load_book_reader_theme(store(), "b1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->active_theme.typography.font_scale, 120.0);
  EXPECT_EQ(view->active_theme.theme_mode, "dark");
}

}  // namespace
}  // namespace bq::book_themes
