/*
 * Calls the synchronisation commands by name with JSON arguments and checks the reply or error
 * code together with the rows left in the database. The fixture puts an empty in-memory secret
 * store into the state, and sync is switched on by writing settings rows, so a test that needs a
 * provider calls enable_webdav() first. The commands meet in the one library database: an intent
 * or a provider block left by one call decides the answer to the next.
 */
#include "app/commands/cloud_sync_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "core/sync/local_state/settlement/run_result_store.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;
using testing::error_code;

constexpr const char* kAccountId = "https://dav.example|reader";
// The key that intents and stored outcomes are filed under: the preset, a colon, then the account
// id. It has to match what the commands derive from the rows written by enable_webdav().
constexpr const char* kAccountKey = "webdav:https://dav.example|reader";

class CloudSyncCommands : public app::testing::CommandTest {
 protected:
  // The store is swapped after manage_states() and before a command runs, so no test finds a
  // password it did not put there.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    secrets_ = std::make_shared<bq::testing::MemorySecretStore>();
    state_->secrets = secrets_;
  }
  // Key and value go into the SQL text as they are, so neither may hold a single quote. REPLACE
  // lets a test set the same key again, as the loop over two presets does.
  void set(const std::string& key, const std::string& value) {
    exec("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('" + key + "', '" + value +
         "', 1)");
  }
  // Enough for intents to be recorded and planned, but no password is stored: a run that gets as
  // far as the credentials stops there.
  void enable_webdav() {
    set("cloud.sync.enabled", "1");
    set("cloud.sync.provider_preset", "webdav");
    set("cloud.sync.provider_account_id", kAccountId);
  }
  // Counts rows of any status and account, so zero means that nothing at all was recorded.
  int64_t intents() { return count("SELECT count(*) FROM cloud_sync_intents"); }
  std::shared_ptr<bq::testing::MemorySecretStore> secrets_;
};

// The switch is checked before the provider: with neither set the code is cloud_sync_disabled, and
// with the switch alone on it becomes cloud_provider_not_selected.
TEST_F(CloudSyncCommands, NothingIsRecordedOrPlannedWhileSyncIsOffOrHasNoProvider) {
  const json manual = {{"input", {{"reason", "manual"}}}};
  const json directive = {{"input", json::object()}};
  EXPECT_EQ(error_code(call("record_cloud_sync_intent", manual)), "cloud_sync_disabled");
  EXPECT_EQ(error_code(call("run_due_cloud_sync_core", directive)), "cloud_sync_disabled");
  // The scheduler's question is answered, not failed: sync off (or without
  // a provider) is a state with nothing to pace.
  EXPECT_EQ(
      ok("get_cloud_sync_next_action", directive),
      json::parse(R"({"kind":"idle","at":null,"intent_ids":[],"reason":"cloud_sync_disabled"})"));
  set("cloud.sync.enabled", "1");
  EXPECT_EQ(error_code(call("record_cloud_sync_intent", manual)), "cloud_provider_not_selected");
  EXPECT_EQ(error_code(call("run_due_cloud_sync_core", directive)), "cloud_provider_not_selected");
  EXPECT_EQ(ok("get_cloud_sync_next_action", directive)["reason"], "cloud_provider_not_selected");
  // A refused request must leave no row that could come due once sync is set up.
  EXPECT_EQ(intents(), 0);
}

// Without a coalesce key the reason serves as one, so two manual requests share one row and both
// replies list the same single id.
TEST_F(CloudSyncCommands, AManualIntentCoalescesByItsReasonAndPlansWithTheHostAvailable) {
  enable_webdav();
  json first = ok("record_cloud_sync_intent", {{"input", {{"reason", "manual"}}}});
  EXPECT_EQ(first["kind"], "run_now");
  ASSERT_EQ(first["intent_ids"].size(), 1u);
  // A null coalesce key is an absent one: the same open intent takes it.
  json second = ok("record_cloud_sync_intent",
                   {{"input", {{"reason", "manual"}, {"coalesce_key", nullptr}}}});
  EXPECT_EQ(second["intent_ids"], first["intent_ids"]);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_intents WHERE coalesce_key = 'manual' AND "
                  "account_key = '" +
                  std::string(kAccountKey) + "' AND requires_scan = 0"),
            1);
  // An empty input counts as host and network being available. The next call changes just
  // host_available, and the same open intent then answers wait_for_host.
  EXPECT_EQ(ok("get_cloud_sync_next_action", {{"input", json::object()}})["kind"], "run_now");
  EXPECT_EQ(ok("get_cloud_sync_next_action", {{"input", {{"host_available", false}}}})["kind"],
            "wait_for_host");
}

// Being offline is an outcome and not an error: the run replies normally with a deferral, and the
// next action says what it waits for.
TEST_F(CloudSyncCommands, WithoutNetworkTheIntentIsKeptAndTheRunIsADeferral) {
  enable_webdav();
  json action = ok("record_cloud_sync_intent",
                   {{"input", {{"reason", "manual"}, {"network_available", false}}}});
  EXPECT_EQ(action["kind"], "wait_for_network");
  EXPECT_EQ(intents(), 1);
  json run = ok("run_due_cloud_sync_core", {{"input", {{"network_available", false}}}});
  EXPECT_EQ(run["completion"], "deferred");
  EXPECT_EQ(run["user_error_code"], "network_unavailable");
  EXPECT_EQ(run["user_message_en"],
            "This computer is offline. Sync starts by itself when the network is back.");
  EXPECT_EQ(run["next_action"]["kind"], "wait_for_network");
  // Even a deferred run carries a change id; 36 characters is the length of a UUID written with
  // hyphens.
  EXPECT_EQ(run["content_changes"]["change_id"].get<std::string>().size(), 36u);
  // Members only the run itself uses stay out of the reply.
  for (const char* key : {"upload", "provider_error", "recovery_receipt", "recovery_failure",
                          "global_remote_check_completed", "book_upload_slice_yielded"}) {
    EXPECT_FALSE(run.contains(key)) << key;
  }
  // The attempt must not use up the intent, or nothing would be due when the network returns.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_intents WHERE status = 'pending'"), 1);
}

// A data folder copied to another computer brings its settings but not the
// keyring's password or keys: the run stops in the preflight with the code
// and the provider the interface tells the user to enter them again by.
TEST_F(CloudSyncCommands, ARunWithoutTheStoredPasswordOrKeysNamesTheCodeAndTheProvider) {
  for (const auto& [preset, account] :
       {std::pair{"webdav", kAccountId}, std::pair{"s3", "s3|https://s3.example|books|library"}}) {
    SCOPED_TRACE(preset);
    set("cloud.sync.enabled", "1");
    set("cloud.sync.provider_preset", preset);
    set("cloud.sync.provider_account_id", account);
    // Recording needs no credentials: it succeeds with the empty secret store, and it is the run
    // below that fails.
    ok("record_cloud_sync_intent", {{"input", {{"reason", "manual"}}}});
    auto reply = call("run_due_cloud_sync_core", {{"input", json::object()}});
    ASSERT_FALSE(reply.ok) << reply.json;
    const json body = json::parse(reply.json);
    EXPECT_EQ(body["code"], "credential_unavailable") << reply.json;
    EXPECT_EQ(body["provider"], preset) << reply.json;
    // The text is the class's sentence, for the log; the interface says it
    // by the code.
    EXPECT_EQ(body["message"], "Cloud sync credentials are unavailable. Reconnect the provider.");
  }
}

// No run takes place here. The outcome is written straight to the store under the account key and
// run id, and the join has to find it by both.
TEST_F(CloudSyncCommands, JoiningAFinishedRunRepliesItsStoredOutcomeAtOnce) {
  enable_webdav();
  sync::records::CloudSyncRunResult stored = sync::records::default_cloud_sync_run_result();
  stored.completion = "partial";
  stored.user_error_code = "temporarily_unavailable";
  {
    // The block ends the lock before the join is called. The join reads the library from the
    // blocking pool and could not get a lock still held here.
    auto guard = state_->main_db.lock();
    ASSERT_TRUE(sync::local_state::store_cloud_sync_run_result(
        *guard, kAccountKey, "run-1", sync::records::encode_cloud_sync_run_result(stored), 100));
  }
  json joined = ok("join_cloud_sync_run_core", {{"runId", "run-1"}});
  EXPECT_EQ(joined["completion"], "partial");
  EXPECT_EQ(joined["user_error_code"], "temporarily_unavailable");
  EXPECT_NE(error("join_cloud_sync_run_core", json::object()).find("invalid args `runId`"),
            std::string::npos);
}

TEST_F(CloudSyncCommands, AHostFailureBlocksTheProviderAndAnswersTheNextAction) {
  EXPECT_EQ(error_code(call("record_cloud_sync_host_failure",
                            {{"input", {{"error_class", "temporarily_unavailable"}}}})),
            "cloud_sync_disabled");
  enable_webdav();
  // Gives the scheduler work to hold back; the failure below then turns that waiting work into
  // wait_for_provider.
  ok("record_cloud_sync_intent", {{"input", {{"reason", "manual"}}}});
  // The class comes as a value of its own, never inside a text.
  EXPECT_NE(error("record_cloud_sync_host_failure",
                  {{"input", {{"error", "cloud_error_class=temporarily_unavailable"}}}})
                .find("invalid args `input`"),
            std::string::npos);
  EXPECT_EQ(error("record_cloud_sync_host_failure", {{"input", {{"error_class", "x"}}}}),
            "unknown cloud sync failure class `x`");
  json action = ok("record_cloud_sync_host_failure",
                   {{"input", {{"error_class", "temporarily_unavailable"}}}});
  EXPECT_EQ(action["kind"], "wait_for_provider");
  EXPECT_FALSE(action["at"].is_null());
  // Asking again gives the same kind, which shows that the block was stored and not just put into
  // the reply.
  EXPECT_EQ(ok("get_cloud_sync_next_action", {{"input", json::object()}})["kind"],
            "wait_for_provider");
}

// A missing reason, a text given as the scopes and a text given as a flag are each refused while
// the arguments are read.
TEST_F(CloudSyncCommands, InvalidInputsFailBeforeTheBody) {
  enable_webdav();
  expect_errors_containing({
      {"record_cloud_sync_intent", {{"input", json::object()}}, "invalid args `input`"},
      {"record_cloud_sync_intent",
       {{"input", {{"reason", "manual"}, {"scopes", "notes"}}}},
       "invalid args `input`"},
      {"run_due_cloud_sync_core",
       {{"input", {{"network_available", "yes"}}}},
       "invalid args `input`"},
  });
  // The second request has a valid reason, so a zero count shows that its bad scopes stopped it
  // before the insert.
  EXPECT_EQ(intents(), 0);
}

TEST_F(CloudSyncCommands, OverviewsReadTheLocalCountsAndTheCachedRemoteOne) {
  // Sync is switched off here as well, yet the reply names the missing provider: this overview
  // does not depend on the switch.
  EXPECT_EQ(error_code(call("get_cloud_sync_remote_overview")), "cloud_provider_not_selected");
  enable_webdav();
  // With no remote overview cached yet the counts are zero, and the null updated_at tells that
  // apart from a library known to be empty.
  EXPECT_EQ(ok("get_cloud_sync_remote_overview"), json({{"book_count", 0},
                                                        {"note_count", 0},
                                                        {"ask_book_thread_count", 0},
                                                        {"highlight_count", 0},
                                                        {"updated_at", nullptr}}));
  json local = ok("get_cloud_sync_overview");
  EXPECT_EQ(local["enabled"], true);
  EXPECT_EQ(local["pending_count"], 0);
  // Poisoning comes last, because later locks of the library connection in this test fail.
  state_->main_db.poison();
  EXPECT_EQ(error("get_cloud_sync_overview"), "database mutex was poisoned");
  EXPECT_EQ(error("get_cloud_sync_next_action", {{"input", json::object()}}),
            "database mutex was poisoned");
}

// At a window's start the startup maintenance writes on a connection of its
// own while the scheduler asks its first question, here with a note waiting
// to be sent: the question waits for that writer (whose transaction ends
// when the busy handler is first called) and answers, instead of failing
// with "database is locked" and leaving the scheduler with no answer.
TEST_F(CloudSyncCommands, TheNextActionWaitsForAnotherConnectionsWrite) {
  enable_webdav();
  ok("save_note_document", {{"input",
                             {{"title", "Harbour log"},
                              {"content", "<div>first light</div>"},
                              {"note_type", "note_v2_rich_blocks"},
                              {"replace_blocks", true},
                              {"blocks", json::array()}}}});
  auto other = db::Connection::open(dir_ / "app" / "data.db");
  ASSERT_TRUE(other) << other.error().display();
  // Passed to the C callback as a plain pointer, so it has to outlive the command call below.
  struct Writer {
    db::Connection* conn;
    std::atomic<int> waits{0};
  } writer{&*other};
  {
    auto guard = state_->main_db.lock_or_fail(std::string(kPoisonedLockText));
    ASSERT_TRUE(guard);
    // SQLite keeps one busy handler per connection, so this replaces the one set before. The lock
    // is given up after this block, as the command needs it.
    sqlite3_busy_handler((*guard)->raw(),
                         [](void* data, int) -> int {
                           auto* w = static_cast<Writer*>(data);
                           // The first call ends the other connection's transaction; returning 1
                           // makes SQLite try the lock again. Without the commit it would retry
                           // for ever.
                           if (w->waits++ == 0) (void)w->conn->exec("COMMIT");
                           return 1;
                         },
                         &writer);
  }
  // IMMEDIATE takes the write lock at once, and the insert stays uncommitted until the busy
  // handler commits it.
  ASSERT_TRUE(
      other->exec("BEGIN IMMEDIATE; INSERT OR REPLACE INTO settings(key, value, updated_at) "
                  "VALUES('library.view', 'grid', 1)"));
  const app::testing::CallResult reply =
      call("get_cloud_sync_next_action", {{"input", json::object()}});
  ASSERT_TRUE(reply.ok) << reply.json;
  // At least one wait proves that the question really met the lock.
  EXPECT_GE(writer.waits.load(), 1);
  EXPECT_TRUE(json::parse(reply.json)["kind"] == "wake_at" ||
              json::parse(reply.json)["kind"] == "run_now")
      << reply.json;
  // The writer's row is there, so its transaction was committed and not lost to the question.
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'library.view'"), 1);
}

}  // namespace
}  // namespace bq::app::commands
