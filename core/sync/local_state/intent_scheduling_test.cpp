/*
 * Exercises the way a local change becomes a row of `cloud_sync_intents`, and the rules that
 * decide its scopes, due time, coalesce key, rank and account. The fixture seeds a local-only book
 * beside a synced one; tests that record through it compare the table, flattened to text, with the
 * exact expected rows. A provider has to be configured before a change recorded without an account
 * key leaves a row, so those tests call `configure_sync_provider` first. The plain `TEST` cases
 * check pure functions and need no database.
 */
#include "core/sync/local_state/intent_scheduling.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class IntentSchedulingTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    // `bx` and its bookmark `bmx` are kept off the cloud through `local_only_books`, while `bs`
    // and `bms` may sync. A filter can therefore only recognise `bookmark:bmx` as local-only by
    // going from the bookmark to its book.
    exec(
        "INSERT INTO books(uuid, title) VALUES ('bx', 'Kept'), ('bs', 'Synced');"
        "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at) VALUES "
        "('bmx', 'bx', 'c', 1, 1), ('bms', 'bs', 'c', 1, 1);"
        "INSERT INTO local_only_books(book_uuid) VALUES ('bx')");
  }
  // Fills only the fields the tests vary; `requires_scan` and the evidence keep their defaults,
  // which is why expected rows end in `{}`. Empty scopes ask the scheduler for the defaults of the
  // reason.
  Result<std::optional<CloudSyncIntent>> record(std::string reason, std::vector<std::string> keys,
                                                std::string coalesce, int64_t now,
                                                std::vector<std::string> scopes = {}) {
    LocalChangeIntent intent;
    intent.reason = std::move(reason);
    intent.scopes = std::move(scopes);
    intent.entity_keys = std::move(keys);
    intent.coalesce_key = std::move(coalesce);
    intent.now = now;
    return record_local_change_intent(conn_, std::move(intent));
  }
  // `group_concat` over no rows gives NULL, so `ifnull` turns an empty table into "". The inner
  // ORDER BY gives several rows a fixed sequence.
  std::string rows() {
    return text(
               "SELECT ifnull(group_concat(reason || ' ' || scopes_json || ' ' || "
               "entity_keys_json || ' ' || earliest_at || ' ' || evidence_json, '; '), '') "
               "FROM (SELECT * FROM cloud_sync_intents ORDER BY created_at, reason)")
        .value_or("");
  }
};

TEST_F(IntentSchedulingTest, NothingIsRecordedWithoutAProvider) {
  auto outcome = record("local_mutation", {"bookmark:bms"}, "k", 100);
  ASSERT_TRUE(outcome);
  // The outcome has two layers: the Result succeeded, yet the optional inside is empty. Having no
  // provider is a normal state, not an error.
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(rows(), "");
}

TEST_F(IntentSchedulingTest, LocalOnlyKeysAreDroppedAndDefaultsFilledIn) {
  configure_sync_provider();
  struct Case {
    const char* name;
    const char* reason;
    std::vector<std::string> keys;
    const char* expected;
  };
  // With no budget level stored, an ordinary reason waits 3 seconds, so 100 becomes 103, while
  // `tombstone` is due at once. A change whose keys are all local-only leaves no row, but one that
  // never had keys is still recorded. A bare `bx` counts as a book only for a book reason such as
  // `reader_open`; under `local_mutation` it is an opaque key and stays.
  const Case cases[] = {
      {"only local-only keys", "local_mutation", {"bookmark:bmx", "book:bx"}, ""},
      {"one key survives",
       "local_mutation",
       {"bookmark:bmx", "bookmark:bms"},
       R"(local_mutation ["catalog","structured"] ["bookmark:bms"] 103 {})"},
      {"no keys at all",
       "structured_push",
       {},
       R"(structured_push ["ask_book","notes","structured"] [] 103 {})"},
      {"a book uuid for a book reason", "reader_open", {"bx"}, ""},
      {"a book uuid as a plain key",
       "local_mutation",
       {"bx"},
       R"(local_mutation ["catalog","structured"] ["bx"] 103 {})"},
      {"an immediate reason", "tombstone", {"book:bs"}, R"(tombstone ["all"] ["book:bs"] 100 {})"},
  };
  for (const Case& c : cases) {
    // All cases share the coalesce key `k`, so a row left by the previous case would be merged
    // into the next one.
    exec("DELETE FROM cloud_sync_intents");
    ASSERT_TRUE(record(c.reason, c.keys, "k", 100)) << c.name;
    EXPECT_EQ(rows(), c.expected) << c.name;
  }
}

TEST_F(IntentSchedulingTest, ChangesOfOneCoalesceKeyMergeIntoOnePendingRow) {
  configure_sync_provider();
  ASSERT_TRUE(record("local_mutation", {"bookmark:z", "bookmark:a"}, "k", 100, {"structured"}));
  // The second call repeats `bookmark:a` and brings another scope. The result is the sorted union
  // of both calls, with `bookmark:a` once, and the due time stays 103 because both calls ask for
  // the same one.
  ASSERT_TRUE(record("local_mutation", {"bookmark:m", "bookmark:a"}, "k", 100, {"catalog"}));
  EXPECT_EQ(rows(),
            R"(local_mutation ["catalog","structured"] ["bookmark:a","bookmark:m","bookmark:z"])"
            R"( 103 {})");
}

TEST_F(IntentSchedulingTest, TheBudgetLevelSetsTheDelay) {
  struct Case {
    const char* account;
    const char* configured;  // nullptr: not configured
    const char* reason;
    int64_t delay;
  };
  // Level names are matched without regard to case or outer blanks, and an unrecognised level
  // gives a delay of 5 here. The same `background_scan` waits 300, 60 or 15 seconds at low,
  // default and high, whereas `manual` waits for nothing.
  const Case cases[] = {
      {"webdav:a", nullptr, "local_mutation", 3},
      {"s3:a", nullptr, "background_scan", 60},
      {"google_drive:a", nullptr, "remote_republish", 1},
      {"icloud:a", "low", "background_head_check", 5},
      {"webdav:a", "unlimited", "local_mutation", 0},
      {"webdav:a", "LOW", "background_scan", 300},
      {"unknown:a", nullptr, "local_mutation", 5},
      {"webdav:a", "high", "manual", 0},
      {"webdav:a", " HIGH ", "background_scan", 15},
      {"webdav:", "unlimited", "local_mutation", 0},
      {"  webdav:a ", "unlimited", "local_mutation", 0},
      {"webdav:a", " local_mutation ", "local_mutation", 5},
  };
  for (const Case& c : cases) {
    // A level stored for an earlier case would otherwise apply to a later one that expects the
    // default.
    exec("DELETE FROM cloud_sync_provider_runtime_state");
    if (c.configured) {
      auto stmt = conn_.prepare(
          "INSERT INTO cloud_sync_provider_runtime_state(account_key, budget_level, "
          "budget_level_configured, updated_at) VALUES (?1, ?2, 1, 0)");
      ASSERT_TRUE(stmt);
      // An empty account part is the device account's level.
      const std::string stored =
          std::string(c.account) == "webdav:" ? "webdav:device-account" : "webdav:a";
      // WebDAV rows are stored under the clean key even when the case's account is padded or lacks
      // its id. The lookup thus has to trim `  webdav:a ` and map `webdav:` to
      // `webdav:device-account` to find them.
      stmt->bind_all(
          std::string(c.account).find("webdav") != std::string::npos ? stored : c.account,
          c.configured);
      ASSERT_TRUE(stmt->run());
    }
    auto level = load_request_budget_level(conn_, c.account);
    ASSERT_TRUE(level);
    EXPECT_EQ(intent_due_at(c.reason, *level, 1000), 1000 + c.delay)
        << c.account << " " << c.reason;
  }
  // One second below the largest int64 any longer delay would overflow, so the due time is clamped
  // to the maximum instead of wrapping into the past.
  EXPECT_EQ(intent_due_at("local_mutation", CloudSyncBudgetLevel::Low,
                          std::numeric_limits<int64_t>::max() - 1),
            std::numeric_limits<int64_t>::max());
}

TEST_F(IntentSchedulingTest, RepublishOnlyTheAccountlessFormFiltersLocalOnlyRecords) {
  configure_sync_provider();
  const std::vector<std::string> none;
  // Without entity keys neither form has anything to republish, and both succeed without writing a
  // row.
  ASSERT_TRUE(record_remote_republish_intent(conn_, "structured", none, 100));
  ASSERT_TRUE(schedule_remote_republish_intent(conn_, "webdav:a", "structured", none, 100));
  EXPECT_EQ(rows(), "");

  const std::vector<std::string> keys = {"bookmark:bmx"};
  ASSERT_TRUE(record_remote_republish_intent(conn_, "structured", keys, 100));
  EXPECT_EQ(rows(), "");
  // The form that takes an account key stores the same local-only bookmark that the accountless
  // form just dropped, so its caller has to do any filtering beforehand.
  ASSERT_TRUE(schedule_remote_republish_intent(conn_, "webdav:a", "structured", keys, 100));
  EXPECT_EQ(
      rows(),
      R"(remote_republish ["structured"] ["bookmark:bmx"] 103 {"source":"remote_apply_local_wins"})");
  EXPECT_EQ(*text("SELECT coalesce_key FROM cloud_sync_intents"), "remote-republish:structured");
}

TEST_F(IntentSchedulingTest, ALevelNotMarkedConfiguredIsIgnored) {
  // The row sits under exactly the key that the empty account id below resolves to. Only the zero
  // in `budget_level_configured` keeps `unlimited` from being applied.
  exec(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, budget_level, "
      "budget_level_configured, updated_at) VALUES ('webdav:device-account', 'unlimited', 0, 0)");
  auto level = load_request_budget_level(conn_, domain::CloudSyncProviderPresetId::Webdav, "");
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, CloudSyncBudgetLevel::Medium);
  // iCloud has its own default: no wait for a local mutation and 5 seconds for a background scan,
  // against 3 and 60 seconds for the default level of the other providers tested above.
  auto icloud =
      load_request_budget_level(conn_, domain::CloudSyncProviderPresetId::ICloud, std::nullopt);
  ASSERT_TRUE(icloud);
  EXPECT_EQ(intent_due_at("local_mutation", *icloud, 1000), 1000);
  EXPECT_EQ(intent_due_at("background_scan", *icloud, 1000), 1005);
}

TEST(AccountKey, ProviderNameAndTrimmedAccountOrTheDeviceAccount) {
  using P = domain::CloudSyncProviderPresetId;
  struct Case {
    P preset;
    std::optional<std::string_view> id;
    const char* expected;
  };
  // A missing, empty or blank id falls back to the device account, which iCloud calls
  // `device_apple` and the others `device-account`.
  const Case cases[] = {
      {P::Webdav, " alice ", "webdav:alice"},
      {P::Webdav, std::nullopt, "webdav:device-account"},
      {P::S3, "  ", "s3:device-account"},
      {P::ICloud, std::nullopt, "icloud:device_apple"},
      {P::ICloud, "me", "icloud:me"},
      {P::OneDrive, "x", "onedrive:x"},
      {P::GoogleDrive, "", "google_drive:device-account"},
  };
  for (const Case& c : cases) EXPECT_EQ(cloud_account_key(c.preset, c.id), c.expected);
  // The setting spells this provider `one_drive` but account keys start with `onedrive`. The two
  // spellings are not interchangeable, so a key prefix can't be fed back in as a setting.
  EXPECT_EQ(cloud_provider_preset_from_setting(" one_drive "), P::OneDrive);
  EXPECT_EQ(cloud_provider_preset_from_setting("onedrive"), std::nullopt);
}

TEST_F(IntentSchedulingTest, TheConfiguredAccountKeyUsesTheProviderName) {
  configure_sync_provider();
  EXPECT_EQ(*configured_sync_account_key(conn_), "webdav:device-account");
  // The stored value is a JSON string with blanks inside its quotes, so trimming has to happen
  // after the quotes are removed as well.
  exec(
      "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_account_id', '\" "
      "bob \"')");
  EXPECT_EQ(*configured_sync_account_key(conn_), "webdav:bob");
}

// Every step keys its bookkeeping by the configured key, the run by the key
// of the connection's account id: for S3 (whose id is a JSON array) both
// must be the same text, or no step finds the run's rows.
TEST_F(IntentSchedulingTest, TheConfiguredS3AccountKeyIsTheRunsKey) {
  const std::string id = R"(["https://s3.example.com","books","lib"])";
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', 's3')");
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_account_id', '" +
       id + "')");
  // The id parses as a JSON array, not a string, and must come back character for character, since
  // the account key is built from this text.
  EXPECT_EQ(*read_sync_account_id(conn_), id);
  EXPECT_EQ(*configured_sync_account_key(conn_),
            cloud_account_key(domain::CloudSyncProviderPresetId::S3, id));
  // A blank id reads as none rather than as an empty string, so callers have one case to test for.
  exec("UPDATE settings SET value = '  ' WHERE key = 'cloud.sync.provider_account_id'");
  EXPECT_EQ(read_sync_account_id(conn_)->has_value(), false);
}

TEST(IntentVocabulary, ReasonsAreTrimmedAndKeysCanonical) {
  struct Case {
    const char* reason;
    const char* keys;  // comma-separated
    int priority;
    const char* coalesce;
  };
  // A targeted reason takes its coalesce key from the first key that isn't blank: " ,book:b1"
  // gives `book:b1`. With no keys it uses the intent's own id, so such intents don't merge with
  // each other. The maintenance form carries the reason as given, leading blank included, although
  // other reasons are matched after trimming.
  const Case cases[] = {
      {" manual ", "", 4, "full"},
      {"reader_open", " ,book:b1", 4, "targeted_book:book:b1"},
      {"translation_preflight", "", 4, "targeted_book:intent-1"},
      {"targeted_repair", "book:b2", 3, "targeted_repair:book:b2"},
      {"structured_push", "", 3, "structured_push"},
      {"device-management", "", 1, "account_scope"},
      {"reader_progress", "", 1, "account_scope"},
      {"cover_transfer", "", 1, "cover_transfer"},
      {"submitted_settle", "", 1, "submitted_settle"},
      {"full_inventory_repair", "", 6, "full_inventory_repair"},
      {" checkpoint", "", 0, "maintenance: checkpoint"},
      {"cloudkit_reconcile", "", 0, "maintenance:cloudkit_reconcile"},
      {"remote_republish", "", 1, "full"},
      {"tombstone", "", 5, "full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CloudSyncIntent intent;
    intent.id = "intent-1";
    intent.reason = c.reason;
    std::string keys = c.keys;
    // An empty list adds no key at all, while a blank piece before a comma is kept to test that it
    // is skipped. For the last piece `comma` is `npos`, and `substr` cuts the oversized length at
    // the end of the text.
    for (size_t start = 0; !keys.empty() && start <= keys.size();) {
      const size_t comma = keys.find(',', start);
      intent.entity_keys.push_back(keys.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    EXPECT_EQ(intent_reason_priority(c.reason), c.priority);
    EXPECT_EQ(canonical_intent_coalesce_key(intent), c.coalesce);
  }
  EXPECT_EQ(default_intent_scopes(" local_mutation "),
            (std::vector<std::string>{"catalog", "structured"}));
  EXPECT_EQ(intent_due_at(" background_scan ", CloudSyncBudgetLevel::Low, 0), 300);
}

TEST_F(IntentSchedulingTest, OnlyAnExactRetryBringsRepairsWaitingForTheUserForward) {
  // Both repairs are due at 9000 and differ only in `requires_user_action`, set for `h1` and clear
  // for `h2`. The hash after `remote-repair:` ties each intent to its reconcile row.
  exec(
      "INSERT INTO cloud_sync_visibility_reconcile(account_key, object_key_hash, first_seen_at, "
      "deadline_at, updated_at, requires_user_action) VALUES ('webdav:device-account', 'h1', 0, "
      "0, 0, 1), ('webdav:device-account', 'h2', 0, 0, 0, 0);"
      "INSERT INTO cloud_sync_intents(id, account_key, earliest_at, coalesce_key, reason, "
      "created_at, updated_at) VALUES ('r1', 'webdav:device-account', 9000, 'remote-repair:h1', "
      "'targeted_repair', 0, 0), ('r2', 'webdav:device-account', 9000, 'remote-repair:h2', "
      "'targeted_repair', 0, 0)");
  const auto schedule = [&](const char* reason) {
    LocalChangeIntent intent;
    intent.reason = reason;
    intent.coalesce_key = "retry-key";
    intent.now = 1000;
    ASSERT_TRUE(build_and_upsert_cloud_sync_intent(conn_, "webdav:device-account", intent));
  };
  // Unlike the lookups of priority and scopes, this match doesn't trim: the padded reason is
  // accepted as an intent but leaves `r1` at 9000.
  schedule(" retry ");
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents WHERE id = 'r1'"), 9000);
  schedule("retry");
  // The exact reason pulls `r1` to the intent's `now` of 1000. `r2` stays at 9000 because its
  // object isn't waiting for the user.
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents WHERE id = 'r1'"), 1000);
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents WHERE id = 'r2'"), 9000);
}

TEST(IntentOrder, PriorityThenEarliestThenCreationThenId) {
  auto intent = [](std::string id, std::string reason, int64_t earliest, int64_t created) {
    CloudSyncIntent row;
    row.id = std::move(id);
    row.reason = std::move(reason);
    row.earliest_at = earliest;
    row.created_at = created;
    return row;
  };
  // The rows make each rule decide once. `g` leads by priority though it is due last, and `d`
  // beats the retries due before it. Among the retries due at 50, creation time puts `b` behind
  // the others, and the id orders `c`, `e`, `ee`. `f` comes last despite being due at 0.
  std::vector<CloudSyncIntent> rows = {
      intent("a", "local_mutation", 100, 1), intent("b", "retry", 50, 9),
      intent("c", "retry", 50, 3),           intent("d", "reader_open", 200, 1),
      intent("ee", "retry", 50, 3),          intent("e", "retry", 50, 3),
      intent("f", "retention", 0, 0),        intent("g", "tombstone", 900, 9),
  };
  // `std::sort` is not stable, so only the final comparison by id makes the order of otherwise
  // equal rows predictable.
  std::sort(rows.begin(), rows.end(), compare_cloud_sync_intents);
  std::string order;
  for (const auto& row : rows) order += row.id + " ";
  EXPECT_EQ(order, "g d c e ee b a f ");
}

}  // namespace
}  // namespace bq::sync::local_state
