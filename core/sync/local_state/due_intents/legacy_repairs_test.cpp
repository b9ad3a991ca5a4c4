/*
 * Runs the one-time repairs on a database seeded by SQL and checks the rows they leave in the
 * intent, queue, provider state and migration tables. Most tests call a single repair function
 * directly, so its result does not depend on the others; the last one goes through the next-action
 * decision, where the repairs run in sequence and the first error ends the call. The tests share
 * `conn_` and the fixture's query helpers, which turn table contents into one string. A recorded
 * migration key stops a repair from working again, so a test that needs a second full run starts
 * over with SetUp().
 */
#include "core/sync/local_state/due_intents/legacy_repairs.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/due_intents/due_intents_test_support.h"
#include "core/sync/local_state/due_intents/next_action.h"

namespace bq::sync::local_state {
namespace {

using test_support::kAccount;

// Seeds are placed relative to this moment: an `earliest_at` of kNow + 900 is 5900, so that intent
// is pending but not yet due.
constexpr int64_t kNow = 5'000;

class LegacyRepairsTest : public test_support::DueIntentsTest {
 public:
  // Names LocalStateTest::SetUp, so a SetUp defined by DueIntentsTest itself would not run. Tests
  // also call this midway to start from fresh tables, as where b-scanned and q2 are inserted a
  // second time.
  void SetUp() override { LocalStateTest::SetUp(); }

 protected:
  // Takes the whole decision path and keeps only success or the error; the chosen action is
  // dropped. The repairs come before the network and host flags are looked at, so the two `true`
  // values do not affect them.
  Status decide(std::string_view account = kAccount) {
    auto next = repair_legacy_sync_obligations(
        conn_, CloudSyncNextActionInput{std::string(account), kNow, true, true});
    if (!next) return tl::unexpected(next.error());
    return {};
  }
  // The inner SELECT sorts first so that the concatenated text has a stable order, and ifnull
  // turns the NULL that group_concat gives for no rows into "".
  std::string intents() {
    return text(
               "SELECT ifnull(group_concat(reason || ' ' || coalesce_key || ' ' || scopes_json "
               "|| ' ' || entity_keys_json || ' ' || requires_scan || ' ' || evidence_json, "
               "'; '), '') FROM (SELECT * FROM cloud_sync_intents ORDER BY coalesce_key)")
        .value_or("");
  }
  // Counts only rows still in status 'queued'. Seeded 'done' upserts stay out of the result, so a
  // uuid listed here was queued by the repair.
  std::string upserts() {
    return text(
               "SELECT ifnull(group_concat(entity_uuid, ','), '') FROM (SELECT entity_uuid "
               "FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND operation = "
               "'upsert' AND direction = 'upload' AND status = 'queued' ORDER BY entity_uuid)")
        .value_or("");
  }
  // Filters to the keys of the three repairs, so other rows in the table cannot disturb a
  // comparison. The third is matched by prefix because its key ends in the account.
  std::string migrations() {
    return text(
               "SELECT ifnull(group_concat(migration_key, ','), '') FROM (SELECT "
               "migration_key FROM brindlequay_data_migrations WHERE migration_key IN "
               "('cloud-book-obligations-v1', 'cloud-sync-obligation-closure-v1') OR "
               "migration_key LIKE 'cloud-sync-structured-provider-failure-v1:%' ORDER BY "
               "migration_key)")
        .value_or("");
  }
  // The values are pasted into the SQL text, so they must not contain a single quote.
  void book(std::string_view uuid, std::string_view path = "/books/x.epub") {
    exec(fmt::format("INSERT INTO books(uuid, title, path) VALUES ('{}', 'T', '{}')", uuid, path));
  }
};

TEST_F(LegacyRepairsTest, BooksNeverQueuedAreQueuedAndNamedUnlessAScanAlreadyNamesThem) {
  book("b-new");
  book("b-scanned");
  book("b-blank-path", "  ");
  book("b-local");
  book("b-filed");
  exec("INSERT INTO local_only_books(book_uuid) VALUES ('b-local')");
  // Queued and with a file record: nothing is owed.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, status, priority, payload_json, created_at, updated_at) VALUES ('q1', "
      "'cloud_book', 'b-filed', 'b-filed', 'upsert', 'upload', 'done', 0, '{}', 1, 1), ('q2', "
      "'cloud_book', 'b-scanned', 'b-scanned', 'upsert', 'upload', 'done', 0, '{}', 1, 1)");
  exec(
      "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, updated_at) VALUES ('f1', "
      "'b-filed', 'p', 1)");
  // Its time is still 900 seconds off, yet it counts: a pending scan that names b-scanned is
  // enough, due or not. That book has a finished upsert but no file record, so without this intent
  // it would be owed.
  add({.id = "scan",
       .reason = "manual",
       .earliest_at = kNow + 900,
       .coalesce_key = "scan",
       .entity_keys_json = R"(["book:b-scanned"])",
       .requires_scan = true});

  ASSERT_TRUE(repair_legacy_book_sync_obligations(conn_, kAccount, kNow));
  EXPECT_EQ(upserts(), "b-new");
  EXPECT_EQ(text("SELECT entity_keys_json || ' ' || requires_scan || ' ' || scopes_json || ' ' "
                 "|| reason || ' ' || evidence_json FROM cloud_sync_intents WHERE coalesce_key = "
                 "'cloud-book-obligations-v1'"),
            R"(["book:b-new"] 1 ["catalog","structured"] local_mutation )"
            R"({"source":"legacy_book_obligation_repair"})");

  // Without the scan intent the queued book with no file record is owed too.
  SetUp();
  book("b-scanned");
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, status, priority, payload_json, created_at, updated_at) VALUES ('q2', "
      "'cloud_book', 'b-scanned', 'b-scanned', 'upsert', 'upload', 'done', 0, '{}', 1, 1)");
  ASSERT_TRUE(repair_legacy_book_sync_obligations(conn_, kAccount, kNow));
  EXPECT_EQ(upserts(), "b-scanned");
  EXPECT_EQ(text("SELECT entity_keys_json FROM cloud_sync_intents"), R"(["book:b-scanned"])");
}

// A scan that names a book spares it a new intent but not the queue row: b1 was never queued, so
// its upsert is still added. The one intent counted afterwards is the scan itself.
TEST_F(LegacyRepairsTest, BooksAllNamedByScansScheduleNothingButRecordTheKey) {
  book("b1");
  add({.id = "scan",
       .reason = "manual",
       .coalesce_key = "scan",
       .entity_keys_json = R"(["book:b1"])",
       .requires_scan = true});
  ASSERT_TRUE(repair_legacy_book_sync_obligations(conn_, kAccount, kNow));
  EXPECT_EQ(upserts(), "b1");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 1);
  EXPECT_EQ(migrations(), "cloud-book-obligations-v1");
}

TEST_F(LegacyRepairsTest, PendingRowsCountAsCoveredOnlyByAnIntentOfTheirScope) {
  exec(
      "INSERT INTO notes(uuid, content, created_at, updated_at, sync_status) VALUES ('n1', '', "
      "1, 1, 'pending')");
  constexpr std::string_view kNotes =
      "SELECT 'note:' || uuid FROM syncable_notes WHERE "
      "sync_status IN ('pending', 'running', 'failed')";
  struct Case {
    const char* name;
    const char* reason;
    const char* scopes;
    const char* keys;
    bool uncovered;
  };
  // An intent that names the row covers it whatever its scopes are. One without keys covers it
  // only as a bootstrap whose scopes hold "notes" or "all"; a manual one over "all" does not. Once
  // a bootstrap lists keys, only those count, so naming note:n2 leaves n1 uncovered.
  const Case cases[] = {
      {"no intent", nullptr, "", "", true},
      {"key-less bootstrap over notes", "bootstrap", R"(["notes"])", "[]", false},
      {"key-less bootstrap over all", "bootstrap", R"(["all"])", "[]", false},
      {"key-less bootstrap over another scope", "bootstrap", R"(["structured"])", "[]", true},
      {"key-less manual", "manual", R"(["all"])", "[]", true},
      {"any intent naming the note", "local_mutation", R"(["structured"])", R"(["note:n1"])",
       false},
      {"a bootstrap naming something else", "bootstrap", R"(["notes"])", R"(["note:n2"])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cloud_sync_intents");
    if (c.reason) {
      add({.id = "i", .reason = c.reason, .entity_keys_json = c.keys, .scopes_json = c.scopes});
    }
    auto uncovered = scope_has_uncovered_pending_rows(conn_, kAccount, "notes", kNotes);
    ASSERT_TRUE(uncovered) << uncovered.error().message;
    EXPECT_EQ(*uncovered, c.uncovered);
  }
}

TEST_F(LegacyRepairsTest, OrphanedRowsAndGoneBooksAreRepairedOnce) {
  exec("DELETE FROM user_accounts; DELETE FROM cloud_devices;");
  exec(
      "INSERT INTO notes(uuid, content, created_at, updated_at, sync_status) VALUES ('n1', '', "
      "1, 1, 'failed')");
  // No books row exists for bz, so this intent names a book that is gone. The repair is expected
  // to leave one remote delete_book row in the queue for it.
  add({.id = "gone",
       .reason = "manual",
       .coalesce_key = "k",
       .entity_keys_json = R"(["book:bz"])"});
  add({.id = "restore",
       .reason = "data_restore",
       .coalesce_key = "r",
       .entity_keys_json = R"(["data_restore:entry-1"])",
       .scopes_json = R"(["catalog"])"});
  auto repaired = repair_legacy_obligation_closure(conn_, kAccount, kNow);
  ASSERT_TRUE(repaired) << repaired.error().message;
  // "[]1" is the emptied key list followed by requires_scan: the restore entry's key is dropped
  // and the intent becomes a scan instead.
  EXPECT_EQ(text("SELECT entity_keys_json || requires_scan FROM cloud_sync_intents WHERE id = "
                 "'restore'"),
            "[]1");
  EXPECT_EQ(text("SELECT scopes_json || ' ' || entity_keys_json || ' ' || evidence_json FROM "
                 "cloud_sync_intents WHERE reason = 'legacy_obligation_repair'"),
            R"(["notes"] [] {"source":"legacy_orphan_pending_rows"})");
  EXPECT_EQ(text("SELECT coalesce_key FROM cloud_sync_intents WHERE reason = "
                 "'legacy_obligation_repair'"),
            "legacy-obligation-repair:notes");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid = 'bz' AND "
                    "operation = 'delete_book' AND direction = 'remote_delete'"),
            1);

  // Once recorded, the repair leaves later changes alone.
  exec("DELETE FROM cloud_sync_intents WHERE reason = 'legacy_obligation_repair'");
  // With the repair's intent deleted, n1 is once more a failed note that no intent covers. A count
  // of zero therefore shows that the recorded key stopped the work, not that nothing was left to
  // do.
  ASSERT_TRUE(repair_legacy_obligation_closure(conn_, kAccount, kNow + 1));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents WHERE reason = "
                    "'legacy_obligation_repair'"),
            0);
}

TEST_F(LegacyRepairsTest, ProviderBlocksWithoutAFailureRecordAreClearedPerFileBackedAccount) {
  struct Case {
    const char* name;
    const char* account;
    const char* error_class;
    const char* failure_json;
    bool pending_intent;
    bool cleared;
    bool retry_scheduled;
    bool key_recorded;
  };
  // A blank failure record counts as none. Clearing a block schedules a retry only when the
  // account has no pending intent: the webdav case gets one, the s3 case does not. A file-backed
  // account has its key recorded even when its block stays, while icloud is left without a key.
  const Case cases[] = {
      {"blank record", "webdav:device-account", "permission_denied", "  ", false, true, true, true},
      {"no record, intents pending", "s3:acct", "invalid_remote_data", nullptr, true, true, false,
       true},
      {"a stored record keeps the block", "webdav:device-account", "permission_denied",
       R"({"code":"x"})", false, false, false, true},
      {"another class keeps the block", "webdav:device-account", "authentication_failed", nullptr,
       false, false, false, true},
      {"icloud is not touched", "icloud:device_apple", "permission_denied", nullptr, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The block ends at 99999, far past kNow, and the user flag is set, so a row can pass as
    // cleared only if the repair reset both.
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_sync_provider_runtime_state(account_key, updated_at, blocked_until, "
        "last_error_class, last_failure_json, requires_user_action) VALUES(?1, 0, 99999, ?2, ?3, "
        "1)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(c.account, c.error_class,
                   c.failure_json ? std::optional<std::string>(c.failure_json) : std::nullopt);
    ASSERT_TRUE(stmt->run());
    if (c.pending_intent) {
      add({.id = "p", .reason = "manual", .earliest_at = kNow + 99, .account_key = c.account});
    }
    ASSERT_TRUE(repair_legacy_unstructured_provider_failure(conn_, c.account, kNow));
    EXPECT_EQ(integer("SELECT blocked_until IS NULL AND requires_user_action = 0 FROM "
                      "cloud_sync_provider_runtime_state"),
              c.cleared);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents WHERE coalesce_key = "
                      "'legacy-structured-provider-failure-retry'"),
              c.retry_scheduled);
    EXPECT_EQ(migrations(),
              c.key_recorded
                  ? fmt::format("cloud-sync-structured-provider-failure-v1:{}", c.account)
                  : "");
  }
}

TEST_F(LegacyRepairsTest, AFailedRepairTakesBackItsWorkAndRunsAgainNextTime) {
  book("b1");
  // The trigger makes the intent insert fail inside the book repair. The empty queue and key list
  // below show that the upsert for b1 is undone with it and that no later repair got as far as
  // recording its key.
  exec(
      "CREATE TEMP TRIGGER refuse_intent BEFORE INSERT ON cloud_sync_intents BEGIN SELECT "
      "RAISE(ABORT, 'intent refused'); END");
  auto failed = decide();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("intent refused"), std::string::npos);
  EXPECT_EQ(upserts(), "");
  EXPECT_EQ(migrations(), "");

  exec("DROP TRIGGER refuse_intent");
  ASSERT_TRUE(decide());
  EXPECT_EQ(upserts(), "b1");
  EXPECT_EQ(migrations(),
            "cloud-book-obligations-v1,cloud-sync-obligation-closure-v1,"
            "cloud-sync-structured-provider-failure-v1:webdav:device-account");

  // Later decisions only look the keys up.
  exec("DELETE FROM cloud_sync_queue; DELETE FROM cloud_sync_intents;");
  // b1 is still in `books` with its queue row and intent gone, so it would be owed again if the
  // repair looked. Both results stay empty because the key is already recorded.
  ASSERT_TRUE(decide());
  EXPECT_EQ(upserts(), "");
  EXPECT_EQ(intents(), "");
}

}  // namespace
}  // namespace bq::sync::local_state
