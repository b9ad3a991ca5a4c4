/*
 * Runs the entity row readers over literal SELECTs and checks the values they convert, default or
 * refuse. JSON and payload texts are bound as parameters, so their quotes need no SQL escaping,
 * while short SQL literals are pasted into the query. Readers that take a device id are wrapped in
 * a lambda that passes "dev" when they go through map_rows.
 */
#include "core/db/rows/sync/sync_entity_mappings.h"

#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

class SyncEntityMappingsTest : public test_support::LibraryTest {};

TEST_F(SyncEntityMappingsTest, AccountRowsAreTrimmedAndDefaulted) {
  // Blank and NULL both count as missing: '   ' becomes the "default" account, and a NULL or ' '
  // username becomes "Reader". The avatar is kept as stored, spaces included.
  auto rows = map_rows(
      "SELECT '   ', NULL, ' pic ', 1, NULL UNION ALL SELECT ' acc ', '  Ann  ', NULL, 2, 3 "
      "UNION ALL SELECT 'x', ' ', NULL, 3, NULL",
      user_account_entry_from_row);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].account_uuid, "default");
  EXPECT_EQ((*rows)[0].username, "Reader");
  EXPECT_EQ((*rows)[0].avatar, " pic ");
  EXPECT_EQ((*rows)[1].account_uuid, "acc");
  EXPECT_EQ((*rows)[1].username, "Ann");
  EXPECT_EQ((*rows)[1].deleted_at, 3);
  EXPECT_EQ((*rows)[2].username, "Reader");
}

TEST_F(SyncEntityMappingsTest, ConversionRulesFailTheWholeQuery) {
  struct Case {
    const char* sql;
    bool ok;
  };
  // profile_key, summary_json, updated_at, model, input_hash, deleted_at.
  const Case cases[] = {
      {"SELECT 'k', '{}', 1, 'm', 'h', NULL", true},
      {"SELECT 'k', '{}', 1, NULL, 'h', NULL", false},   // NULL in a text column
      {"SELECT 'k', '{}', 1.5, 'm', 'h', NULL", false},  // REAL for an integer
      {"SELECT 'k', '{}', '1', 'm', 'h', NULL", false},  // TEXT for an integer
      {"SELECT 'k', X'00', 1, 'm', 'h', NULL", false},   // BLOB for a text
      {"SELECT 'k', '{}', 1, 'm', 'h', 'x'", false},     // TEXT for an optional integer
      {"SELECT 'k', '{}', 1, 'm', 'h', NULL UNION ALL SELECT 'k2', '{}', 1, NULL, 'h', NULL",
       false},
  };
  for (const Case& c : cases) {
    auto rows = map_rows(c.sql, user_ai_profile_entry_from_row);
    EXPECT_EQ(rows.has_value(), c.ok) << c.sql;
    // NULL and a wrong storage class share one error code, so callers cannot tell them apart by
    // code.
    if (!rows) EXPECT_EQ(rows.error().code, kInvalidColumnTypeCode) << c.sql;
  }
  // The alias gives the literal a column name, which the error text must then mention.
  auto named =
      map_rows("SELECT 'k', '{}', 1, NULL AS model, 'h', NULL", user_ai_profile_entry_from_row);
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().display().find("model"), std::string::npos);

  // The optional real accepts INTEGER and REAL.
  auto position =
      map_rows("SELECT 'b', 'd', NULL, NULL, NULL, 1, 5, NULL", reading_position_entry_from_row);
  ASSERT_TRUE(position);
  EXPECT_EQ((*position)[0].last_percentage, 1.0);
  EXPECT_EQ((*position)[0].device_uuid, "d");
}

TEST_F(SyncEntityMappingsTest, FontNamesNeverFailTheRow) {
  // White space around the array is accepted, but other trailing text, an object, a mixed array or
  // an empty text each give no names.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"[\"A\",\"B\"]  \n", {"A", "B"}},
      {" [] ", {}},
      {"[\"A\"] x", {}},
      {"{\"a\":1}", {}},
      {"[\"A\",1]", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& [json, names] : cases) {
    auto stmt =
        conn_.prepare("SELECT 'f', 'a.ttf', 'A', 'ttf', 10, 1, ?1, 'sha', NULL, '/p', 2, NULL");
    ASSERT_TRUE(stmt);
    stmt->bind(1, std::string_view(json));
    ASSERT_TRUE(*stmt->step());
    auto font = user_font_entry_from_row(*stmt);
    ASSERT_TRUE(font) << json;
    EXPECT_EQ(font->post_script_names, names) << json;
    // Checks a column after the name list, so a bad list must not disturb the columns read after
    // it.
    EXPECT_EQ(font->cloud_path, "/p");
  }
}

TEST_F(SyncEntityMappingsTest, TtsProgressCopiesBookUuidAndRangesTheSection) {
  // The bounds of an unsigned 32-bit value: 4294967295 is the largest that fits, and one more is
  // absent rather than wrapped to 0. The values are strings because they are pasted into the SQL,
  // where "NULL" becomes a real NULL.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"-1", std::nullopt},   {"4294967296", std::nullopt}, {"4294967295", 4294967295u}, {"0", 0u},
      {"NULL", std::nullopt},
  };
  for (const auto& [section, expected] : cases) {
    auto rows =
        map_rows(std::string("SELECT 'book', ") + section + ", 'loc', NULL, NULL, 7, NULL",
                 [](const Statement& row) { return book_tts_progress_entry_from_row(row, "dev"); });
    ASSERT_TRUE(rows) << section;
    EXPECT_EQ((*rows)[0].uuid, "book");
    EXPECT_EQ((*rows)[0].section_index, expected) << section;
    EXPECT_EQ((*rows)[0].device_id, "dev");
  }
}

TEST_F(SyncEntityMappingsTest, NoteBlockTakesTheExcerptBook) {
  struct Case {
    const char* block_type;
    const char* payload;
    const char* note_book;  // SQL literal
    std::optional<std::string> expected;
  };
  // In order: the excerpt's book wins over the note's, with "  b  1 " collapsed to "b 1"; it also
  // fills in when the note has none; a blank uuid and a broken payload both keep the note's book;
  // and a block of another type is not searched at all, even though its payload names a book.
  const Case cases[] = {
      {"book_excerpt",
       R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked","book_uuid":"  b  1 "},"excerpt_text":"x"})",
       "'other'", "b 1"},
      {"book_excerpt",
       R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked","book_uuid":"b1"},"excerpt_text":"x"})",
       "NULL", "b1"},
      {"book_excerpt",
       R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked","book_uuid":"   "},"excerpt_text":"x"})",
       "'note-book'", "note-book"},
      {"book_excerpt", "{not json", "'note-book'", "note-book"},
      {"text", R"({"book_ref":{"book_uuid":"b1"}})", "NULL", std::nullopt},
  };
  for (const Case& c : cases) {
    // The note's book is an SQL literal with its own quotes, so the NULL cases stay NULL and do
    // not become text.
    auto stmt = conn_.prepare(std::string("SELECT 'blk', 'note', ") + c.note_book +
                              ", ?1, ?2, 3, 1, 2, NULL");
    ASSERT_TRUE(stmt);
    stmt->bind_all(std::string_view(c.block_type), std::string_view(c.payload));
    ASSERT_TRUE(*stmt->step());
    auto block = note_block_entry_from_row(*stmt, "dev");
    ASSERT_TRUE(block) << c.payload;
    EXPECT_EQ(block->related_book_uuid, c.expected) << c.payload;
    // Collapsing applies only to the extracted uuid; the payload keeps its original spaces.
    EXPECT_EQ(block->payload_json, c.payload);
  }
}

TEST_F(SyncEntityMappingsTest, ThreadAndMessageRowsFromTheirQueries) {
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'B')");
  // A thread may have no book: the NULL in the second column maps to an absent value.
  auto thread =
      map_rows("SELECT 't', NULL, '', NULL, NULL, '{}', 1, 2, NULL",
               [](const Statement& row) { return ask_book_thread_entry_from_row(row, "dev"); });
  ASSERT_TRUE(thread);
  EXPECT_EQ((*thread)[0].related_book_uuid, std::nullopt);
  // The run of generation columns mixes numbers and NULLs, so the checks pick the finish time 2,
  // right after the start time 1, and the revision 4, right after two NULLs, to catch a shifted
  // column.
  auto message = map_rows(
      "SELECT 'm', 't', 'b1', 'user', 'hi', '{}', 'g', 'done', NULL, 1, 2, NULL, NULL, 4, 0, 1, "
      "2, NULL",
      [](const Statement& row) { return ask_book_message_entry_from_row(row, "dev"); });
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ((*message)[0].generation_output_revision, 4);
  EXPECT_EQ((*message)[0].generation_finished_at, 2);
  EXPECT_EQ((*message)[0].device_id, "dev");

  // This row has NULL in columns 1, 2, 4 and 7, and not all of them are allowed: the read fails
  // with the column type code.
  auto note = map_rows("SELECT 'n', NULL, NULL, 'note', NULL, 1, 2, NULL",
                       [](const Statement& row) { return note_entry_from_row(row, "dev"); });
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().code, kInvalidColumnTypeCode);
}

}  // namespace
}  // namespace bq::db
