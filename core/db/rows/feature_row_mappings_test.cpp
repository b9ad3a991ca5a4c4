/*
 * Runs short queries through map_rows and compares the records with the selected values. Two tests
 * insert rows to check joins whose other side is missing; the last one selects literals, so column
 * order and types are visible in the query itself. Results are asserted before they are opened,
 * because a failed query holds no rows.
 */
#include "core/db/rows/feature_row_mappings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/notes/note_block_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

class FeatureRowMappingsTest : public test_support::LibraryTest {};

TEST_F(FeatureRowMappingsTest, ThemeRowsOfABookWithoutThemeRow) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('a', 'A', 'a.epub'), ('b', 'B', 'b.epub')");
  exec("INSERT INTO book_reader_themes (book_uuid, follows_global, updated_at) VALUES ('a', 0, 1)");
  // Book 'b' has no theme row, so the left join keeps it with NULL in both theme columns. Sorting
  // by uuid fixes 'a' at index 0 and 'b' at index 1.
  auto entries = map_rows(
      "SELECT b.uuid, b.path, b.page_progression_direction, t.follows_global, t.overrides_json "
      "FROM books b LEFT JOIN book_reader_themes t ON t.book_uuid = b.uuid ORDER BY b.uuid",
      book_reader_theme_entry_from_row);
  ASSERT_TRUE(entries) << entries.error().chain();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at(0).follows_global, 0);
  // The insert above names no overrides, yet the row has a value, so the table supplies one. An
  // absent value therefore points to the missing theme row.
  EXPECT_TRUE(entries->at(0).overrides_json.has_value());
  EXPECT_EQ(entries->at(1).follows_global, std::nullopt);
  EXPECT_EQ(entries->at(1).overrides_json, std::nullopt);

  // COALESCE turns the missing setting of 'b' into 1, since this reader takes a plain integer
  // where the one above takes an optional.
  auto states = map_rows(
      "SELECT b.uuid, COALESCE(t.follows_global, 1), t.overrides_json FROM books b LEFT JOIN "
      "book_reader_themes t ON t.book_uuid = b.uuid ORDER BY b.uuid",
      book_theme_state_from_row);
  ASSERT_TRUE(states) << states.error().chain();
  EXPECT_FALSE(states->at(0).follows_global);
  EXPECT_TRUE(states->at(1).follows_global);
  EXPECT_EQ(states->at(1).overrides_json, std::nullopt);
  // Any integer other than 0 counts as true, not just 1.
  auto other = map_rows("SELECT 'x', 7, NULL", book_theme_state_from_row);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->at(0).follows_global);
}

TEST_F(FeatureRowMappingsTest, IndexActivityOfAJobWhoseBookIsGone) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('a', 'Alpha', 'a.epub')");
  // Job 'j2' names a book that is not in the books table.
  exec(
      "INSERT INTO book_index_jobs (uuid, book_uuid, app_directory, queued_at, updated_at) "
      "VALUES ('j1', 'a', '/app', 1, 1), ('j2', 'gone', '/app', 2, 2)");
  // The title follows the shared job columns, where the reader expects it. For 'j2' the inner
  // query finds no title, so COALESCE falls back to the book uuid and the required text is never
  // NULL.
  auto rows = map_rows(fmt::format("SELECT {}, COALESCE((SELECT title FROM books b WHERE "
                                   "b.uuid = j.book_uuid), j.book_uuid) FROM book_index_jobs j "
                                   "ORDER BY j.queued_at",
                                   kBookIndexJobColumns),
                       index_activity_entry_from_row);
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).job.uuid, "j1");
  EXPECT_EQ(rows->at(0).title, "Alpha");
  EXPECT_EQ(rows->at(1).job.book_uuid, "gone");
  EXPECT_EQ(rows->at(1).title, "gone");
}

TEST_F(FeatureRowMappingsTest, PlainRowsMapInSelectOrderAndFailOnTheFirstBadColumn) {
  auto evidence = map_rows(
      "SELECT 'highlight', NULL, 5, 1.5, 30.0 UNION ALL "
      "SELECT 'note', 'b', 4, 2, 7",
      active_profile_evidence_from_row);
  // An integer stored where a real is expected still reads as a real.
  ASSERT_TRUE(evidence) << evidence.error().chain();
  EXPECT_EQ(evidence->at(0), (ActiveProfileEvidence{"highlight", std::nullopt, 5, 1.5, 30.0}));
  EXPECT_EQ(evidence->at(1).book_uuid, "b");
  EXPECT_EQ(evidence->at(1).base_weight, 2.0);
  auto feed = map_rows("SELECT 'u', 'highlight', 9, 3", thought_feed_entry_from_row);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->at(0), (ThoughtFeedEntry{"u", "highlight", 9, 3}));
  // The NULL in the last column is accepted and becomes an empty optional.
  auto blocks = map_rows("SELECT 'bl', 'n', 'text', '{}', 2, 3, 4, NULL", note_block_from_row);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->at(0), (NoteBlock{"bl", "n", "text", "{}", 2, 3, 4, std::nullopt}));
  auto pairs = map_rows("SELECT 'bl', '{}'", block_payload_from_row);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->at(0), (BlockPayload{"bl", "{}"}));
  auto triples = map_rows("SELECT 'n', 'bl', '{}'", note_block_payload_from_row);
  ASSERT_TRUE(triples);
  EXPECT_EQ(triples->at(0), (NoteBlockPayload{"n", "bl", "{}"}));
  auto messages = map_rows("SELECT 't', 'm'", ask_book_message_ref_from_row);
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->at(0), (AskBookMessageRef{"t", "m"}));
  auto covers = map_rows("SELECT 'b', '{}'", default_cover_pending_import_from_row);
  ASSERT_TRUE(covers);
  EXPECT_EQ(covers->at(0), (DefaultCoverPendingImport{"b", "{}"}));
  auto keys = map_rows("SELECT 'folder', 'f'", manual_order_page_key_from_row);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->at(0), (ManualOrderPageKey{"folder", "f"}));
  auto slices = map_rows("SELECT 's', '2024-01-02'", folded_session_slice_from_row);
  ASSERT_TRUE(slices);
  EXPECT_EQ(slices->at(0), (FoldedSessionSlice{"s", "2024-01-02"}));

  // A NULL where text is required fails the query, even on a later row.
  auto bad = map_rows("SELECT 'u', 'k', 1, 1 UNION ALL SELECT 'v', NULL, 2, 2",
                      thought_feed_entry_from_row);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, kInvalidColumnTypeCode);
  // An optional column accepts NULL but not a value of the wrong type, so the text 'soon' fails
  // where NULL passed above.
  auto bad_block = map_rows("SELECT 'bl', 'n', 'text', '{}', 2, 3, 4, 'soon'", note_block_from_row);
  EXPECT_FALSE(bad_block);
}

}  // namespace
}  // namespace bq::db
