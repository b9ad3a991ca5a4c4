// A library database for the decision and claim tests, with helpers that
// write intents, leases and provider state as rows.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state::test_support {

// The "webdav" prefix counts as a file-backed provider, so the provider failure repair would apply
// to this account unless it is marked done.
inline constexpr std::string_view kAccount = "webdav:device-account";

class DueIntentsTest : public LocalStateTest {
 public:
  void SetUp() override {
    LocalStateTest::SetUp();
    mark_repairs_done();
  }
  // Keeps the one-time repairs out of tests that are not about them.
  void mark_repairs_done() {
    // OR IGNORE lets a test call SetUp again over existing rows. The third key carries the account
    // because that repair is recorded per account, the other two per database.
    exec(fmt::format(
        "INSERT OR IGNORE INTO brindlequay_data_migrations(migration_key, completed_at) VALUES "
        "('cloud-book-obligations-v1', 1), ('cloud-sync-obligation-closure-v1', 1), "
        "('cloud-sync-structured-provider-failure-v1:{}', 1)",
        kAccount));
  }
  // The defaults describe a pending, unscanned intent for all scopes without entity keys, so a
  // test names just the fields it is about.
  struct Intent {
    std::string id;
    std::string reason;
    int64_t earliest_at = 0;
    int64_t created_at = 0;
    std::string status = "pending";
    int64_t updated_at = 0;
    std::string coalesce_key = "";
    std::string entity_keys_json = "[]";
    bool requires_scan = false;
    std::string scopes_json = "[\"all\"]";
    std::string evidence_json = "{}";
    std::string account_key = std::string(kAccount);
  };
  // An empty coalesce_key falls back to the id, which keeps unrelated intents in separate groups.
  // Only a 'running' row gets a run id, 'old-run'; in other statuses the CASE yields NULL.
  void add(const Intent& i) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_sync_intents(id, account_key, scopes_json, entity_keys_json, "
        "earliest_at, requires_scan, coalesce_key, reason, evidence_json, status, run_id, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CASE WHEN ?10 = "
        "'running' THEN 'old-run' END, ?11, ?12)");
    // A failed ASSERT returns from this helper, not from the test that called it.
    ASSERT_TRUE(stmt);
    stmt->bind_all(i.id, i.account_key, i.scopes_json, i.entity_keys_json, i.earliest_at,
                   i.requires_scan, i.coalesce_key.empty() ? i.id : i.coalesce_key, i.reason,
                   i.evidence_json, i.status, i.created_at, i.updated_at);
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error().message;
  }
  // The lease belongs to 'old-run', the run id that add gives to running intents, so the two
  // helpers together describe one run in progress.
  void lease(int64_t heartbeat_at) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
        "stale_after) VALUES('{}', 'old-run', {}, {}, 120)",
        kAccount, heartbeat_at, heartbeat_at));
  }
  // Both lists are spliced into the SQL as they stand, so they need matching lengths, at least one
  // entry, and quotes around text values.
  void provider_state(std::string_view columns, std::string_view values) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_provider_runtime_state(account_key, updated_at, {}) VALUES('{}', "
        "0, {})",
        columns, kAccount, values));
  }
  std::string status_of(std::string_view id) {
    return text(fmt::format("SELECT status FROM cloud_sync_intents WHERE id = '{}'", id))
        .value_or("<none>");
  }
};

}  // namespace bq::sync::local_state::test_support
