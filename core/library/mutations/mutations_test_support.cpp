/*
 * Adds a sync provider setting to the query fixture and then works on the test database directly
 * through conn_, with no layer in between. The readers return rows in rowid order, so a test can
 * compare against the order in which changes were made. Problems inside a helper are reported as
 * test failures, not returned.
 */
#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::mutations::test_support {

void MutationsTest::SetUp() {
  QueriesTest::SetUp();
  // The stored value keeps its double quotes and so reads as a JSON string; a bare word would not
  // parse as one.
  exec(
      "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
      "'\"webdav\"')");
}

std::vector<db::CloudSyncIntentRow> MutationsTest::intents() {
  std::vector<db::CloudSyncIntentRow> out;
  auto stmt = conn_.prepare(
      "SELECT id, account_key, scopes_json, entity_keys_json, earliest_at, requires_scan, "
      "coalesce_key, reason, evidence_json, status, run_id, created_at, updated_at FROM "
      "cloud_sync_intents ORDER BY rowid");
  EXPECT_TRUE(stmt);
  while (*stmt->step()) out.push_back(*db::sync_intent_from_row(*stmt));
  return out;
}

std::vector<std::string> MutationsTest::queued(std::string_view entity_type) {
  std::vector<std::string> out;
  auto stmt = conn_.prepare(
      "SELECT entity_uuid FROM cloud_sync_queue WHERE entity_type = ?1 AND status = 'queued' "
      "AND direction = 'upload' AND operation = 'upsert' ORDER BY rowid");
  EXPECT_TRUE(stmt);
  stmt->bind(1, entity_type);
  while (*stmt->step()) out.push_back(*stmt->text(0));
  return out;
}

void MutationsTest::fail_intents() {
  // ABORT undoes only the refused statement and leaves the transaction open, so undoing earlier
  // writes is up to the code under test.
  exec(
      "CREATE TRIGGER refuse_intents BEFORE INSERT ON cloud_sync_intents "
      "BEGIN SELECT RAISE(ABORT, 'intent refused'); END");
}

void MutationsTest::add_rule(std::string_view kind, std::string_view value) {
  auto stmt = conn_.prepare("INSERT INTO local_book_group_rules(kind, value) VALUES(?1, ?2)");
  // ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE(stmt);
  stmt->bind_all(kind, value);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

bool MutationsTest::excluded(std::string_view book_uuid) {
  // The three levels are query success, row present and value. EXISTS yields a row even for an
  // unknown book, which therefore reads as false.
  auto v = query_optional<bool>(conn_,
                                "SELECT EXISTS(SELECT 1 FROM excluded_book_ids WHERE book_uuid=?1)",
                                &db::Statement::boolean, book_uuid);
  EXPECT_TRUE(v && *v);
  return v && *v && **v;
}

std::string MutationsTest::text(std::string_view sql) {
  auto v = query_optional<std::string>(conn_, sql, &db::Statement::text);
  EXPECT_TRUE(v && *v) << sql;
  return v && *v ? **v : std::string();
}

}  // namespace bq::library::mutations::test_support
