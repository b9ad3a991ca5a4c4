/*
 * Runs the reset, requeue, restart and counting functions against a test database and checks what
 * is left in its tables. The fixture seeds the same books, devices and reading positions before
 * each test. A test then adds its own rows with raw SQL, calls the function and reads the outcome
 * back, mostly as one sorted, joined string, so that a missing, extra or changed row shows up in a
 * single comparison. Since the expected strings and counts include the seeded rows, a change to
 * the seed shifts results in several tests.
 */
#include "core/sync/local_state/bookkeeping_reset.h"

#include <gmock/gmock.h>

#include "core/domain/settings_registry.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::local_state {
namespace {

// Shared starting point: two synchronised books, one local-only book, two devices, and a reading
// position of device d in b1 and in the local book. The helpers write values that a reset has to
// change, so an untouched row can't pass for a reset one.
class BookkeepingResetTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    // b2 goes in before b1 but has the later updated_at (20 against 10), so a result that lists b1
    // first can't come from insertion order. The local book gets a position too, which lets the
    // tests tell local-only rows from synchronised ones.
    exec(
        "INSERT INTO books(uuid, title, updated_at) VALUES ('b2', 'Two', 20), ('b1', 'One', 10), "
        "('local', 'L', 5);"
        "INSERT INTO local_only_books VALUES ('local');"
        "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, "
        "last_seen_at) VALUES ('d', 'Desk', 1, 1, 1), ('e', 'Pad', 1, 1, 1);"
        "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at) "
        "VALUES ('b1', 'd', 1, 1), ('local', 'd', 1, 1);");
  }
  // The key is pasted into the SQL text, so it must not contain a single quote. The value is the
  // same for every key because the tests that use this look at which keys survive.
  void state(std::string_view key) {
    exec(fmt::format("INSERT INTO cloud_sync_state(key, value) VALUES ('{}', 'v')", key));
  }
  // The inner query sorts before group_concat joins, which keeps the expected string stable. Over
  // an empty table group_concat yields NULL, and that comes back here as an empty string.
  std::string state_keys() {
    return text(
               "SELECT group_concat(key, ' ') FROM (SELECT key FROM cloud_sync_state ORDER BY "
               "key)")
        .value_or("");
  }
  // deleted_at and cloud_path are pasted in as SQL literals, so callers pass NULL, 5 or 'p/live'
  // with its own quotes, while uuid and file_status are quoted by the statement. Every font starts
  // as synced with 3 attempts, so both a new status and a cleared counter can be seen.
  void font(std::string_view uuid, std::string_view deleted_at, std::string_view file_status,
            std::string_view cloud_path) {
    exec(fmt::format(
        "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, cloud_path, created_at, updated_at, deleted_at, "
        "file_sync_status, sync_status, sync_attempt_count) VALUES ('{0}', 'f', 'f', 'F', 'ttf', "
        "1, '{0}', {1}, 1, 1, {2}, '{3}', 'synced', 3)",
        uuid, cloud_path, deleted_at, file_status));
  }
};

// Four of the eight state keys must survive. The queue and the log must end up empty, and of the
// positions and devices only those tied to the local-only book may stay.
TEST_F(BookkeepingResetTest, ResettingTablesForgetsTheStoreButKeepsIdentitiesAndLocalBooks) {
  // cloud.pullx is the near miss: it starts like the cloud.pull. keys but lacks the second dot. It
  // has to survive, which would fail if the reset matched the shorter prefix cloud.pull.
  for (std::string_view key : {"cloud.sync.device_uuid", "cloud.sync.writer.abc.id",
                               "cloud.sync.remote_schema.abc", "cloud.pull.notes.updated_at",
                               "cloud.sync.last_scan_at", "cloud.sync.account_progress.session",
                               "cloud.sync.file_backed_v3.local_state.abc", "cloud.pullx"}) {
    state(key);
  }
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('q', 'cloud_book', 'b1', 'upsert', 'upload', 'done', 1, 1);"
      "INSERT INTO cloud_sync_logs(uuid, run_id, stage, level, message, created_at) VALUES ('l', "
      "'r', 's', 'warn', 'm', 1);"
      "INSERT INTO brindlequay_data_migrations(migration_key, completed_at) VALUES "
      "('cover-observed:webdav:x', 1), ('keep-me', 1);");
  // One live and one deleted font, both with a cloud path, because the reset treats the two
  // differently.
  font("live", "NULL", "uploaded", "'p/live'");
  font("gone", "5", "blocked", "'p/gone'");
  auto reset = reset_cloud_sync_tables(conn_);
  ASSERT_TRUE(reset) << reset.error().chain();
  // The position in b1 is forgotten and the one in the local-only book is kept, although both
  // belong to device d.
  EXPECT_EQ(*text("SELECT group_concat(book_uuid) FROM book_reading_positions"), "local");
  EXPECT_EQ(state_keys(),
            "cloud.pullx cloud.sync.device_uuid cloud.sync.remote_schema.abc "
            "cloud.sync.writer.abc.id");
  // Counts can't be negative, so a sum of 0 proves that both tables are empty. The queue row was
  // already done, so finished history goes as well.
  EXPECT_EQ(integer("SELECT (SELECT COUNT(*) FROM cloud_sync_queue) + (SELECT COUNT(*) FROM "
                    "cloud_sync_logs)"),
            0);
  // The device that the local book's position names stays; others go.
  EXPECT_EQ(*text("SELECT group_concat(device_uuid) FROM cloud_devices"), "d");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM brindlequay_data_migrations WHERE migration_key IN "
                    "('keep-me', 'cover-observed:webdav:x')"),
            1);
  // Both fonts lose their path and attempt count. The live one becomes pending for file and record
  // and is sent again, while the deleted one is settled as uploaded and synced, even though its
  // file was blocked. Without coalesce a NULL path would turn the whole entry into NULL, and
  // group_concat would leave that font out.
  EXPECT_EQ(*text("SELECT group_concat(uuid || ':' || file_sync_status || '/' || sync_status || "
                  "'/' || sync_attempt_count || '/' || coalesce(cloud_path, '-'), ' ') FROM "
                  "(SELECT * FROM user_fonts ORDER BY uuid)"),
            "gone:uploaded/synced/0/- live:pending/pending/0/-");
}

// Every table touched here holds rows of the account being reset beside rows or keys of another,
// except the maintenance debt, which has a single row and must end up empty.
TEST_F(BookkeepingResetTest, ResettingAnAccountRemovesItsRowsAndKeysOnly) {
  // Table rows carry the account key itself, but the state keys carry its hash, so the test has to
  // build those names with the same function.
  const std::string hash = account_hash("webdav:me");
  for (const std::string& key :
       {"cloud.sync.writer." + hash + ".id", "cloud.sync.writer." + hash + ".owner",
        "cloud.sync.remote_schema." + hash, std::string("cloud.sync.writer.other.id")}) {
    state(key);
  }
  exec(
      "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after, generation) VALUES ('webdav:me', 'r', 1, 1, 120, 1), ('other', 'r', "
      "1, 1, 120, 1);"
      "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, target_at, deadline_at, "
      "updated_at) VALUES ('webdav:me', 'k', 1, 1, 1);"
      "INSERT INTO brindlequay_data_migrations(migration_key, completed_at) VALUES "
      "('cover-bootstrap-complete:webdav:me', 1), ('cover-observed:other', 1);");
  // A space and a tab count as blank. The refused call runs before the real one on the same data.
  auto refused = reset_cloud_sync_runtime_tables(conn_, " \t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "account_key_required");
  // The key is given with spaces around it. They must be trimmed before the rows are matched and
  // before the hash is taken, otherwise neither webdav:me nor its state keys would be found.
  ASSERT_TRUE(reset_cloud_sync_runtime_tables(conn_, "  webdav:me "));
  EXPECT_EQ(*text("SELECT group_concat(account_key) FROM cloud_sync_run_leases"), "other");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_maintenance_debt"), 0);
  EXPECT_EQ(state_keys(), "cloud.sync.writer.other.id");
  // The LIKE filter keeps migration marks with other names out of the comparison.
  EXPECT_EQ(*text("SELECT group_concat(migration_key) FROM brindlequay_data_migrations WHERE "
                  "migration_key LIKE 'cover-%'"),
            "cover-observed:other");
}

// Covers the exceptions as well as the rule: a record being pushed, a deleted record, a setting
// without a value, a key with a line break in it, the local-only book and the positions of another
// device.
TEST_F(BookkeepingResetTest, RequeueMakesEveryLocalRecordPendingAndQueuesEveryBook) {
  // The stored device_uuid makes d this device and e the other one. Positions and devices are set
  // to synced last, so any that read pending afterwards were changed by the requeue. The highlight
  // starts with a sync time and the notes with attempts and a retry time, so that clearing them
  // shows.
  exec(
      "INSERT INTO book_highlights(uuid, book_uuid, source_type, text, color, created_at, "
      "updated_at, sync_status, last_synced_at) VALUES ('h', 'b1', 'reader', 'x', 'y', 1, 1, "
      "'synced', 9);"
      "INSERT INTO notes(uuid, content, created_at, updated_at, deleted_at, sync_status, "
      "sync_attempt_count, next_sync_attempt_at) VALUES ('gone', 'c', 1, 1, 2, 'failed', 4, 99), "
      "('busy', 'c', 1, 1, NULL, 'running', 4, 99);"
      "INSERT INTO book_stats(book_uuid, last_read_at, last_cfi, updated_at) VALUES ('b2', 7, "
      "'cfi', 7);"
      "INSERT INTO settings(key, value) VALUES ('cloud.device_kind.d', 'phone'), "
      "('cloud.device_kind.bad\nkey', 'phone');"
      "INSERT INTO cloud_sync_state(key, value) VALUES ('cloud.sync.device_uuid', 'd');"
      "UPDATE cloud_devices SET sync_status = 'synced';"
      "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at, "
      "sync_status) VALUES ('b1', 'e', 3, 3, 'synced');"
      "UPDATE book_reading_positions SET sync_status = 'synced';");
  // A structured setting with a stored value is queued; one without is not.
  const std::string stored_key(domain::list_structured_setting_keys().front());
  // The first and last keys of the list stand for the stored and the unset case, so the list must
  // hold at least two keys. With one, the DELETE below would remove the value just stored.
  const std::string unset_key(domain::list_structured_setting_keys().back());
  // Replacing one key and deleting the other puts both in a known state, whatever the settings
  // table held before.
  exec(fmt::format("INSERT OR REPLACE INTO settings(key, value) VALUES ('{}', '1')", stored_key));
  exec(fmt::format("DELETE FROM settings WHERE key = '{}'", unset_key));
  ASSERT_TRUE(requeue_all_local_data(conn_, 100));

  // A status followed by a dash means that the old sync time, 9, was cleared along with the status
  // change.
  EXPECT_EQ(*text("SELECT sync_status || coalesce(last_synced_at, '-') FROM book_highlights"),
            "pending-");
  // The running note keeps its 4 attempts and its retry time of 99, because a push is under way.
  // The deleted note doesn't become pending: it is settled as synced, with its attempts and retry
  // time cleared.
  EXPECT_EQ(*text("SELECT group_concat(uuid || '=' || sync_status || '/' || sync_attempt_count || "
                  "'/' || coalesce(next_sync_attempt_at, '-'), ' ') FROM (SELECT * FROM notes "
                  "ORDER BY uuid)"),
            "busy=running/4/99 gone=synced/0/-");
  // Ordering by rowid shows the order of queueing, b1 before b2. The local-only book must not
  // appear.
  EXPECT_EQ(*text("SELECT group_concat(entity_uuid || ' ' || priority || ' ' || payload_json, "
                  "'; ') FROM (SELECT * FROM cloud_sync_queue WHERE entity_type = 'cloud_book' "
                  "ORDER BY rowid)"),
            R"(b1 80 {"book_uuid":"b1"}; b2 80 {"book_uuid":"b2"})");
  // The time 100 is the `now` passed to the requeue, so a row counts only if this call stamped it.
  auto pending_setting = [&](const std::string& key) {
    return integer(
        fmt::format("SELECT COUNT(*) FROM synced_settings WHERE key = '{}' AND "
                    "sync_status = 'pending' AND updated_at = 100",
                    key));
  };
  EXPECT_EQ(pending_setting(stored_key), 1);
  EXPECT_EQ(pending_setting(unset_key), 0);
  EXPECT_EQ(pending_setting("cloud.device_kind.d"), 1);
  // The key with the line break must not be queued. Matching on a part of the name would also
  // catch it in an altered form.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM synced_settings WHERE key LIKE '%bad%'"), 0);
  const std::string device =
      *text("SELECT value FROM cloud_sync_state WHERE key = 'cloud.sync.device_uuid'");
  // b2 had no position of this device before, so this row was seeded from its book_stats entry,
  // which is where the value cfi comes from.
  EXPECT_EQ(*text(fmt::format("SELECT sync_status || ' ' || last_cfi FROM book_reading_positions "
                              "WHERE book_uuid = 'b2' AND device_uuid = '{}'",
                              device)),
            "pending cfi");
  // Registering the device again must reuse the stored identity. A new one would leave the
  // position of d in b1 looking like another device's.
  EXPECT_EQ(device, "d");
  // This device's places already sent go to the account again; another
  // device's are that device's to send.
  EXPECT_EQ(*text("SELECT group_concat(book_uuid || ':' || device_uuid || '=' || sync_status, ' ') "
                  "FROM (SELECT * FROM book_reading_positions WHERE book_uuid != 'b2' ORDER BY "
                  "book_uuid, device_uuid)"),
            "b1:d=pending b1:e=synced local:d=pending");
  // Only this device's own entry is sent again; e stays synced.
  EXPECT_EQ(*text("SELECT group_concat(device_uuid || '=' || sync_status, ' ') FROM (SELECT * "
                  "FROM cloud_devices ORDER BY device_uuid)"),
            "d=pending e=synced");
}

// A history on the server found replaced restarts the bookkeeping but keeps
// the device's book deletions as they were: one not yet sent still goes
// out, and one done still tells the work that waited for it that it is
// done. A first adoption of the account keeps none.
TEST_F(BookkeepingResetTest, ReplacedHistoryKeepsTheBookDeletions) {
  // Sorting by entity and operation makes the text independent of the order in which rows were
  // kept or queued again.
  const auto queue = [&] {
    return text(
               "SELECT group_concat(entity_uuid || ' ' || operation || ' ' || status, '; ') FROM "
               "(SELECT * FROM cloud_sync_queue ORDER BY entity_uuid, operation)")
        .value_or("");
  };
  // No book file is on disk: the books' files are reconciled against none.
  const auto data_dir = std::filesystem::temp_directory_path() / "bq-reset-test-no-data";
  // Both variants run on one database, so each round first empties the queue and fills it with the
  // same rows.
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced history" : "first adoption");
    // q1 is a deletion not yet sent and q2 one already done; both must outlive a replaced history.
    // q3 is a finished upsert that has to come back as queued, and q4 a queued upsert of a note,
    // which is dropped either way.
    exec(
        "DELETE FROM cloud_sync_queue;"
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "status, payload_json, created_at, updated_at) VALUES "
        "('q1', 'cloud_book', 'gone', 'delete_book', 'remote_delete', 'queued', "
        "'{\"book_uuid\":\"gone\"}', 1, 1), "
        "('q2', 'cloud_book', 'sent', 'delete_storage', 'remote_delete', 'done', '{}', 1, 1), "
        "('q3', 'cloud_book', 'b1', 'upsert', 'upload', 'done', '{}', 1, 1), "
        "('q4', 'note', 'n', 'upsert', 'upload', 'queued', '{}', 1, 1);");
    auto restarted =
        replaced ? restart_bookkeeping_after_replaced_history(conn_, data_dir, "webdav:x", 100)
                 : restart_file_backed_bookkeeping(conn_, data_dir, "webdav:x", "adopted", 100);
    ASSERT_TRUE(restarted) << restarted.error().chain();
    // Every book is queued again either way.
    EXPECT_EQ(queue(), replaced ? "b1 upsert queued; b2 upsert queued; gone delete_book queued; "
                                  "sent delete_storage done"
                                : "b1 upsert queued; b2 upsert queued");
  }
  // Nothing temporary may stay behind on the connection, neither table, index, view nor trigger,
  // after two restarts in a row.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_temp_master"), 0);
}

// After the account's history was replaced, a change made here and not yet
// sent keeps the version it was made on, which it names when sent again;
// every other version last known on the account is forgotten, as it is
// when a device first adopts an account's history.
TEST_F(BookkeepingResetTest, ReplacedHistoryKeepsTheVersionsUnsentChangesWereMadeOn) {
  const auto data_dir = std::filesystem::temp_directory_path() / "bq-reset-test-no-data";
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced history" : "first adoption");
    // The edited note changed at 60 on top of version 40, and the highlight at 70 on top of 30.
    // Its status, failed, counts as unsent just like pending. The sent note matches its version,
    // 50, and the versions of gone and b1 have no unsent record here.
    exec(
        "DELETE FROM notes; DELETE FROM book_highlights; DELETE FROM "
        "cloud_sync_received_versions;"
        "INSERT INTO notes(uuid, content, created_at, updated_at, sync_status) VALUES "
        "('edited', '', 1, 60, 'pending'), ('sent', '', 1, 50, 'synced');"
        "INSERT INTO book_highlights(uuid, book_uuid, source_type, cfi_range, text, color, "
        "created_at, updated_at, sync_status) VALUES ('h', 'b1', 'reader', 'c', 't', 'yellow', "
        "1, 70, 'failed');"
        "INSERT INTO cloud_sync_received_versions(entity_type, entity_uuid, change_time) VALUES "
        "('note', 'edited', 40), ('note', 'sent', 50), ('highlight', 'h', 30), "
        "('catalog_book', 'b1', 20), ('note', 'gone', 10);");
    auto restarted =
        replaced ? restart_bookkeeping_after_replaced_history(conn_, data_dir, "webdav:x", 100)
                 : restart_file_backed_bookkeeping(conn_, data_dir, "webdav:x", "adopted", 100);
    ASSERT_TRUE(restarted) << restarted.error().chain();
    // The requeue makes synced records pending too, so afterwards the status no longer tells which
    // changes were unsent. That has to be settled from the state before the requeue; otherwise
    // version 50 of the sent note would be kept as well.
    EXPECT_EQ(text("SELECT group_concat(entity_type || ' ' || entity_uuid || ' ' || change_time, "
                   "'; ') FROM (SELECT * FROM cloud_sync_received_versions ORDER BY "
                   "entity_type, entity_uuid)")
                  .value_or(""),
              replaced ? "highlight h 30; note edited 40" : "");
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_temp_master"), 0);
}

// Each step adds rows that must count beside rows that must not, either because they are finished
// or because they belong to the local-only book.
TEST_F(BookkeepingResetTest, BacklogCountsUnfinishedWorkOfSynchronisedBooks) {
  // The two pending devices and the pending position of b1; the local
  // book's position does not count.
  EXPECT_EQ(*get_cloud_sync_backlog_total(conn_), 3);
  exec(
      "UPDATE book_reading_positions SET sync_status = 'synced'; UPDATE cloud_devices SET "
      "sync_status = 'synced'");
  // With positions and devices synced the count starts from zero, so the next total comes from the
  // new rows alone.
  EXPECT_EQ(*get_cloud_sync_backlog_total(conn_), 0);
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('q', 'cloud_book', 'b1', 'upsert', 'upload', 'queued', 1, "
      "1), ('d', 'cloud_book', 'b2', 'upsert', 'upload', 'done', 1, 1);"
      "INSERT INTO cloud_book_buffer(uuid, book_uuid, status, book_json, created_at, updated_at) "
      "VALUES ('x', 'b2', 'downloading', '{}', 1, 1), ('y', 'local', 'queued', '{}', 1, 1), "
      "('z', 'b1', 'done', '{}', 1, 1);"
      "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, pending) VALUES ('a', 'b1', "
      "1), ('a', 'local', 1), ('a', 'b2', 0);");
  // One from each table: the queued upsert of b1, the running download of b2 and the pending cover
  // receipt of b1. The done rows, the receipt with pending 0 and the local book's rows add
  // nothing.
  EXPECT_EQ(*get_cloud_sync_backlog_total(conn_), 3);
  exec(
      "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
      "VALUES ('t', 'b1', 't', 't', 1, 1), ('lt', 'local', 't', 't', 1, 1);"
      "INSERT INTO book_translation_blocks(uuid, book_uuid, source_revision, target_locale, "
      "section_index, chunk_index, block_index, source_text_hash, source_text, translated_text, "
      "status, created_at, updated_at) VALUES ('tb', 'b1', 'r', 'en', 0, 0, 0, 'h', 's', '', "
      "'pending', 1, 1)");
  // Three rows were added, but the total rises by one, from 3 to 4.
  EXPECT_EQ(*count_outstanding_sync_items(conn_), 4);
}

TEST_F(BookkeepingResetTest, AnyLeftoverCountsAsBookkeeping) {
  // The seeded positions and devices are bookkeeping themselves, so they are removed to reach the
  // empty case first.
  exec("DELETE FROM book_reading_positions; DELETE FROM cloud_devices");
  EXPECT_FALSE(*has_cloud_sync_bookkeeping(conn_));
  // A single state key is enough. It is deleted again below, so that the queue row is then tested
  // by itself.
  state("cloud.sync.last_scan_at");
  EXPECT_TRUE(*has_cloud_sync_bookkeeping(conn_));
  exec("DELETE FROM cloud_sync_state");
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('d', 'cloud_book', 'b2', 'upsert', 'upload', 'done', 1, 1)");
  // The row is done and would not count as backlog, yet it still shows that the device has
  // synchronised before.
  EXPECT_TRUE(*has_cloud_sync_bookkeeping(conn_));
}

}  // namespace
}  // namespace bq::sync::local_state
