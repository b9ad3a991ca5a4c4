/*
 * Runs the two migration commands by name against a small seeded library and checks error texts
 * and the paging of failure details. The fixture supplies one book with one note and one
 * highlight, and the tests refer to those rows by uuid. Refusals are matched on part of the text,
 * while pages are checked by item counts and the next offset.
 */
#include "app/commands/note_migration_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

class NoteMigrationCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // Book b2 is never inserted, which the case expecting a missing target book relies on. The
    // note and the highlight below both point at b1.
    exec("INSERT INTO books (uuid, title, path) VALUES ('b1', 'Keeper', 'b1.epub')");
    exec(
        "INSERT INTO notes (uuid, content, type, related_book_uuid, created_at, updated_at) "
        "VALUES ('n1', '<div>x</div>', 'note_v2_rich_blocks', 'b1', 10, 10)");
    exec(
        "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, style, created_at, "
        "updated_at) VALUES ('h1', 'b1', 'epubcfi(/6/2!/4/2/1:0)', 'lamp', 'yellow', "
        "'highlight', 1, 1)");
  }
};

TEST_F(NoteMigrationCommandsTest, ArgumentsAndRefusals) {
  // The first and last cases fail while arguments are read: one lacks the target, the other gives
  // -1 for an unsigned offset. The two in between have well-formed arguments and are refused by
  // the migration itself.
  const struct {
    std::string command;
    json payload;
    std::string part;
  } cases[] = {
      {"migrate_thoughts", {{"sourceBookUuid", "b1"}}, "missing required key targetBookUuid"},
      {"migrate_thoughts",
       {{"sourceBookUuid", "b1"}, {"targetBookUuid", "b1"}},
       "cannot migrate thoughts to the same book"},
      {"migrate_thoughts",
       {{"sourceBookUuid", "b1"}, {"targetBookUuid", "b2"}},
       "target book not found"},
      {"get_thought_migration_failures",
       {{"failures", json::array()}, {"offset", -1}},
       "invalid args `offset`"},
  };
  for (const auto& c : cases) {
    const std::string text = error(c.command, c.payload);
    EXPECT_NE(text.find(c.part), std::string::npos) << c.command << ": " << text;
  }
}

TEST_F(NoteMigrationCommandsTest, FailureDetailsComeFiftyAtATime) {
  json failures = json::array();
  for (int i = 0; i < 120; ++i) {
    // Only entries 0 and 110 name rows that exist. The other 118 are unknown uuids, so the counts
    // on a page show which slice of the list was looked up.
    const bool named = i == 0 || i == 110;
    failures.push_back({{"kind", i == 110 ? "highlight" : "note"},
                        {"uuid", named ? (i == 0 ? "n1" : "h1") : "gone-" + std::to_string(i)},
                        {"reason", "not_found"}});
  }
  const struct {
    uint64_t offset;
    json next;
    size_t notes;
    // Offset 0 covers entries 0 to 49 and finds n1. Offset 50 finds nothing but still points on to
    // 100. Offset 100 covers the last 20, with h1 among them, and ends with null. Offset 500 lies
    // past the end and gives an empty page, not an error.
    size_t highlights;
  } pages[] = {{0, 50, 1, 0}, {50, 100, 0, 0}, {100, nullptr, 0, 1}, {500, nullptr, 0, 0}};
  for (const auto& p : pages) {
    const json page =
        ok("get_thought_migration_failures", {{"failures", failures}, {"offset", p.offset}});
    EXPECT_EQ(page.at("next_offset"), p.next) << p.offset;
    EXPECT_EQ(page.at("notes").size(), p.notes) << p.offset;
    EXPECT_EQ(page.at("highlights").size(), p.highlights) << p.offset;
  }
  const json last = ok("get_thought_migration_failures", {{"failures", failures}, {"offset", 100}});
  // The failure entry carries only kind, uuid and reason, so the title has to come from the book's
  // row.
  EXPECT_EQ(last.at("highlights")[0].at("book_title"), "Keeper");
}

}  // namespace
}  // namespace bq::app::commands
