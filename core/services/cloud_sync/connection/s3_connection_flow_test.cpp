/*
 * Exercises saving, reading and disconnecting S3 connections with an in-memory secret store and a
 * scripted storage test. The fixture's context() ties the store, the library and the data
 * directory together, records each connection that reaches the storage test and lets a test choose
 * its error. Since a save first bootstraps the account, tests that later move to another account
 * drain the queue, or the pending-work check would stop them early. Database triggers, refused
 * removals and a poisoned mutex provoke the failures that come after validation.
 */
#include "core/services/cloud_sync/connection/s3_connection_flow.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/db/schema.h"
#include "core/services/cloud_sync/connection/connection_flow_test_support.h"
#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/services/cloud_sync/connection/s3_connection_store.h"
#include "core/services/settings/settings_service.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync::connection {
namespace {

// The memory store, with removals that can be made to fail on their own.
class RefusingSecretStore final : public secret_store::SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    return inner.read(service, account);
  }
  Status write(std::string_view service, std::string_view account, std::string_view label,
               std::string_view secret) override {
    return inner.write(service, account, label, secret);
  }
  Status remove(std::string_view service, std::string_view account) override {
    // Only removal can be refused; writes keep working, so a rollback to an earlier record still
    // succeeds while a rollback to no entry fails.
    if (refuse_removals) return fail("keyring is locked");
    return inner.remove(service, account);
  }

  testing::MemorySecretStore inner;
  bool refuse_removals = false;
};

// The account id is a JSON array of normalised endpoint, bucket and prefix. Region and keys are
// not part of it, so changing them keeps the account.
constexpr const char* kAccountA = R"(["https://s3.example.org","books","lib"])";

class S3ConnectionFlowTest : public test_support::ConnectionFlowTest<RefusingSecretStore> {
 protected:
  // Also called by hand between the rows of a table test, where no new fixture object is made; the
  // recorded connections and the scripted error must therefore be cleared here.
  void SetUp() override {
    ConnectionFlowTest::SetUp();
    tested_.clear();
    test_error_.reset();
  }
  S3ConnectionContext context() {
    return S3ConnectionContext{secrets_, dir_, library_,
                               [this](const domain::S3ConnectionInput& record) -> Status {
                                 // Recorded before the scripted error is returned, so a refused
                                 // connection still counts as one the storage was asked about.
                                 tested_.push_back(record);
                                 if (test_error_) return fail(*test_error_);
                                 return {};
                               },
                               [] { return int64_t{100}; }};
  }
  static domain::S3ConnectionInput input(std::string bucket = "books",
                                         std::string secret = "secret") {
    domain::S3ConnectionInput in;
    in.config = {" https://s3.example.org/ ", std::move(bucket), "eu-west-1", "lib", true};
    in.access_key_id = "AKID";
    in.secret_access_key = std::move(secret);
    return in;
  }
  using Selection =
      std::tuple<bool, std::optional<CloudProviderPreset>, std::optional<std::string>>;
  Selection stored_selection() {
    const CloudSyncSettings s = stored_settings();
    return {s.enabled, s.provider_preset, s.provider_account_id};
  }
  // Changes the selection behind the connection flow's back, so the S3 entry stays in the secret
  // store while another provider is active.
  void select(CloudProviderPreset preset, std::string account) {
    auto guard = library_.lock();
    ASSERT_TRUE(settings::write_cloud_sync_settings(settings::SettingsStore{*guard, secrets_},
                                                    CloudSyncSettings{true, preset, account}, 5));
  }
  // Reads the inner store directly, which gives the exact stored text without parsing it, so a
  // damaged entry can be compared too.
  std::optional<std::string> secret() {
    return *secrets_.inner.read(kS3SecretService, kS3SecretAccount);
  }
  // Both triggers are needed because a setting may be written as an update or as an insert. Reads
  // still work, so the checks before the write pass and the failure hits the selection itself.
  void fail_settings_writes() {
    exec(
        "CREATE TRIGGER refuse_settings_update BEFORE UPDATE ON settings BEGIN SELECT "
        "RAISE(ABORT, 'settings are read-only'); END");
    exec(
        "CREATE TRIGGER refuse_settings_insert BEFORE INSERT ON settings BEGIN SELECT "
        "RAISE(ABORT, 'settings are read-only'); END");
  }
  // As if everything the first sync queued had been sent: every record
  // marked synced and the queues emptied.
  void drain_queue() {
    std::vector<std::string> tables;
    {
      // The inner scope finishes the statement and releases the lock before the updates below run.
      auto guard = library_.lock();
      // Finds the tables by their sync_status column in the schema, so a table that gains this
      // column later is drained without a change here.
      auto statement = guard->prepare(
          "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND EXISTS "
          "(SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'sync_status')");
      ASSERT_TRUE(statement);
      while (*statement->step()) tables.push_back(*statement->text(0));
    }
    for (const std::string& table : tables) {
      exec("UPDATE " + table + " SET sync_status = 'synced'");
    }
    exec("DELETE FROM cloud_sync_queue; DELETE FROM cloud_sync_entity_states");
  }
  void queue_pending_item() {
    exec(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "created_at, updated_at) VALUES ('q', 'note', 'n', 'upsert', 'upload', 1, 1)");
  }

  std::vector<domain::S3ConnectionInput> tested_;
  std::optional<std::string> test_error_;
};

TEST_F(S3ConnectionFlowTest, SaveTestsStoresNormalisedAndSelectsS3) {
  const auto status = save_s3_connection(context(), input());
  ASSERT_TRUE(status) << status.error().display();
  // The storage is tested with the normalised record.
  ASSERT_EQ(tested_.size(), 1u);
  EXPECT_EQ(tested_[0].config.endpoint, "https://s3.example.org");
  EXPECT_TRUE(status->configured);
  EXPECT_EQ(status->account_id, kAccountA);
  EXPECT_EQ(status->config->endpoint, "https://s3.example.org");
  // The whole text is compared, so field order and the explicit null for the missing session token
  // are part of the expected format.
  EXPECT_EQ(secret(),
            R"({"config":{"endpoint":"https://s3.example.org","bucket":"books",)"
            R"("region":"eu-west-1","prefix":"lib","path_style":true},"access_key_id":"AKID",)"
            R"("secret_access_key":"secret","session_token":null})");
  // The reply must carry no keys. Searching for "secret" would also catch a field name such as
  // secret_access_key, not just the value.
  const std::string reply = json::write(*status);
  EXPECT_EQ(reply.find("AKID"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
  EXPECT_EQ(stored_selection(), (Selection{true, CloudProviderPreset::kS3, kAccountA}));

  // New keys and another region: the same account.
  domain::S3ConnectionInput rekeyed = input("books", "rotated");
  rekeyed.config.region = "us-east-1";
  // The queue is not drained first: saving the same account again must not be held up by its own
  // pending work.
  ASSERT_TRUE(save_s3_connection(context(), rekeyed));
  EXPECT_NE(secret()->find("rotated"), std::string::npos);
  EXPECT_EQ(stored_settings().provider_account_id, kAccountA);

  // Another bucket: another account.
  drain_queue();
  // Bucket "papers" gives a different account id under the same preset, which the pending-work
  // check would refuse had the queue not been emptied.
  const auto moved = save_s3_connection(context(), input("papers"));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(stored_settings().provider_account_id, R"(["https://s3.example.org","papers","lib"])");
  EXPECT_TRUE(json::equal(*read_s3_connection_status(secrets_), *moved));
}

TEST_F(S3ConnectionFlowTest, RefusalsLeaveTheEarlierConnectionAndSettings) {
  ASSERT_TRUE(save_s3_connection(context(), input()));
  const std::optional<std::string> before = secret();
  tested_.clear();

  struct Case {
    const char* name;
    domain::S3ConnectionInput input;
    std::optional<std::string> test_error;
    bool pending_work;
    // Compared as a prefix, so the number after "cloud_sync_has_pending_work:" is left open.
    std::string error;
    bool storage_asked;
  };
  domain::S3ConnectionInput plain_http = input();
  plain_http.config.endpoint = "http://s3.example.org";
  domain::S3ConnectionInput no_key = input();
  no_key.access_key_id = "  ";
  // The last column fixes the order of the steps: validation and the pending-work check refuse
  // before the storage is contacted, and only the scripted storage error comes after it. Each row
  // must leave the first connection's secret and selection as they were.
  const Case cases[] = {
      {"plain http", plain_http, std::nullopt, false, "S3 endpoint must use HTTPS", false},
      {"blank key", no_key, std::nullopt, false, "S3 credentials are required", false},
      {"storage refuses", input("books", "wrong"), "SignatureDoesNotMatch", false,
       "SignatureDoesNotMatch", true},
      {"pending work, other account", input("papers"), std::nullopt, true,
       "cloud_sync_has_pending_work:", false},
  };
  for (const Case& c : cases) {
    tested_.clear();
    test_error_ = c.test_error;
    // Clears what the first save or the previous row queued, so only the row that asks for pending
    // work has some.
    drain_queue();
    if (c.pending_work) queue_pending_item();
    const auto saved = save_s3_connection(context(), c.input);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().display().starts_with(c.error))
        << c.name << ": " << saved.error().display();
    EXPECT_EQ(!tested_.empty(), c.storage_asked) << c.name;
    EXPECT_EQ(secret(), before) << c.name;
    EXPECT_EQ(stored_selection(), (Selection{true, CloudProviderPreset::kS3, kAccountA})) << c.name;
  }

  // The input is valid and the account unchanged, so the poisoned lock is the one reason left to
  // fail; the first selection check meets it and the secret is not touched.
  library_.poison();
  test_error_.reset();
  EXPECT_EQ(save_s3_connection(context(), input()).error().display(),
            "database mutex was poisoned");
  EXPECT_EQ(secret(), before);
}

TEST_F(S3ConnectionFlowTest, SessionTokenAbsentOrNullIsStoredAsNull) {
  for (const std::optional<std::string>& token :
       {std::optional<std::string>(), std::optional<std::string>("session")}) {
    domain::S3ConnectionInput in = input();
    in.session_token = token;
    ASSERT_TRUE(save_s3_connection(context(), in));
    const auto loaded = read_s3_connection_secret(secrets_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->session_token, token);
    // Both sides are true without a token and both false with "session": a missing token is
    // written as a literal null, not left out.
    EXPECT_EQ(secret()->find(R"("session_token":null)") != std::string::npos, !token);
  }
}

TEST_F(S3ConnectionFlowTest, DamagedEntryFailsStatusAndSaveUntilDisconnected) {
  // The entry is valid JSON but lacks the configuration fields and the secret key, so it fails as
  // a connection record.
  ASSERT_TRUE(secrets_.inner.write(kS3SecretService, kS3SecretAccount, "x",
                                   R"({"config":{},"access_key_id":"a"})"));
  const auto status = read_s3_connection_status(secrets_);
  ASSERT_FALSE(status);
  const std::string damage = status.error().display();
  // The save stops while loading the previous entry, before writing anything: it gives the same
  // error as the status call, the damaged text stays byte for byte and no provider is selected.
  const auto saved = save_s3_connection(context(), input());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), damage);
  EXPECT_EQ(secret(), R"({"config":{},"access_key_id":"a"})");
  EXPECT_FALSE(stored_settings().provider_preset);

  // Disconnecting works on the same damaged entry and is the way back to a plain "not configured"
  // status.
  ASSERT_TRUE(disconnect_s3(context()));
  EXPECT_TRUE(json::equal(*read_s3_connection_status(secrets_), S3ConnectionStatus{}));
}

TEST_F(S3ConnectionFlowTest, FailedSelectionRollsTheEntryBack) {
  struct Case {
    const char* name;
    bool earlier_connection;
    bool refuse_removals;
    bool entry_after;
    std::string suffix;
  };
  // Row one restores the old record by writing it, row two restores "no entry" by removing the new
  // one. In row three that removal is refused, so the new "papers" entry stays and the error must
  // say so with the suffix.
  const Case cases[] = {
      {"earlier connection written back", true, false, true, ""},
      {"first save: the new entry removed", false, false, false, ""},
      {"removal refused: reported", false, true, true, std::string(kS3RollbackFailedSuffix)},
  };
  for (const Case& c : cases) {
    // Starts each row afresh; the framework itself calls SetUp() once for the whole test, not once
    // a row.
    SetUp();
    std::optional<std::string> earlier;
    if (c.earlier_connection) {
      ASSERT_TRUE(save_s3_connection(context(), input("books", "old")));
      earlier = secret();
      // Otherwise the move to "papers" would be refused as pending work and never reach the
      // rollback.
      drain_queue();
    }
    // Set up only now, because the earlier connection above has to write its settings
    // successfully.
    fail_settings_writes();
    secrets_.refuse_removals = c.refuse_removals;
    const auto saved = save_s3_connection(context(), input("papers", "new"));
    ASSERT_FALSE(saved) << c.name;
    const std::string text = saved.error().display();
    EXPECT_NE(text.find("settings are read-only"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.ends_with(kS3RollbackFailedSuffix), !c.suffix.empty()) << c.name;
    // The secret store's own message stays out of the reply; the suffix alone reports the failed
    // rollback.
    EXPECT_EQ(text.find("keyring is locked"), std::string::npos) << c.name;
    if (!c.entry_after) {
      EXPECT_FALSE(secret()) << c.name;
    } else if (earlier) {
      EXPECT_EQ(secret(), earlier) << c.name;
    } else {
      EXPECT_NE(secret()->find("papers"), std::string::npos) << c.name;
    }
  }
}

TEST_F(S3ConnectionFlowTest, DisconnectEndsOnlyTheS3Selection) {
  // Nothing stored.
  EXPECT_TRUE(disconnect_s3(context()));

  ASSERT_TRUE(save_s3_connection(context(), input()));
  ASSERT_TRUE(disconnect_s3(context()));
  EXPECT_EQ(stored_selection(), (Selection{false, std::nullopt, std::nullopt}));
  EXPECT_FALSE(secret());

  // WebDAV selected: its settings stay, the S3 entry goes.
  ASSERT_TRUE(save_s3_connection(context(), input()));
  // S3 has an entry but is no longer the selected provider, so disconnecting must skip the
  // selection and remove just the entry.
  select(CloudProviderPreset::kWebdav, "https://dav.example.org|ann");
  ASSERT_TRUE(disconnect_s3(context()));
  EXPECT_EQ(stored_selection(),
            (Selection{true, CloudProviderPreset::kWebdav, "https://dav.example.org|ann"}));
  EXPECT_FALSE(secret());

  // Ending the selection fails: the entry is kept.
  ASSERT_TRUE(save_s3_connection(context(), input()));
  // Done last because the fixture cannot use the library normally afterwards; the final check
  // reads the secret store, which needs no library lock.
  library_.poison();
  const auto refused = disconnect_s3(context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "database mutex was poisoned");
  EXPECT_TRUE(secret());
}

}  // namespace
}  // namespace bq::cloud_sync::connection
