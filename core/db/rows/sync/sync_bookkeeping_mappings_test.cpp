/*
 * Checks how rows of the sync bookkeeping queries become records, along with two helpers: the MIME
 * type taken from a path and the JSON form of a reading position. Most mapping tests select bare
 * literals, so the column order of each SELECT is what is under test and no table has to be
 * filled. One test inserts rows and steps a real join instead, because its mapping starts partway
 * along the row. Failure cases put a NULL or a value of the wrong type in one column and expect an
 * error, matched by column index in two of them.
 */
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

// Supplies the connection used by the database tests; the cases that need no database use plain
// TEST.
class SyncBookkeepingMappingsTest : public test_support::LibraryTest {};

TEST(BookFileMimeType, ExtensionOfTheLastComponent) {
  // Matching ignores case, and only the last path component counts: "dir/book.epub/" still ends in
  // book.epub once the slash is dropped, while "dir.epub/book" has no extension. A name that is
  // only ".epub", a bare trailing dot, unknown extensions and bytes that are not UTF-8 all fall
  // back to the octet-stream type. With several dots the last one decides, so "x.tar.pdf" is a
  // PDF.
  const std::pair<const char*, const char*> cases[] = {
      {"books/A.EPUB", "application/epub+zip"},
      {"notes/x.MarkDown", "text/markdown"},
      {"a/b.md", "text/markdown"},
      {"k/c.AZW3", "application/vnd.amazon.ebook"},
      {"c.azw", "application/vnd.amazon.ebook"},
      {"c.kf8", "application/vnd.amazon.ebook"},
      {"c.fb2", "application/x-fictionbook+xml"},
      {"c.cbz", "application/vnd.comicbook+zip"},
      {"c.txt", "text/plain"},
      {"c.pdf", "application/pdf"},
      {"c.mobi", "application/x-mobipocket-ebook"},
      {"dir/book.epub/", "application/epub+zip"},
      {"dir.epub/book", "application/octet-stream"},
      {"dir/.epub", "application/octet-stream"},
      {"dir/noext", "application/octet-stream"},
      {"dir/ends.", "application/octet-stream"},
      {"dir/..", "application/octet-stream"},
      {"dir/a.docx", "application/octet-stream"},
      {"dir/a.\xff\xfe", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"x.tar.pdf", "application/pdf"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(book_file_mime_type(path), mime) << path;
}

// Two devices hold a position in the same book, but only d1 is given an ordinal, so one query
// covers both the found and the missing lookup.
TEST_F(SyncBookkeepingMappingsTest, RecentReadingLooksUpTheOrdinalOfThePositionsDevice) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('b1', 'Book', 'b1.epub')");
  exec(
      "INSERT INTO cloud_devices (device_uuid, device_name, platform, model, created_at, "
      "updated_at, last_seen_at) VALUES ('d1', 'Pad', 'ios', 'iPad13,1', 1, 1, 1), "
      "('d2', 'Pad', 'ios', 'iPhone', 1, 1, 1)");
  exec(
      "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
      "last_percentage, updated_at, sync_status) VALUES ('b1', 'd1', 50, 'cfi', 0.5, 60, "
      "'synced'), ('b1', 'd2', 40, NULL, NULL, 45, 'pending')");
  // The book columns come first and the sixteen position columns follow. The alias marks where the
  // second group starts, and the closing NULL fills the slot of the device kind setting. Ordering
  // by device uuid makes d1 row 0 and d2 row 1, which the checks below rely on.
  const std::string sql = fmt::format(
      "SELECT {}, p.book_uuid AS position_book_uuid, p.device_uuid, d.device_name, d.platform, "
      "d.model, p.last_read_at, p.last_cfi, p.last_href, p.last_chapter_label, "
      "p.last_percentage, p.updated_at, p.deleted_at, p.sync_status, p.last_synced_at, "
      "p.last_sync_error, NULL FROM books b LEFT JOIN text_epub_revisions r ON r.book_uuid = "
      "b.uuid LEFT JOIN book_stats s ON s.book_uuid = b.uuid JOIN book_reading_positions p ON "
      "p.book_uuid = b.uuid LEFT JOIN cloud_devices d ON d.device_uuid = p.device_uuid ORDER BY "
      "p.device_uuid",
      kBookColumns);
  auto stmt = conn_.prepare(sql);
  ASSERT_TRUE(stmt) << stmt.error().chain();
  // The start is searched by name, then pinned to 36, so a change in the number of book columns
  // fails here and not in a confusing way inside the mapping. Staying at -1 would fail the same
  // check.
  int first = -1;
  for (int i = 0; i < stmt->column_count(); ++i) {
    if (stmt->column_name(i) == "position_book_uuid") first = i;
  }
  ASSERT_EQ(first, 36);
  const std::map<std::string, int32_t> ordinals = {{"d1", 2}};
  std::vector<RecentDeviceReading> rows;
  // A failed step and the end of the rows are different results: the first has no value, the
  // second holds false. Each row is mapped before the next step because the statement exposes only
  // its current row.
  while (true) {
    auto more = stmt->step();
    ASSERT_TRUE(more) << more.error().chain();
    if (!*more) break;
    auto row = recent_device_reading_from_row(*stmt, first, ordinals);
    ASSERT_TRUE(row) << row.error().chain();
    rows.push_back(std::move(*row));
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].book.uuid, "b1");
  EXPECT_EQ(rows[0].position.device_name_ordinal, 2u);
  EXPECT_EQ(rows[0].position.last_cfi, "cfi");
  EXPECT_EQ(rows[0].position.last_percentage, 0.5);
  // No setting was selected, so the kind has to come from the device's own columns.
  EXPECT_TRUE(rows[0].position.device_kind.has_value());
  EXPECT_EQ(rows[1].book.title, "Book");
  EXPECT_EQ(rows[1].position.device_uuid, "d2");
  // A device missing from the map leaves the ordinal absent; it does not fail the row.
  EXPECT_EQ(rows[1].position.device_name_ordinal, std::nullopt);
  EXPECT_EQ(rows[1].position.sync_status, "pending");
}

TEST_F(SyncBookkeepingMappingsTest, PositionKindComesFromTheSettingOrIsAbsentWithoutADevice) {
  // The placeholders are, in order, device name, platform, model and, as the last column, the kind
  // setting. The text is joined at run time, which is why fmt::runtime wraps it.
  const char* columns =
      "'b', 'd', {}, {}, {}, 1, NULL, NULL, NULL, NULL, 2, NULL, 'synced', "
      "NULL, NULL, {}";
  // A name alone is enough for the device to count as present, and the setting is trimmed and
  // lowercased: ' EINK ' gives "eink".
  auto stored = map_rows(fmt::format(fmt::runtime(std::string("SELECT ") + columns), "'Kindle'",
                                     "NULL", "NULL", "' EINK '"),
                         [](const Statement& r) { return reading_position_from_row(r); });
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_EQ(stored->at(0).device_kind, "eink");
  // With name, platform and model all NULL the setting is ignored, even though 'eink' is a valid
  // kind.
  auto none = map_rows(
      fmt::format(fmt::runtime(std::string("SELECT ") + columns), "NULL", "NULL", "NULL", "'eink'"),
      [](const Statement& r) { return reading_position_from_row(r); });
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_EQ(none->at(0).device_kind, std::nullopt);
  EXPECT_EQ(none->at(0).device_name_ordinal, std::nullopt);
}

TEST_F(SyncBookkeepingMappingsTest, DeferredRecordsReadOnlyTheirFourColumns) {
  // Only indexes 0, 1, 2 and 8 are read. The other columns hold a blob, a real, NULLs and stray
  // text to show that their types do not matter.
  auto rows = map_rows(
      "SELECT 'u', 'notes', 'note', X'00', 3.5, NULL, NULL, 'not a number', '{\"a\":1}', 'x', "
      "NULL, 7",
      deferred_remote_record_from_row);
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(rows->at(0), (DeferredRemoteRecord{"u", "notes", "note", "{\"a\":1}"}));
  // Index 8 is the JSON text, so a NULL there fails the row.
  auto bad = map_rows("SELECT 'u', 'notes', 'note', 1, 2, 3, 4, 5, NULL, 6, 7, 8",
                      deferred_remote_record_from_row);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("index: 8"), std::string::npos) << bad.error().message;
}

TEST_F(SyncBookkeepingMappingsTest, BookFileCandidateReportsThePathColumnFirst) {
  auto ok = map_rows("SELECT 'u', 'T', 'lib/u.Epub'", book_file_candidate_from_row);
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->at(0), (BookFileCandidate{"u", "T", "lib/u.Epub", "application/epub+zip"}));
  // Both the uuid (index 0) and the path (index 2) are bad here. The error names index 2, which
  // shows the path is read before the uuid.
  auto bad = map_rows("SELECT NULL, 'T', 7", book_file_candidate_from_row);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("index: 2"), std::string::npos) << bad.error().message;
}

TEST_F(SyncBookkeepingMappingsTest, IntentListsThatAreNotTextArraysBecomeEmpty) {
  // The second row has text that is not JSON and an array holding a number; each gives an empty
  // list while the rest of the row still maps.
  auto rows = map_rows(
      "SELECT 'i1', 'acc', '[\"books\",\"notes\"]', '[\"book:b\"]', 5, 1, 'ck', 'edit', '{}', "
      "'pending', NULL, 1, 2 UNION ALL SELECT 'i2', 'acc', 'not json', '[1]', 5, 0, 'ck', 'r', "
      "'{}', 'running', 'run', 1, 2",
      sync_intent_from_row);
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(rows->at(0).scopes, (std::vector<std::string>{"books", "notes"}));
  EXPECT_EQ(rows->at(0).entity_keys, (std::vector<std::string>{"book:b"}));
  EXPECT_TRUE(rows->at(0).requires_scan);
  EXPECT_TRUE(rows->at(1).scopes.empty());
  EXPECT_TRUE(rows->at(1).entity_keys.empty());
  EXPECT_EQ(rows->at(1).run_id, "run");
  // Both lists are valid here, so the failure comes from 'yes' in the column that must hold the
  // scan flag as an integer.
  auto bad = map_rows("SELECT 'i', 'a', '[]', '[]', 5, 'yes', 'c', 'r', '{}', 's', NULL, 1, 2",
                      sync_intent_from_row);
  EXPECT_FALSE(bad);
}

TEST_F(SyncBookkeepingMappingsTest, PlainRowsMapInSelectOrder) {
  auto files = map_rows(
      "SELECT 'f', 'b', 'p', NULL, 'c', 'h', 10, 'application/pdf', 'pending', NULL, NULL, 3",
      read_cloud_book_file_row);
  ASSERT_TRUE(files) << files.error().chain();
  EXPECT_EQ(files->at(0).cloud_path, "c");
  EXPECT_EQ(files->at(0).size_bytes, 10);
  // The lock time 9 is at index 10 and the error text at index 11, so a shift by one column would
  // put a value of another type in each.
  auto queue = map_rows(
      "SELECT 'q', 'note', 'n', NULL, 'upsert', 'upload', 'queued', 1, 0, NULL, 9, 'e', '{}', "
      "1, 2",
      queue_item_from_row);
  ASSERT_TRUE(queue) << queue.error().chain();
  EXPECT_EQ(queue->at(0).locked_at, 9);
  EXPECT_EQ(queue->at(0).last_error, "e");
  // The lock time 4 sits between two NULLs, so reading a neighbouring column would give no value.
  auto buffer = map_rows("SELECT 'u', 'b', 'queued', 5, 1, NULL, 4, NULL, '{}', 1, 2, NULL",
                         cloud_book_buffer_from_row);
  ASSERT_TRUE(buffer) << buffer.error().chain();
  EXPECT_EQ(buffer->at(0).locked_at, 4);
  EXPECT_EQ(buffer->at(0).book_json, "{}");
  auto buffer_files = map_rows("SELECT 'u', 'b', 'h', 'ready', 'st', NULL, '{}', NULL, 8",
                               cloud_book_buffer_file_from_row);
  ASSERT_TRUE(buffer_files) << buffer_files.error().chain();
  EXPECT_EQ(buffer_files->at(0).staging_path, "st");
  auto uploads = map_rows("SELECT 'u', 'b', 'submitted', 2, NULL, 7, 'err', 1, 3, 4, NULL",
                          book_upload_status_from_row);
  ASSERT_TRUE(uploads) << uploads.error().chain();
  EXPECT_EQ(uploads->at(0).next_attempt_at, 7);
  EXPECT_EQ(uploads->at(0).queue_position, 3);
  auto downloads = map_rows("SELECT 'u', 'b', 'failed', 3, 2, NULL, NULL, 'e', 4, NULL",
                            book_download_status_from_row);
  ASSERT_TRUE(downloads) << downloads.error().chain();
  EXPECT_EQ(downloads->at(0).priority, 3);
  auto local = map_rows("SELECT 'book', 'b', 'b', NULL UNION ALL SELECT 'tag', 't', 'Tag', 'A'",
                        local_only_entry_from_row);
  ASSERT_TRUE(local) << local.error().chain();
  EXPECT_EQ(local->at(0), (LocalOnlyEntry{"book", "b", "b", std::nullopt}));
  EXPECT_EQ(local->at(1).author, "A");
  auto obligations = map_rows("SELECT 'b', 0", book_obligation_candidate_from_row);
  ASSERT_TRUE(obligations) << obligations.error().chain();
  EXPECT_FALSE(obligations->at(0).has_active_scan_intent);
  // Selects from the real table, which has no running intents here: the query must prepare, and no
  // rows gives an empty list, not an error.
  auto stale = map_rows(
      "SELECT id, coalesce_key FROM cloud_sync_intents WHERE status = 'running' ORDER BY id",
      stale_running_intent_from_row);
  ASSERT_TRUE(stale) << stale.error().chain();
  EXPECT_TRUE(stale->empty());
  auto dupes = map_rows("SELECT 'note', 'n'", duplicated_queue_entity_from_row);
  ASSERT_TRUE(dupes);
  EXPECT_EQ(dupes->at(0), (DuplicatedQueueEntity{"note", "n"}));
  // The two snapshots differ, '{}' and '[]', so swapping them would be noticed.
  auto conflicts = map_rows("SELECT 'c', '{}', '[]'", open_content_conflict_from_row);
  ASSERT_TRUE(conflicts);
  EXPECT_EQ(conflicts->at(0).remote_snapshot_json, "[]");
  auto positions = map_rows("SELECT 'b', 'd', 'synced'", device_position_status_from_row);
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->at(0).sync_status, "synced");
}

TEST(BookReadingPositionJson, WritesNullsForAbsentMembersInOrder) {
  BookReadingPosition p;
  p.book_uuid = "b";
  p.device_uuid = "d";
  p.device_name_ordinal = 2;
  p.last_read_at = 3;
  p.updated_at = 4;
  p.sync_status = "synced";
  // The whole text is compared, so both the member order and the explicit nulls are fixed: leaving
  // out an absent member would fail.
  EXPECT_EQ(json::write(p),
            "{\"device_name_ordinal\":2,\"book_uuid\":\"b\",\"device_uuid\":\"d\","
            "\"device_name\":null,\"device_kind\":null,\"last_read_at\":3,\"last_cfi\":null,"
            "\"last_href\":null,\"last_chapter_label\":null,\"last_percentage\":null,"
            "\"updated_at\":4,\"deleted_at\":null,\"sync_status\":\"synced\","
            "\"last_synced_at\":null,\"last_sync_error\":null}");
}

}  // namespace
}  // namespace bq::db
