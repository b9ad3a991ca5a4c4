/*
 * Checks the sync overview and the small status records through a test database and JSON text. The
 * fixture writes settings, book files, scan state and intents as plain rows, then reads them back
 * through the functions under test, so each test controls exactly what the counts are drawn from.
 * The remote overview is taken through its three states in turn: no provider, nothing cached, and
 * a cached record that is then spoiled. The record tests need no database; they parse text and
 * either write it out again or look for a fragment of the error.
 */
#include "core/sync/local_state/due_intents/sync_overview.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/record.h"
#include "core/sync/local_state/due_intents/due_intents_test_support.h"

namespace bq::sync::local_state {
namespace {

class SyncOverviewTest : public test_support::DueIntentsTest {
 protected:
  // Stores the switch and configures a provider, also when `on` is false, so a disabled overview
  // in a test comes from the setting and not from a missing account. The row is replaced, which
  // lets one test switch from off to on.
  void enable(bool on) {
    exec(
        fmt::format("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.enabled', "
                    "'{}')",
                    on ? 1 : 0));
    configure_sync_provider();
  }
  records::CloudSyncOverview overview() {
    auto read = get_cloud_sync_overview_counts(conn_);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one. After a failed read the test is marked failed and goes on
    // with an empty overview.
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *read : records::CloudSyncOverview{};
  }
};

// The four expected counts add up to seven for nine rows, so a file's status can leave it out of
// all of them. `submitted` counts together with `uploading`, and `blocked` together with `failed`.
TEST_F(SyncOverviewTest, BookFilesAreCountedByStatusGroup) {
  int n = 0;
  for (const char* status : {"pending", "pending", "uploading", "submitted", "failed", "blocked",
                             "uploaded", "content_stored", "catalog_pending"}) {
    // `n` advances once per row and gives each book and file its own uuid, b0/f0 up to b8/f8;
    // without it the two `pending` rows would share one.
    exec(
        fmt::format("INSERT INTO books(uuid, title, path) VALUES ('b{0}', 'T', '/b{0}'); "
                    "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, "
                    "updated_at) VALUES ('f{0}', 'b{0}', '/b{0}', '{1}', 1)",
                    n++, status));
  }
  const auto counts = overview();
  EXPECT_EQ(counts.pending_count, 2);
  EXPECT_EQ(counts.uploading_count, 2);
  EXPECT_EQ(counts.failed_count, 2);
  EXPECT_EQ(counts.uploaded_count, 1);
}

TEST_F(SyncOverviewTest, LastScanIsADecimalIntegerOrNothing) {
  struct Case {
    const char* stored;
    std::optional<int64_t> expected;
  };
  // One leading sign is accepted, so "+1700" reads as 1700. A blank, a trailing letter, a second
  // sign, an empty text or a number beyond int64_t (twenty nines) gives no time at all, and the
  // overview itself must still succeed.
  const Case cases[] = {{"1700", 1700},
                        {"+1700", 1700},
                        {"-5", -5},
                        {" 1700", std::nullopt},
                        {"17a", std::nullopt},
                        {"", std::nullopt},
                        {"+-1", std::nullopt},
                        {"99999999999999999999", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case overwrites the same key, so no value from the case before can be read by mistake.
    exec(
        fmt::format("INSERT OR REPLACE INTO cloud_sync_state(key, value) VALUES "
                    "('cloud.sync.last_scan_at', '{}')",
                    c.stored));
    EXPECT_EQ(overview().last_scan_at, c.expected);
  }
}

// Four intents differ in one respect each. The completed one (300) and the one with an unknown
// retry status (400) are newer but passed over, and the search goes on past them; of the two left,
// the running one at 200 wins over the one at 100.
TEST_F(SyncOverviewTest, RetryStatusIsTheNewestOpenOneAndOnlyWhileEnabled) {
  add({.id = "old",
       .reason = "retry",
       .updated_at = 100,
       .evidence_json = R"({"retry_status":"retry_pending"})"});
  add({.id = "new",
       .reason = "retry",
       .status = "running",
       .updated_at = 200,
       .evidence_json = R"({"retry_status":"upload_unconfirmed"})"});
  add({.id = "done",
       .reason = "retry",
       .status = "completed",
       .updated_at = 300,
       .evidence_json = R"({"retry_status":"retry_pending"})"});
  add({.id = "other",
       .reason = "retry",
       .updated_at = 400,
       .evidence_json = R"({"retry_status":"something_else"})"});
  // The intents are already in place here, so the missing retry status comes from the switch
  // alone; the same rows give a status once it is on.
  enable(false);
  EXPECT_EQ(overview().retry_status, std::nullopt);
  EXPECT_FALSE(overview().enabled);
  enable(true);
  EXPECT_TRUE(overview().enabled);
  EXPECT_EQ(overview().retry_status, "upload_unconfirmed");
}

TEST_F(SyncOverviewTest, RemoteOverviewNeedsAProviderAndAReadableCache) {
  // Must come before `configure_sync_provider`, since the error is expected only while no provider
  // is set.
  auto none = get_cloud_sync_remote_overview_core(conn_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "cloud_provider_not_selected");

  configure_sync_provider();
  auto empty = get_cloud_sync_remote_overview_core(conn_);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->book_count, 0);
  EXPECT_FALSE(empty->updated_at);

  // The account key has to match the account that `configure_sync_provider` sets up, or the lookup
  // would give the empty overview again. The blank after the closing brace is deliberate: trailing
  // whitespace is still valid.
  exec(
      "INSERT INTO cloud_sync_remote_overview_cache(account_key, overview_json, observed_at) "
      "VALUES ('webdav:device-account', '{\"book_count\":3,\"note_count\":1,"
      "\"highlight_count\":2,\"updated_at\":9} ', 1)");
  auto cached = get_cloud_sync_remote_overview_core(conn_);
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(cached->book_count, 3);
  EXPECT_EQ(cached->updated_at, 9);

  // One stray character after the JSON turns the same cached row into an error; an unreadable
  // cache is not passed off as an empty overview.
  exec("UPDATE cloud_sync_remote_overview_cache SET overview_json = overview_json || 'x'");
  EXPECT_FALSE(get_cloud_sync_remote_overview_core(conn_));
}

}  // namespace
}  // namespace bq::sync::local_state

namespace bq::sync::records {
namespace {

// The three small records are read leniently (any order, unknown members,
// or an array of the values) and written with every member.
TEST(SyncStatusRecordsTest, ReadInAnyFormWrittenInFull) {
  struct Case {
    const char* name;
    std::function<std::string(std::string_view)> read;
    const char* input;
    const char* expected;
  };
  // The argument only carries the record type, and its value is never read. A parse error is
  // returned as text, so it fails the comparison below and shows its message there.
  const auto roundtrip = [](auto tag) {
    using T = decltype(tag);
    return [](std::string_view text) -> std::string {
      auto read = json::read_text<T>(text);
      return read ? json::write(*read) : "error: " + read.error().message;
    };
  };
  // Between them the cases pin that output keeps the record's own member order whatever the input
  // order, that unknown members are dropped, and that absent optional ones are written as null. In
  // the array form position decides: the 7 in third place becomes `last_scan_at`.
  const Case cases[] = {
      {"next action with kind and ids only", roundtrip(CloudSyncNextAction{}),
       R"({"intent_ids":[],"kind":"idle","extra":1})",
       R"({"kind":"idle","at":null,"intent_ids":[],"reason":null})"},
      {"next action as an array", roundtrip(CloudSyncNextAction{}),
       R"(["run_now",5,["a"],"intent_due"])",
       R"({"kind":"run_now","at":5,"intent_ids":["a"],"reason":"intent_due"})"},
      {"overview as an array", roundtrip(CloudSyncOverview{}), R"([true,null,7,1,2,3,4])",
       R"({"enabled":true,"retry_status":null,"last_scan_at":7,"pending_count":1,)"
       R"("uploading_count":2,"failed_count":3,"uploaded_count":4})"},
      {"identity without account id", roundtrip(CloudSyncProviderIdentity{}),
       R"({"provider":"webdav","account_key":"webdav:device-account","budget_level":"medium"})",
       R"({"provider":"webdav","account_key":"webdav:device-account","account_id":null,)"
       R"("budget_level":"medium"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(c.input), c.expected);
  }
}

// Leniency ends here: `intent_ids` is required even though `at` and `reason` may be left out, and
// a repeated member is an error instead of the last value winning.
TEST(SyncStatusRecordsTest, MissingRepeatedAndMiscountedMembersAreNamed) {
  auto missing = json::read_text<CloudSyncNextAction>(R"({"kind":"idle"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `intent_ids`"), std::string::npos)
      << missing.error().message;
  // Every required member is present, so the second `enabled` is the only thing that can be
  // refused.
  auto repeated = json::read_text<CloudSyncOverview>(
      R"({"enabled":true,"enabled":false,"pending_count":0,"uploading_count":0,)"
      R"("failed_count":0,"uploaded_count":0})");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().message.find("duplicate field `enabled`"), std::string::npos)
      << repeated.error().message;
  // Six values are given for seven members. The message names the number expected, not the number
  // found.
  for (auto [text, expected] :
       {std::pair{R"([true,null,7,1,2,3])", "struct CloudSyncOverview with 7 elements"}}) {
    auto counted = json::read_text<CloudSyncOverview>(text);
    ASSERT_FALSE(counted);
    EXPECT_NE(counted.error().message.find(expected), std::string::npos) << counted.error().message;
  }
  // The null for the account id is a value and takes up its place; what the array lacks is the
  // fourth element, the budget level.
  auto identity = json::read_text<CloudSyncProviderIdentity>(R"(["s3","s3:a",null])");
  ASSERT_FALSE(identity);
  EXPECT_NE(identity.error().message.find("struct CloudSyncProviderIdentity with 4 elements"),
            std::string::npos)
      << identity.error().message;
}

}  // namespace
}  // namespace bq::sync::records
