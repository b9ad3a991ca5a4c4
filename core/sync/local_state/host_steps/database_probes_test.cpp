/*
 * Checks the probes against a real schema by inserting rows with raw SQL and comparing the
 * answers. The cases concentrate on the edges where a probe could be misread: composite keys that
 * merely contain the uuid, rows that are missing rather than false, attempt counts at the limit
 * and a wrong number of bound values. Several tests move the same rows from an open to a finished
 * status and ask again, so later expectations depend on the statements before them.
 */
#include "core/sync/local_state/host_steps/database_probes.h"

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class DatabaseProbesTest : public test_support::LocalStateTest {
 protected:
  // The insert leaves out book_uuid, so a match can only come through entity_uuid.
  void queue_row(std::string_view uuid, std::string_view entity, std::string_view status) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, "
        "status, created_at, updated_at) VALUES ('{}', 'highlight', '{}', 'upsert', 'push', '{}', "
        "1, 1)",
        uuid, entity, status));
  }
  // A failed probe is reported with its message and then read as false, so the test goes on
  // without dereferencing an error.
  bool queue_work(std::string_view book) {
    auto answer = book_has_open_queue_work(conn_, book);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer.value_or(false);
  }
};

// The three open cases put the book first, last and in the middle of the key. "BB:h1" guards
// against a plain substring search, which would find "B" in it.
TEST_F(DatabaseProbesTest, QueueWorkMatchesEitherPartOfACompositeKeyUntilDone) {
  struct Case {
    const char* name;
    std::string entity;
    std::string status;
    bool open;
  };
  const Case cases[] = {
      {"book then record", "B:h1", "queued", true},
      {"record then book", "h1:B", "running", true},
      {"middle part", "x:B:y", "failed", true},
      {"done", "B:h1", "done", false},
      {"a longer uuid that contains the book", "BB:h1", "queued", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the table leaves one row per case, so an earlier open row cannot answer for a later
    // one, and "q1" can be used again.
    exec("DELETE FROM cloud_sync_queue");
    queue_row("q1", c.entity, c.status);
    EXPECT_EQ(queue_work("B"), c.open);
  }
}

// The row names the book only as its parent and has no book_uuid, so the first true answer comes
// from the parent columns.
TEST_F(DatabaseProbesTest, DeferredRecordsOfTheBookAsParentCount) {
  EXPECT_FALSE(*book_has_deferred_records(conn_, "B"));
  exec(
      "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
      "parent_entity_type, parent_entity_uuid, remote_version, payload_json, created_at, "
      "updated_at, attempt_count) VALUES ('d1', 'book', 'highlight', 'h1', 'book', 'B', 1, '{}', "
      "1, 1, 99)");
  EXPECT_TRUE(*book_has_deferred_records(conn_, "B"));
  // "h" is a substring of "h1" but not a whole part of the key, so it must not match.
  EXPECT_FALSE(*book_has_deferred_records(conn_, "h"));
  EXPECT_TRUE(*book_has_deferred_records(conn_, "h1"));
}

// Each probe is asked twice, first with its row in an open status and then after that row has
// moved to a finished one.
TEST_F(DatabaseProbesTest, PositionsSlicesFilesAndCoverTransfersAnswerByStatus) {
  // Lets the rows below refer to a book and a session that this test does not insert.
  exec("PRAGMA foreign_keys = OFF");
  exec(
      "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, updated_at, "
      "sync_status) VALUES ('B', 'D', 1, 1, 'pending')");
  exec(
      "INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, "
      "local_date, started_at, updated_at, sync_status) VALUES ('s1', 'x', 'B', 'D', "
      "'2026-01-01', 1, 1, 'pending')");
  exec(
      "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, sha256, size_bytes, status, "
      "updated_at) VALUES ('f1', 'B', '/x', 'h', 3, 'pending', 7)");
  // With book_uuid NULL, the book is found only through the first part of "B:h1".
  exec(
      "INSERT INTO cloud_sync_entity_states (uuid, entity_type, entity_uuid, book_uuid, "
      "direction, status, created_at, updated_at) VALUES ('e1', 'highlight', 'B:h1', NULL, 'push', "
      "'pending', 1, 1)");
  exec(
      "INSERT INTO cloud_sync_intents (id, account_key, reason, status, coalesce_key, "
      "earliest_at, created_at, updated_at) VALUES ('i1', 'webdav:a', 'cover_transfer', "
      "'running', 'cover', 0, 0, 0)");
  EXPECT_EQ(reading_position_synced(conn_, "B:D"), false);
  EXPECT_EQ(reading_session_slice_pending(conn_, "s1"), true);
  EXPECT_EQ(book_has_unuploaded_files(conn_, "B"), true);
  EXPECT_EQ(book_has_unsynced_entity_state(conn_, "B"), true);
  EXPECT_EQ(cover_transfer_intent_open(conn_, "webdav:a"), true);
  // Same table contents but another account, which shows that the intent is not shared between
  // accounts.
  EXPECT_EQ(cover_transfer_intent_open(conn_, "webdav:b"), false);

  // From here the answers must flip; the updates have no WHERE because each table holds only the
  // row inserted above.
  exec("UPDATE book_reading_positions SET sync_status = 'synced'");
  exec("UPDATE book_reading_session_slices SET sync_status = 'synced'");
  exec("UPDATE cloud_book_files SET status = 'uploaded'");
  exec("UPDATE cloud_sync_entity_states SET status = 'synced'");
  exec("UPDATE cloud_sync_intents SET status = 'completed'");
  EXPECT_EQ(reading_position_synced(conn_, "B:D"), true);
  // Device "E" has no position, and the EXISTS query answers false instead of failing.
  EXPECT_EQ(reading_position_synced(conn_, "B:E"), false);
  EXPECT_EQ(reading_session_slice_pending(conn_, "s1"), false);
  EXPECT_EQ(book_has_unuploaded_files(conn_, "B"), false);
  EXPECT_EQ(book_has_unsynced_entity_state(conn_, "B"), false);
  EXPECT_EQ(cover_transfer_intent_open(conn_, "webdav:a"), false);
  // The slice probe selects from the row directly, so an unknown uuid is an error and not false.
  auto missing = reading_session_slice_pending(conn_, "s2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, db::kQueryReturnedNoRowsCode);
}

// The pinned flag is read in three states: no book, a new book whose flag defaults to false, and a
// pinned one.
TEST_F(DatabaseProbesTest, ReadsWithoutARowFailWithTheNoRowError) {
  auto pinned = book_is_pinned(conn_, "missing");
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().code, db::kQueryReturnedNoRowsCode);
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'T')");
  EXPECT_EQ(book_is_pinned(conn_, "b1"), false);
  exec("UPDATE books SET is_pinned = 1 WHERE uuid = 'b1'");
  EXPECT_EQ(book_is_pinned(conn_, "b1"), true);

  auto setting = read_setting_value(conn_, "no.such.key");
  ASSERT_FALSE(setting);
  EXPECT_EQ(setting.error().code, db::kQueryReturnedNoRowsCode);
  // Aggregates return a row even over an empty table, so these two give 0 where the reads above
  // fail.
  EXPECT_EQ(*count_live_book_tags(conn_), 0);
  EXPECT_EQ(*latest_book_tag_update(conn_), 0);
}

TEST_F(DatabaseProbesTest, FontHashInUseIgnoresTheFontItselfAndDeletedFonts) {
  // deleted_at is inserted without quotes, so "NULL" becomes an SQL NULL and "5" a number.
  const auto font = [&](std::string_view uuid, std::string_view deleted_at) {
    exec(fmt::format(
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, created_at, updated_at, deleted_at) VALUES "
        "('{}', 'a.ttf', 'a.ttf', 'A', 'ttf', 1, 'h', 1, 1, {})",
        uuid, deleted_at));
  };
  font("f1", "NULL");
  font("f2", "5");
  // Asked on behalf of f1, nothing is left: f1 is excluded by its uuid and f2 by its deleted_at.
  // Asked on behalf of f2 further down, the live f1 is found.
  auto alone = font_sha256_in_use(conn_, "h", "f1");
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().code, db::kQueryReturnedNoRowsCode);
  EXPECT_TRUE(font_sha256_in_use(conn_, "h", "f2"));
}

// With a limit of 3, t1 has used up its attempts and is the one exhausted block. t2 still has an
// attempt left and t3 is stale, which makes two open blocks, and the finished t4 is in neither
// count.
TEST_F(DatabaseProbesTest, ABlockFailedAtTheAttemptLimitIsExhaustedNotOpen) {
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'T')");
  int index = 0;
  // Each call takes the next block_index, so the rows occupy different places in the same section.
  const auto block = [&](std::string_view uuid, std::string_view status, int attempts) {
    exec(fmt::format(
        "INSERT INTO book_translation_blocks (uuid, book_uuid, source_revision, target_locale, "
        "section_index, block_index, source_text_hash, source_text, status, attempt_count, "
        "created_at, updated_at) VALUES ('{}', 'b1', 'r1', 'de', 0, {}, 'x', 'x', '{}', {}, 1, 1)",
        uuid, index++, status, attempts));
  };
  block("t1", "failed", 3);
  block("t2", "failed", 2);
  block("t3", "stale", 0);
  block("t4", "done", 0);
  EXPECT_EQ(*count_exhausted_translation_blocks(conn_, "b1", "r1", "de", 3), 1);
  EXPECT_EQ(*count_open_translation_blocks(conn_, "b1", "r1", "de", 3), 2);
  // Another source revision has no blocks, so the count is 0 and not an error.
  EXPECT_EQ(*count_open_translation_blocks(conn_, "b1", "r2", "de", 3), 0);
}

TEST_F(DatabaseProbesTest, ACallersStatementMustTakeExactlyItsValues) {
  exec(
      "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, sha256, size_bytes, status, "
      "updated_at) VALUES ('f1', 'b1', '/x', 'h', 3, 'pending', 7)");
  // Lists all twelve columns explicitly, since the row reader needs that set and not just the ones
  // checked here.
  constexpr std::string_view kSelect =
      "SELECT uuid, book_uuid, local_path, file_id, cloud_path, sha256, size_bytes, mime, "
      "status, last_error, uploaded_at, updated_at FROM cloud_book_files WHERE book_uuid = ?1";
  auto row = query_cloud_book_file(conn_, kSelect, {std::string("b1")});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->uuid, "f1");
  EXPECT_EQ(row->updated_at, 7);

  // Two values for a statement with one placeholder must fail before the query runs, although the
  // first value alone would find a row.
  auto too_many = query_cloud_book_file(conn_, kSelect, {std::string("b1"), int64_t{2}});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().code, "invalid_parameter_count");
  auto none = query_cloud_book_file(conn_, kSelect, {std::string("b2")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, db::kQueryReturnedNoRowsCode);

  EXPECT_EQ(*delete_local_book_group_rule(conn_, "author", "nobody"), 0);
  EXPECT_EQ(*insert_data_migration_marker(conn_, "repair-1", 10), 1);
  // The second marker with the same key fails instead of overwriting the first or reporting 0
  // rows.
  EXPECT_FALSE(insert_data_migration_marker(conn_, "repair-1", 11));
}

}  // namespace
}  // namespace bq::sync::local_state
