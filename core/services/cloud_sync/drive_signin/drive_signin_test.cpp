/*
 * Tests the drive sign-in: completing a callback over fake steps, parsing callback URLs, the
 * status records, the PKCE texts and the account preset. The completion fixture gives
 * complete_drive_auth a table of lambdas over its own members, so a test sets an answer or an
 * error, completes a URL, and then looks at what was stored, exchanged, probed or cleared. The
 * pending sign-in is a real file in a temporary directory, which SetUp writes and some tests
 * replace. The preset tests run against an in-memory database and secret store.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/db/schema.h"
#include "core/services/cloud_sync/drive_signin/account_preset.h"
#include "core/services/cloud_sync/drive_signin/completion.h"
#include "core/services/cloud_sync/drive_signin/connection_status.h"
#include "core/services/cloud_sync/drive_signin/pkce.h"
#include "core/services/settings/settings_store.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync::drive_signin {
namespace {

namespace fs = std::filesystem;

// The clock of the completion tests, in seconds. Pending files are dated relative to it, so no
// test depends on the real time.
constexpr int64_t kNow = 1'800'000'000;
// Has letters of both cases, so the same text with its cases swapped can show that the state is
// compared exactly.
constexpr std::string_view kState = "Zq3-state_value";
constexpr std::string_view kScope = "https://www.googleapis.com/auth/drive.file";

// Travels through the steps wrapped in a DriveSession. The lambdas take it out with std::any_cast,
// which throws if the wrapped type is another one.
struct FakeSession {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> account_id;
};

// Holds the account id just as the profile gave it; trimming and the blank check happen later, in
// account_id_of.
struct FakeStatus {
  std::optional<std::string> account_id;
  std::vector<std::string> scopes;
};

// The completion over an in-memory provider: what it stores, clears and
// sends is recorded, and each step can be made to fail.
class DriveCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // directory.
    dir = fs::temp_directory_path() /
          ("bq-drive-signin-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an aborted run may have left a directory of the same name with an
    // old pending file in it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Ten seconds old is well inside the limit of 600, so a test that doesn't care about age
    // starts from a valid pending sign-in.
    write_pending(std::string(kState), kNow - 10, redirect);
  }
  void TearDown() override { fs::remove_all(dir); }

  void write_pending(const std::string& state, int64_t created_at, const std::string& uri) {
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before a completion reads it. Opening it also truncates what was there.
    std::ofstream(dir / "pending.json") << nlohmann::json{
        {"state", state},
        {"redirect_uri", uri},
        {"created_at", created_at}}.dump();
  }

  // The lambdas capture the fixture and read its members when they are called, so a table must not
  // outlive the test. Each lambda stands in for one provider step.
  DriveSignInSteps<FakeStatus> steps() {
    DriveSignInSteps<FakeStatus> s;
    s.names = {"Google Drive", "Google"};
    s.required_scope = std::string(kScope);
    s.pending_path = dir / "pending.json";
    s.now = [this] { return now; };
    // Hands out a copy of the stored session. The completion passes it back to restore_session
    // when the selection fails, after store_session has already overwritten the member.
    s.load_existing_session = [this]() -> Result<std::optional<DriveSession>> {
      if (!stored) return std::nullopt;
      return DriveSession(*stored);
    };
    s.read_pending_verifier = [] { return Result<std::string>("verifier"); };
    s.exchange_code = [this](const std::string& code, const std::string& verifier,
                             const std::string& uri) -> Result<DriveSession> {
      // Recorded before the error is looked at, so an empty list proves that no exchange was even
      // tried.
      exchanged.push_back(code + "|" + verifier + "|" + uri);
      if (exchange_error) return fail(*exchange_error);
      return DriveSession(answer);
    };
    // Overwrites the account id of the exchanged session. The default answer has none, so an id in
    // the result can only have come from this step.
    s.fetch_profile = [this](DriveSession session) -> Result<DriveSession> {
      auto value = std::any_cast<FakeSession>(session);
      value.account_id = profile_id;
      return DriveSession(value);
    };
    s.status_of = [](const DriveSession& session) {
      const auto& value = std::any_cast<const FakeSession&>(session);
      return FakeStatus{value.account_id, split_scopes(value.scope)};
    };
    s.account_id_of = [](const FakeStatus& status) {
      return google_drive_selection_account_id(status.account_id);
    };
    s.check_selection = [this](const FakeStatus&) -> Status {
      if (check_error) return fail(*check_error);
      return {};
    };
    s.probe_storage = [this](const DriveSession&) -> Status {
      ++probes;
      return {};
    };
    s.store_session = [this](const DriveSession& session) -> Status {
      stored = std::any_cast<const FakeSession&>(session);
      return {};
    };
    s.apply_selection = [this](const FakeStatus&, int64_t) -> Status {
      if (apply_error) return fail(*apply_error);
      return {};
    };
    // An absent previous session means there was none before the sign-in, so the new one is
    // removed instead of being replaced.
    s.restore_session = [this](const std::optional<DriveSession>& previous) -> Status {
      if (restore_error) return fail(*restore_error);
      if (previous) {
        stored = std::any_cast<const FakeSession&>(*previous);
      } else {
        stored.reset();
      }
      return {};
    };
    s.clear_pending = [this] { ++pending_cleared; };
    // Joins both texts, selection error first, so a test can see that each error arrived and in
    // which place.
    s.failed_rollback_text = [](const Error& selection, const Error& rollback) {
      return selection.display() + " / " + rollback.display();
    };
    return s;
  }

  // Builds on the same redirect that SetUp writes to the pending file, so the origin matches and a
  // test only varies the query.
  std::string callback(std::string_view query) const {
    return redirect + "/?" + std::string(query);
  }
  Result<FakeStatus> complete(std::string_view url) { return complete_drive_auth(steps(), url); }

  fs::path dir;
  const std::string redirect = "http://localhost:49152";
  int64_t now = kNow;
  FakeSession answer{"new-access", "new-refresh", std::string(kScope), std::nullopt};
  std::optional<std::string> profile_id = "sub-new";
  std::optional<FakeSession> stored;
  // Each of these makes one step fail while it is set; they stay in force for later completions of
  // the same test.
  std::optional<std::string> exchange_error, check_error, apply_error, restore_error;
  std::vector<std::string> exchanged;
  int probes = 0;
  int pending_cleared = 0;
};

TEST_F(DriveCompletionTest, ACallbackIsRefusedBeforeTheCodeIsExchanged) {
  const std::string valid = "code=c&state=" + std::string(kState);
  // An error in the query wins even beside a valid code and state. Without a description the text
  // ends in a blank, since the separator is still written. The state must match in case, and the
  // origin in both host and port: localhost and the numeric loopback address count as different.
  const struct {
    std::string url;
    std::string text;
  } cases[] = {
      {callback("error=access_denied"), "Google Drive auth failed: access_denied "},
      {callback("error=access_denied&error_description=User+cancelled"),
       "Google Drive auth failed: access_denied User cancelled"},
      {callback("error=server_error&" + valid), "Google Drive auth failed: server_error "},
      {callback("state=" + std::string(kState)), "Google callback is missing code"},
      {callback("code=c"), "Google callback is missing state"},
      {callback("code=c&state=tampered"), "Google Drive auth state mismatch"},
      {callback("code=c&state=zQ3-STATE_VALUE"), "Google Drive auth state mismatch"},
      {"http://localhost:49153/?" + valid, "Google Drive auth redirect mismatch"},
      {"http://127.0.0.1:49152/?" + valid, "Google Drive auth redirect mismatch"},
  };
  // One pending file serves all the cases, because the fake clear_pending only counts and leaves
  // the file alone.
  for (const auto& c : cases) {
    auto result = complete(c.url);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().display(), c.text) << c.url;
  }
  EXPECT_TRUE(exchanged.empty());
  EXPECT_FALSE(stored);
}

TEST_F(DriveCompletionTest, APendingSignInExpiresAfterSixHundredSeconds) {
  const std::string url = callback("code=c&state=" + std::string(kState));
  // The limit itself still passes: an age of 601 is refused here, and 600 is accepted below.
  write_pending(std::string(kState), kNow - 601, redirect);
  auto expired = complete(url);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().display(), "Google Drive auth session expired; start sign-in again");
  EXPECT_TRUE(exchanged.empty());

  write_pending(std::string(kState), kNow - 600, redirect);
  EXPECT_TRUE(complete(url));
  // A created_at in the future, however far, never expires.
  write_pending(std::string(kState), kNow + 86400, redirect);
  EXPECT_TRUE(complete(url));
  // The age would be kNow minus the smallest int64, which does not fit into an int64. It must
  // still count as expired; wrapped round to a negative number it would look like a time in the
  // future.
  write_pending(std::string(kState), std::numeric_limits<int64_t>::min(), redirect);
  EXPECT_FALSE(complete(url));
}

TEST_F(DriveCompletionTest, AMissingPendingFileFailsWithTheFileSystemsText) {
  fs::remove(dir / "pending.json");
  auto result = complete(callback("code=c&state=" + std::string(kState)));
  ASSERT_FALSE(result);
  // Only the system's own phrase is looked for, so the words around it may change.
  EXPECT_NE(result.error().display().find("No such file or directory"), std::string::npos);
}

TEST_F(DriveCompletionTest, ASuccessfulCompletionStoresSelectsAndClearsThePendingState) {
  // The state stands before the code here, so the order of the parameters must not matter. The
  // code c%2F1 has to reach the exchange decoded, as c/1.
  auto result = complete(callback("state=" + std::string(kState) + "&code=c%2F1"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->account_id, "sub-new");
  EXPECT_EQ(exchanged, std::vector<std::string>{"c/1|verifier|" + redirect});
  EXPECT_EQ(probes, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "new-access");
  EXPECT_EQ(pending_cleared, 1);
}

TEST_F(DriveCompletionTest, TheNewSessionMustHoldTheScopeAndAnIdentity) {
  const std::string url = callback("code=c&state=" + std::string(kState));
  // The required scope is found as the second entry, after two blanks and in capitals, which
  // covers both the splitting and the comparison without regard to case.
  answer.scope = "openid  HTTPS://WWW.GOOGLEAPIS.COM/AUTH/DRIVE.FILE";
  EXPECT_TRUE(complete(url));
  // Removes what the accepted completion stored, so the last check speaks for the refused cases
  // alone.
  stored.reset();

  const struct {
    std::optional<std::string> scope;
    std::optional<std::string> profile;
    std::string text;
  } cases[] = {
      {std::nullopt, "sub-new", "oauth_scope_missing"},
      {"openid email", "sub-new", "oauth_scope_missing"},
      {std::string(kScope), "  ", "Google Drive account identity is unavailable"},
      {std::string(kScope), std::nullopt, "Google Drive account identity is unavailable"},
  };
  // A missing scope text, a text without the required scope, a blank id and an absent id all have
  // to fail; the blank one is trimmed down to none.
  for (const auto& c : cases) {
    answer.scope = c.scope;
    profile_id = c.profile;
    auto result = complete(url);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.text);
  }
  EXPECT_FALSE(stored);
  // The one probe belongs to the accepted completion above. The scope and identity checks
  // therefore come before the storage is touched.
  EXPECT_EQ(probes, 1);
}

TEST_F(DriveCompletionTest, ASecondAccountWithoutRefreshTokenLeavesTheFirstSessionWhole) {
  const FakeSession first{"old-access", "old-refresh", std::string(kScope), "sub-old"};
  stored = first;
  // The exchange builds the session from the answer alone, so a missing
  // refresh token fails instead of borrowing the first account's.
  exchange_error = "Google token response did not include refresh_token";
  auto result = complete(callback("code=c&state=" + std::string(kState)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Google token response did not include refresh_token");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->refresh_token, "old-refresh");
  EXPECT_EQ(stored->account_id, "sub-old");
  // A failed exchange ends the completion before clear_pending, so the pending sign-in is not
  // cleared by it.
  EXPECT_EQ(pending_cleared, 0);
}

// The selection check runs after the exchange but before the probe and the storing, so a refusal
// leaves no session behind and its text comes through unchanged.
TEST_F(DriveCompletionTest, ARefusedSelectionStoresNothing) {
  check_error = "cloud_sync_has_pending_work:3";
  auto result = complete(callback("code=c&state=" + std::string(kState)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "cloud_sync_has_pending_work:3");
  EXPECT_FALSE(stored);
  EXPECT_EQ(probes, 0);
}

TEST_F(DriveCompletionTest, AFailedSelectionPutsThePreviousSessionBack) {
  const std::string url = callback("code=c&state=" + std::string(kState));
  const FakeSession previous{"old-access", "old-refresh", std::string(kScope), "sub-old"};
  apply_error = "settings write failed";

  // With an earlier session, the rollback must bring back the old tokens after the new ones were
  // stored.
  stored = previous;
  auto restored = complete(url);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().display(), "settings write failed");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "old-access");

  // Without an earlier session, the rollback must leave nothing stored.
  stored.reset();
  auto removed = complete(url);
  ASSERT_FALSE(removed);
  EXPECT_FALSE(stored);

  // When the rollback fails too, failed_rollback_text decides the message from both errors. None
  // of the three failures clears the pending sign-in.
  restore_error = "keyring gone";
  auto both = complete(url);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().display(), "settings write failed / keyring gone");
  EXPECT_EQ(pending_cleared, 0);
}

TEST(DriveCallbackQuery, PairsAreReadAsAFormAndTheFirstOneCounts) {
  // The empty piece between two ampersands gives no pair, and c without an equals sign gets an
  // empty value. Both values of a are kept in order. Broken escapes such as %zz and the cut-off %4
  // stay as written.
  const auto pairs = parse_form_pairs("a=1&b=x+y%21&a=2&&c&d=%zz&e=%4");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "x y!"}, {"a", "2"}, {"c", ""}, {"d", "%zz"}, {"e", "%4"}};
  EXPECT_EQ(pairs, expected);
  // The fragment is cut off, so the question mark inside it doesn't start a query. Text without
  // any question mark is taken as the query itself.
  EXPECT_EQ(callback_query("http://localhost:1/?code=a#frag?x"), "code=a");
  EXPECT_EQ(callback_query("code=a"), "code=a");
  EXPECT_EQ(loopback_origin("http://localhost:8080/?x"), "http://localhost:8080");
  // Ports 0 and 65536 lie just outside the range 1 to 65535. A host that merely begins with
  // localhost and the https scheme give no origin either.
  EXPECT_EQ(loopback_origin("http://localhost:0/"), std::nullopt);
  EXPECT_EQ(loopback_origin("http://localhost:65536/"), std::nullopt);
  EXPECT_EQ(loopback_origin("http://localhost.evil:80/"), std::nullopt);
  EXPECT_EQ(loopback_origin("https://localhost:80/"), std::nullopt);
}

TEST(DriveConnectionStatus, RecordsWriteEveryKeyInOrder) {
  // A record with nothing set still writes its keys, with null for the absent values and an empty
  // list for the scopes.
  EXPECT_EQ(json::write(GoogleDriveConnectionStatus{}),
            R"({"connected":false,"account_id":null,"email":null,"display_name":null,)"
            R"("expires_at":null,"scopes":[]})");
  OneDriveConnectionStatus onedrive;
  onedrive.connected = true;
  onedrive.user_principal_name = "ann@example.com";
  onedrive.expires_at = 42;
  onedrive.scopes = split_scopes(std::string("Files.ReadWrite.AppFolder  offline_access"));
  EXPECT_EQ(json::write(onedrive),
            R"({"connected":true,"account_id":null,"display_name":null,)"
            R"("user_principal_name":"ann@example.com","expires_at":42,)"
            R"("scopes":["Files.ReadWrite.AppFolder","offline_access"]})");
  // The record has no account id, so the user principal name takes its place.
  EXPECT_EQ(selection_account_id(onedrive), "ann@example.com");
}

TEST(DriveConnectionStatus, ScopesAndSelectionIds) {
  EXPECT_EQ(split_scopes(std::string("a  b")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_scopes(std::nullopt).empty());
  // A blank id counts as absent, so the second value is used, trimmed. In the next check the id is
  // usable and wins over the name.
  EXPECT_EQ(onedrive_selection_account_id(std::string(" "), std::string(" upn@example.com ")),
            "upn@example.com");
  EXPECT_EQ(onedrive_selection_account_id(std::string(" id "), std::string("upn")), "id");
  EXPECT_EQ(onedrive_selection_account_id(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(google_drive_selection_account_id(std::string("  ")), std::nullopt);
}

TEST(DrivePkce, TheChallengeIsTheUnpaddedUrlSafeSha256OfTheVerifier) {
  // The example verifier and challenge of RFC 7636, appendix B.
  EXPECT_EQ(pkce_code_challenge_text("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto state = make_oauth_state();
  const auto verifier = make_pkce_verifier();
  ASSERT_TRUE(state && verifier);
  // Unpadded base64 carries 6 bits a character: 32 bytes are 256 bits and need 43 characters, 64
  // bytes are 512 bits and need 86. RFC 7636 allows verifiers of 43 to 128 characters.
  EXPECT_EQ(state->size(), 43u);
  EXPECT_EQ(verifier->size(), 86u);
  // The allowed set leaves out plus, slash and the padding sign, which would need escaping in a
  // URL.
  EXPECT_EQ(
      state->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

class AccountPresetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::initialize_library_schema(*conn));
    *library.lock() = std::move(*conn);
    // The name has no test name in it, so tests of one process share the path in turn, each
    // removing it in TearDown.
    dir = fs::temp_directory_path() / ("bq-account-preset-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The context points at the fixture's library and secrets, so it must not be kept beyond the
  // test.
  AccountPresetContext context() { return AccountPresetContext{&library, &secrets, dir}; }

  PoisonedMutex<db::Connection> library;
  testing::MemorySecretStore secrets;
  fs::path dir;
};

TEST_F(AccountPresetTest, ApplyingSelectsTheDriveAndAccountWithSyncOn) {
  using settings::CloudProviderPreset;
  ASSERT_TRUE(check_oauth_account_preset(context(), CloudProviderPreset::kOneDrive, "upn@x"));
  ASSERT_TRUE(apply_oauth_account_preset(context(), CloudProviderPreset::kOneDrive, "upn@x", 100));
  // Locked only after both calls have returned, since they take the same lock themselves. The
  // guard has to stay alive while the settings are read through its connection.
  auto guard = library.lock();
  const auto stored = *settings::read_cloud_sync_settings(settings::SettingsStore{*guard, secrets});
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.provider_preset, CloudProviderPreset::kOneDrive);
  EXPECT_EQ(stored.provider_account_id, "upn@x");
}

TEST_F(AccountPresetTest, APoisonedLibraryLockFailsBothSteps) {
  // A poisoned lock has to come back as an error from the check as well as from the apply, not as
  // a crash or a silent success.
  library.poison();
  using settings::CloudProviderPreset;
  auto checked = check_oauth_account_preset(context(), CloudProviderPreset::kGoogleDrive, "s");
  auto applied = apply_oauth_account_preset(context(), CloudProviderPreset::kGoogleDrive, "s", 1);
  ASSERT_FALSE(checked);
  ASSERT_FALSE(applied);
  EXPECT_EQ(checked.error().display(), "database mutex was poisoned");
  EXPECT_EQ(applied.error().display(), "database mutex was poisoned");
}

}  // namespace
}  // namespace bq::cloud_sync::drive_signin
