// The Google Drive sign-in, tokens and storage against the loopback Google
// mock: the whole sign-in, the storage contract, token refresh under
// concurrent requests, the token faults, duplicate folders, upload routes,
// and stored state that was tampered with or cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/services/cloud_sync/google_drive_auth/access_tokens.h"
#include "core/services/cloud_sync/google_drive_auth/app_file_probe.h"
#include "core/services/cloud_sync/google_drive_auth/oauth_requests.h"
#include "core/services/cloud_sync/google_drive_auth/session_store.h"
#include "core/services/cloud_sync/google_drive_auth/storage_factory.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_record.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/google_mock_session.h"
#include "testing/sync/storage_contract.h"

namespace bq::cloud_sync::google_drive_auth {
namespace {

using sync::testing::GoogleMockServer;

// Digs the remote error out of an Error, or returns nullptr if it holds no such record or another
// kind of store failure. The pointer leads into `error`, so the error must outlive its use.
const domain::CloudRemoteError* remote_error_of(const Error& error) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  if (!record) return nullptr;
  const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(record);
  return failure ? &failure->error : nullptr;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own temporary directory, mock server, in-memory secret store and clock. Time
// stands still unless a test moves `clock_`, so expiry checks can compare exact seconds.
class GoogleDriveMockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = create_temp_directory(tmp ? tmp : "/tmp", "gdrive-mock-");
    ASSERT_TRUE(dir) << dir.error().chain();
    root_ = *dir;
    // The order matters: the mock is given this directory when it starts, and configuration()
    // dereferences `mock_`, so the server has to run before the configuration is made.
    std::filesystem::create_directories(root_ / "ca");
    auto server = GoogleMockServer::start(root_ / "ca");
    ASSERT_TRUE(server) << server.error().chain();
    mock_ = std::move(*server);
    config_ = configuration(root_ / "data");
  }
  void TearDown() override {
    // The server is stopped before its directory is removed. Removal errors are ignored so that
    // they cannot fail a test that has otherwise passed.
    mock_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  GoogleDriveAuthConfig configuration(const std::filesystem::path& data_dir) {
    GoogleDriveAuthConfig config = sync::testing::google_mock_config(*mock_, data_dir, secrets_);
    // Captures the fixture, so a configuration must not be used after its test has ended.
    config.now = [this]() -> Result<int64_t> { return clock_.load(); };
    return config;
  }

  // The browser's part: follows the authorization URL to the mock, which
  // answers with the redirect to our loopback address.
  Result<std::string> authorize_in_browser(const GoogleDriveAuthorizationRequest& request) {
    net::HttpClient client(mock_->http_options());
    net::HttpRequest get;
    get.url = request.authorization_url;
    auto sent = client.send(std::move(get));
    if (!sent) return fail(sent.error().message);
    const auto location = (*sent)->header("Location");
    if ((*sent)->status() != 302 || !location) return fail("authorize refused");
    const std::string text(*location);
    const std::string expected_state = "&state=" + request.state;
    // rfind with position 0 is a prefix test: the redirect must start with the very address that
    // was registered, not just contain it.
    if (text.rfind(request.redirect_uri, 0) != 0 ||
        text.find(expected_state) == std::string::npos) {
      return fail("redirect lost the state: " + text);
    }
    const size_t code = text.find("code=") + 5;
    return text.substr(code, text.find('&', code) - code);
  }

  // The sign-in as the completion runs it, without a previous session.
  Result<GoogleDriveSession> sign_in() {
    // Saving comes after the scope check and the probe, so a sign-in that fails earlier leaves a
    // previously stored session alone. The pending data is cleared last and only on success.
    const auto request =
        BQ_TRY(begin_google_drive_authorization(config_, "http://localhost:43110/"));
    const std::string code = BQ_TRY(authorize_in_browser(request));
    const std::string verifier = BQ_TRY(read_google_drive_pending_verifier(config_));
    const TokenResponse answer = BQ_TRY(
        exchange_google_drive_authorization_code(config_, code, verifier, request.redirect_uri));
    GoogleDriveSession session =
        BQ_TRY(google_drive_session_from_token_response(config_, answer, std::nullopt));
    BQ_CHECK(fetch_google_drive_account_profile(config_, session));
    if (!has_google_drive_file_scope(session.scope)) return fail("oauth_scope_missing");
    BQ_CHECK(probe_google_drive_app_file(config_, session));
    BQ_CHECK(save_google_drive_session(config_, session));
    clear_google_drive_pending_auth(config_);
    return session;
  }

  // Returns 0 for a route the mock has not seen and -1 if the statistics cannot be read. It uses
  // EXPECT because ASSERT works only in functions that return void.
  int64_t route_count(const std::string& route) {
    auto stats = mock_->stats();
    EXPECT_TRUE(stats) << stats.error().chain();
    return stats ? stats->at("by_route").value(route, int64_t{0}) : -1;
  }

  std::filesystem::path root_;
  std::unique_ptr<GoogleMockServer> mock_;
  testing::MemorySecretStore secrets_;
  // Atomic because the concurrent test reads the clock from several threads through the
  // configuration's `now`.
  std::atomic<int64_t> clock_{1'800'000'000};
  GoogleDriveAuthConfig config_;
};

// Follows the tokens through a whole life cycle: after sign-in they are in the secret store and
// not in the session file, and clearing the credentials removes both records and revokes the
// refresh token at the mock.
TEST_F(GoogleDriveMockTest, SignInStoresTokensOnlyInTheSecretStore) {
  auto session = sign_in();
  ASSERT_TRUE(session) << session.error().chain();
  EXPECT_EQ(session->account_id, "mock-subject-1");
  EXPECT_EQ(session->email, "reader@example.test");
  EXPECT_EQ(session->expires_at, clock_.load() + 3600);

  const std::string file = read_text(google_drive_session_path(config_.data_dir));
  EXPECT_EQ(file.find(session->access_token), std::string::npos);
  EXPECT_EQ(file.find(session->refresh_token), std::string::npos);
  // Pins the layout of the file, with one member per line and an indent of two spaces.
  EXPECT_NE(file.find("\n  \"expires_at\": "), std::string::npos) << file;
  EXPECT_FALSE(std::filesystem::exists(google_drive_pending_auth_path(config_.data_dir)));
  EXPECT_FALSE(secrets_.entries().count({std::string(kGoogleSecretService), "pending-auth"}));
  // Compares the whole secret as text, so the member order and the absence of spaces are part of
  // what is checked.
  EXPECT_EQ(secrets_.entries().at({std::string(kGoogleSecretService), "token-session"}),
            R"({"access_token":")" + session->access_token + R"(","refresh_token":")" +
                session->refresh_token + R"("})");

  auto status = load_google_drive_session(config_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->scopes.front(), std::string(kGoogleDriveFileScope));
  // The probe left nothing behind.
  auto stats = mock_->stats();
  ASSERT_TRUE(stats);
  EXPECT_TRUE(stats->at("files").empty()) << stats->dump();

  clear_google_drive_credentials(config_);
  EXPECT_FALSE(std::filesystem::exists(google_drive_session_path(config_.data_dir)));
  EXPECT_TRUE(secrets_.entries().empty());
  EXPECT_EQ(mock_->stats()->at("refresh_tokens"), 0) << "the refresh token was revoked";
}

// Starts two sign-ins in a row. The second replaces the pending record of the first, so only its
// state is on disk and only its verifier fits the code.
TEST_F(GoogleDriveMockTest, AuthorizationUrlCarriesPkceAndOnlyTheLatestSignInStays) {
  auto first = begin_google_drive_authorization(config_, "http://localhost:43110/");
  auto second = begin_google_drive_authorization(config_, "http://localhost:43111/");
  ASSERT_TRUE(first && second);
  // The redirect address must be percent-encoded as a whole, with ":" as %3A and "/" as %2F, to
  // travel as one query parameter.
  EXPECT_NE(second->authorization_url.find("redirect_uri=http%3A%2F%2Flocalhost%3A43111%2F"),
            std::string::npos);
  EXPECT_NE(second->authorization_url.find("code_challenge_method=S256"), std::string::npos);
  EXPECT_NE(second->authorization_url.find("%20openid%20"), std::string::npos);
  const std::string pending = read_text(google_drive_pending_auth_path(config_.data_dir));
  EXPECT_NE(pending.find(second->state), std::string::npos);
  EXPECT_EQ(pending.find(first->state), std::string::npos);
  // The mock only accepts the code with the verifier of the latest sign-in.
  auto code = authorize_in_browser(*second);
  ASSERT_TRUE(code);
  auto verifier = read_google_drive_pending_verifier(config_);
  ASSERT_TRUE(verifier);
  // 64 random bytes in Base64 without padding: 21 groups of three give 84 characters and the last
  // byte gives two more.
  EXPECT_EQ(verifier->size(), 86u);
  EXPECT_TRUE(
      exchange_google_drive_authorization_code(config_, *code, *verifier, second->redirect_uri));

  GoogleDriveAuthConfig bare = config_;
  // Two spaces, not an empty text, to show that the secret is trimmed before it is judged.
  bare.client_secret = "  ";
  auto refused = begin_google_drive_authorization(bare, "http://localhost:1/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kGoogleNotConfigured);
}

// Feeds scripted answers of the token endpoint into a refresh and checks each field of the
// resulting remote error, then checks that a refused refresh also surfaces through a storage call.
TEST_F(GoogleDriveMockTest, TokenEndpointFaultsBecomeRemoteErrors) {
  ASSERT_TRUE(sign_in());
  struct Case {
    nlohmann::json fault;
    // An empty text means that the message is not compared for this case.
    std::string display;
    domain::CloudRemoteErrorKind kind;
    bool retryable;
    std::string provider_code;
    std::optional<uint64_t> retry_after;
  };
  const uint64_t now = static_cast<uint64_t>(clock_.load());
  // The first case shows the line break and spaces in the description shrinking to one space. A
  // Retry-After of 120 becomes the absolute time now + 120, and -5 is raised to now. Without an
  // OAuth error in the body, the status line serves as provider code, as in "502 Bad Gateway".
  const std::vector<Case> cases = {
      {{{"status", 400},
        {"body",
         {{"error", "invalid_grant"}, {"error_description", "Token has been\n    revoked."}}}},
       "Google Drive token refresh: Token has been revoked.",
       domain::CloudRemoteErrorKind::Authentication,
       false,
       "invalid_grant",
       std::nullopt},
      {{{"status", 429}, {"headers", {{"Retry-After", "120"}}}, {"body", "slow down"}},
       "",
       domain::CloudRemoteErrorKind::RateLimited,
       true,
       "429 Too Many Requests",
       now + 120},
      {{{"status", 429}, {"headers", {{"Retry-After", "-5"}}}, {"body", "{}"}},
       "",
       domain::CloudRemoteErrorKind::RateLimited,
       true,
       "429 Too Many Requests",
       now},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}},
       "",
       domain::CloudRemoteErrorKind::TemporarilyUnavailable,
       true,
       "502 Bad Gateway",
       std::nullopt},
  };
  auto storage = make_google_drive_storage(config_, nullptr);
  for (const Case& c : cases) {
    nlohmann::json fault = c.fault;
    // Limits the fault to refresh requests, so that it cannot hit a code exchange.
    fault["grant"] = "refresh_token";
    ASSERT_TRUE(mock_->script({{"token_faults", {fault}}}));
    GoogleDriveTokenContext context;
    context.config = config_;
    // The forced refresh is needed because the token from the sign-in is still valid for 3600 s
    // and the ordinary call would simply return it.
    auto token = refresh_google_drive_access_token(context);
    ASSERT_FALSE(token) << c.fault.dump();
    const auto* remote = remote_error_of(token.error());
    ASSERT_NE(remote, nullptr) << token.error().chain();
    if (!c.display.empty()) {
      EXPECT_EQ(token.error().display(), c.display);
    }
    EXPECT_EQ(remote->kind, c.kind) << c.fault.dump();
    EXPECT_EQ(remote->retryable, c.retryable) << c.fault.dump();
    EXPECT_EQ(remote->provider_code, c.provider_code) << c.fault.dump();
    EXPECT_EQ(remote->retry_after, c.retry_after) << c.fault.dump();
    EXPECT_EQ(remote->operation, "Google Drive token refresh");
  }
  // A refused refresh during sync is the authentication failure the user must act on.
  ASSERT_TRUE(mock_->script(
      {{"token_faults",
        {{{"grant", "refresh_token"}, {"status", 400}, {"body", {{"error", "invalid_grant"}}}}}}}));
  // The stored token expires 3600 s after the sign-in, which is now the current time, so the next
  // storage call has to refresh and runs into the scripted refusal.
  clock_ += 3600;
  auto stat = storage->stat("Brindlequay/v3/heads/w.json");
  ASSERT_FALSE(stat);
  const auto* remote = remote_error_of(stat.error());
  ASSERT_NE(remote, nullptr) << stat.error().chain();
  EXPECT_EQ(sync::storage::host_error_code_for_kind(remote->kind), "authentication_failed");
}

// The second account's answer has no refresh token, and sign_in passes no previous session to take
// one from. It therefore fails before the save, and the first account's file and tokens stay as
// they were.
TEST_F(GoogleDriveMockTest, ASecondAccountWithoutRefreshTokenFailsAndKeepsTheFirst) {
  auto first = sign_in();
  ASSERT_TRUE(first);
  const std::string before = read_text(google_drive_session_path(config_.data_dir));
  ASSERT_TRUE(mock_->script({{"omit_refresh_token", true},
                             {"account", {{"sub", "other"}, {"email", "other@example.test"}}}}));
  auto second = sign_in();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "Google token response did not include refresh_token");
  auto kept = load_google_drive_credentials(config_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->refresh_token, first->refresh_token);
  EXPECT_EQ(kept->account_id, "mock-subject-1");
  // Compares the whole file, so even a rewrite with other content in a field not checked above
  // would show.
  EXPECT_EQ(read_text(google_drive_session_path(config_.data_dir)), before);
}

// A session without the Drive file scope is refused in the sign-in, in both token calls and in the
// probe.
TEST_F(GoogleDriveMockTest, NarrowedScopeFailsBeforeAnyRequest) {
  ASSERT_TRUE(mock_->script({{"granted_scope", "openid email"}}));
  auto session = sign_in();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(), "oauth_scope_missing");

  // The expiry is 60 s ahead, inside the 120 s margin. Without the scope check the ordinary token
  // call would send a refresh, which the request count below would reveal.
  GoogleDriveSession narrowed{"a", "r", std::string("openid"), {}, {}, {}, clock_.load() + 60};
  ASSERT_TRUE(save_google_drive_session(config_, narrowed));
  const int64_t requests = mock_->stats()->at("requests");
  GoogleDriveTokenContext context;
  context.config = config_;
  // Both functions have the same signature, so one loop over their addresses covers the ordinary
  // and the forced call.
  for (auto* call : {&google_drive_access_token, &refresh_google_drive_access_token}) {
    auto token = (*call)(context);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(), "oauth_scope_missing");
  }
  EXPECT_EQ(probe_google_drive_app_file(config_, narrowed).error().display(),
            "oauth_scope_missing");
  // The count was taken after the session was saved, so an unchanged number shows that these three
  // calls sent nothing.
  EXPECT_EQ(mock_->stats()->at("requests"), requests);
}

// Checks the edge of the refresh margin from both sides, then lets 16 threads meet an expiring
// token at once.
TEST_F(GoogleDriveMockTest, ExpiringTokenIsRefreshedOnceUnderSixteenConcurrentRequests) {
  auto session = sign_in();
  ASSERT_TRUE(session);
  auto storage = make_google_drive_storage(config_, nullptr);
  ASSERT_TRUE(storage->put_immutable("Brindlequay/v3/heads/a.json", "{}"));
  // 120 s from expiry counts as expiring; 121 s does not.
  session->expires_at = clock_.load() + 121;
  ASSERT_TRUE(save_google_drive_session(config_, *session));
  ASSERT_TRUE(storage->stat("Brindlequay/v3/heads/a.json"));
  // With 121 s left the stored token is used as it is, so the stat causes no refresh.
  EXPECT_EQ(mock_->stats()->at("refresh_grants"), 0);

  session->expires_at = clock_.load() + 120;
  ASSERT_TRUE(save_google_drive_session(config_, *session));
  // All threads share one storage and thus its one refresh lock. The first to get it refreshes and
  // stores; the others then load a token with 3600 s left and return it.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      // Failures are only counted in the threads and judged after the join, so the outcome is
      // checked in one place.
      if (!storage->get("Brindlequay/v3/heads/a.json")) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mock_->stats()->at("refresh_grants"), 1);
  auto stored = load_google_drive_credentials(config_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->refresh_token, session->refresh_token) << "kept when the answer has none";
  // Shows that the refreshed session was really written to the store: the expiry is a full hour
  // ahead again, not the 120 s saved above.
  EXPECT_EQ(stored->expires_at, clock_.load() + 3600);
  EXPECT_EQ(stored->account_id, "mock-subject-1");
}

// The mock forgets the access tokens while the stored expiry is still far ahead. The expiry check
// therefore lets the token pass, and only the server's rejection can trigger the refresh and the
// repeated request.
TEST_F(GoogleDriveMockTest, RejectedTokenIsRefreshedOnceAndTheRequestRepeated) {
  ASSERT_TRUE(sign_in());
  auto storage = make_google_drive_storage(config_, nullptr);
  ASSERT_TRUE(storage->put_immutable("Brindlequay/v3/heads/b.json", "b"));
  ASSERT_TRUE(mock_->expire_access_tokens());
  auto read = storage->get("Brindlequay/v3/heads/b.json");
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->bytes, "b");
  EXPECT_EQ(mock_->stats()->at("refresh_grants"), 1);
}

TEST_F(GoogleDriveMockTest, StorageContract) {
  ASSERT_TRUE(sign_in());
  // Small pages, so that every listing and lookup follows page tokens.
  ASSERT_TRUE(mock_->script({{"page_size", 2}}));
  auto storage = make_google_drive_storage(config_, nullptr);
  // Tells the shared contract which behaviour to expect here: writes and deletes are not
  // conditional at the server, versions are checked before writing, and a conflict on an immutable
  // object is noticed.
  sync::testing::StorageTraits traits;
  traits.conditional_writes = false;
  traits.checks_versions_before_writing = true;
  traits.conditional_delete = false;
  traits.immutable_conflict_detected = true;
  traits.hash_mismatch_text = "SHA-256 mismatch";
  std::filesystem::create_directories(root_ / "scratch");
  sync::testing::run_storage_contract(*storage, traits, root_ / "scratch");
  // Guards the test itself: if no listing had been split into pages, the small page size would
  // have tested nothing.
  EXPECT_GT(mock_->stats()->at("paged_lists"), 0);
}

// Covers folders sharing a name under one parent: two that exist beforehand, one that wins a
// creation race, and a twin that appears beside our own new folder.
TEST_F(GoogleDriveMockTest, DuplicateFoldersResolveToTheOldestAndAreCached) {
  ASSERT_TRUE(sign_in());
  auto product = mock_->add_folder({{"name", "Brindlequay"}, {"parent", "root"}});
  ASSERT_TRUE(product);
  // The newer folder is added first, so creation order and createdTime disagree and only the time
  // gives the right answer. The fractions differ in length: .25 s is earlier than .5 s, though 25
  // is the larger number when read without its place.
  auto newer = mock_->add_folder(
      {{"name", "v3"}, {"parent", *product}, {"createdTime", "2026-02-01T00:00:00.5Z"}});
  auto older = mock_->add_folder(
      {{"name", "v3"}, {"parent", *product}, {"createdTime", "2026-02-01T00:00:00.25Z"}});
  ASSERT_TRUE(newer && older);
  // Made after the folders exist, so its first lookup has to find both of them.
  auto storage = make_google_drive_storage(config_, nullptr);
  ASSERT_TRUE(storage->put_immutable("Brindlequay/v3/n.json", "n"));
  auto stats = mock_->stats();
  ASSERT_TRUE(stats);
  for (const auto& file : stats->at("files")) {
    if (file.at("name") == "n.json") {
      EXPECT_EQ(file.at("parent"), *older);
    }
  }
  // Taken after the path was resolved once; the same count afterwards proves that the answer came
  // from the cache.
  const int64_t lists = route_count("GET /drive/v3/files");
  ASSERT_TRUE(storage->ensure_collection("Brindlequay/v3"));
  EXPECT_EQ(route_count("GET /drive/v3/files"), lists) << "a resolved path sends no request";

  // A creation that loses a race (409) settles on the folder that won.
  ASSERT_TRUE(mock_->script({{"folder_create_conflict", 1}}));
  ASSERT_TRUE(storage->ensure_collection("Brindlequay/v3/raced"));
  ASSERT_TRUE(storage->put_immutable("Brindlequay/v3/raced/r.json", "r"));
  EXPECT_TRUE(storage->stat("Brindlequay/v3/raced/r.json")->has_value());

  // A creation that succeeds beside an older twin uses the twin and
  // trashes its own empty folder.
  ASSERT_TRUE(mock_->script({{"folder_create_race", 1}}));
  ASSERT_TRUE(storage->put_immutable("Brindlequay/v3/twin/t.json", "t"));
  stats = mock_->stats();
  ASSERT_TRUE(stats);
  std::vector<nlohmann::json> twins;
  for (const auto& file : stats->at("files")) {
    if (file.at("name") == "twin") twins.push_back(file);
  }
  ASSERT_EQ(twins.size(), 2u) << stats->dump();
  // Ids grow with creation: the first is the older twin.
  const auto serial = [](const nlohmann::json& file) {
    // Skips the two-character prefix of the id and compares numbers, as a comparison of texts
    // would put 10 before 9.
    return std::stoi(file.at("id").get<std::string>().substr(2));
  };
  std::sort(twins.begin(), twins.end(),
            [&](const auto& a, const auto& b) { return serial(a) < serial(b); });
  // The older twin stays in use and the newer one is trashed; the loop below checks that the
  // uploaded file landed in the one that stays.
  EXPECT_FALSE(twins[0].at("trashed"));
  EXPECT_TRUE(twins[1].at("trashed"));
  for (const auto& file : stats->at("files")) {
    if (file.at("name") == "t.json") {
      EXPECT_EQ(file.at("parent"), twins[0].at("id"));
    }
  }
}

// Uploads one file just below the threshold and one exactly on it, and checks the route, the
// reported size and the content after a download.
TEST_F(GoogleDriveMockTest, UploadsFromFiveMebibytesGoResumable) {
  ASSERT_TRUE(sign_in());
  auto storage = make_google_drive_storage(config_, nullptr);
  constexpr size_t kThreshold = 5 * 1024 * 1024;
  struct Case {
    size_t size;
    std::string route;
  };
  // 5242879 bytes still go in one multipart request; 5242880 bytes already take the resumable
  // route, so the threshold belongs to the larger side.
  const std::vector<Case> cases = {{kThreshold - 1, "POST /upload/drive/v3/files multipart"},
                                   {kThreshold, "POST /upload/drive/v3/files resumable"}};
  for (const Case& c : cases) {
    const std::string bytes(c.size, 'z');
    const auto local = root_ / ("up-" + std::to_string(c.size));
    ASSERT_TRUE(write_file_atomically(local, bytes));
    // Counts the difference, not the total, so uploads made earlier in the test do not matter.
    const int64_t before = route_count(c.route);
    const std::string path = "Brindlequay/v3/books/" + std::to_string(c.size) + ".epub";
    auto put = storage->put_file(path, local, static_cast<int64_t>(c.size), sha256_hex(bytes));
    ASSERT_TRUE(put) << put.error().chain();
    EXPECT_EQ(put->size_bytes, static_cast<int64_t>(c.size));
    EXPECT_EQ(route_count(c.route), before + 1) << c.size;
    const auto down = root_ / ("down-" + std::to_string(c.size));
    auto got = storage->get_to_file(path, down, static_cast<int64_t>(c.size));
    ASSERT_TRUE(got && got->has_value());
    // Hashes the downloaded file itself, while the next check compares the hash the storage
    // reported. Both must match the original bytes.
    EXPECT_EQ(sha256_file(down).value_or(""), sha256_hex(bytes));
    EXPECT_EQ((*got)->sha256, sha256_hex(bytes)) << c.size;
  }
  // Replacing the large one goes resumable as well (PATCH of the file).
  const auto local = root_ / "big-other";
  ASSERT_TRUE(write_file_atomically(local, std::string(kThreshold, 'q')));
  // The path is the one the loop made from the size 5242880. The replacement needs the etag the
  // object has now.
  auto current = storage->stat("Brindlequay/v3/books/5242880.epub");
  ASSERT_TRUE(current && current->has_value());
  ASSERT_TRUE(storage->put_file_conditional("Brindlequay/v3/books/5242880.epub", local, -1, "",
                                            (*current)->etag));
  EXPECT_EQ(route_count("PATCH /upload/drive/v3/files/{id} resumable"), 1);
}

// A content read whose chunked body never ends (here 64 MB, then silence)
// stops as soon as the body passes the size the object's record announced,
// long before the idle time-out would end it with all of it on disk; the
// file already at the destination stays as it was, and the next read gets
// the object.
TEST_F(GoogleDriveMockTest, AContentReadThatNeverEndsStopsAtTheAnnouncedSize) {
  ASSERT_TRUE(sign_in());
  auto storage = make_google_drive_storage(config_, nullptr);
  const std::string path = "Brindlequay/v3/books/endless.epub";
  const std::string bytes(1000, 'b');
  ASSERT_TRUE(storage->put_immutable(path, bytes));
  const auto folder = root_ / "endless";
  const auto local = folder / "book.epub";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(write_file_atomically(local, std::string("old")));
  // Reads the destination anew on each call. The text for an unreadable file differs from both
  // expected contents, so a missing file cannot pass for either.
  const auto content = [&] {
    const auto read = read_file_bytes(local);
    return read ? std::string(read->begin(), read->end()) : std::string("<unreadable>");
  };
  ASSERT_TRUE(mock_->script({{"endless_content", 1}}));
  const auto started = std::chrono::steady_clock::now();
  auto got = storage->get_to_file(path, local, static_cast<int64_t>(bytes.size()));
  ASSERT_FALSE(got) << "a body longer than its record was taken";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(sync::storage::is_longer_than_announced(got.error())) << got.error().chain();
  EXPECT_EQ(content(), "old");
  // The only entry allowed is book.epub; a leftover staging file would raise the count to 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
      << "no staged file is left";
  // The endless body was scripted for one read, so this one gets the real content and replaces the
  // old file.
  auto again = storage->get_to_file(path, local, static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(again && *again) << (again ? "not found" : again.error().chain());
  EXPECT_EQ(content(), bytes);
}

// Damages the session file and the token secret one at a time, with the other left good, so that
// each error can be traced to its source.
TEST_F(GoogleDriveMockTest, TamperedStoredStateGivesClearErrors) {
  auto session = sign_in();
  ASSERT_TRUE(session);
  const auto path = google_drive_session_path(config_.data_dir);
  const std::pair<std::string, std::string> token_key = {std::string(kGoogleSecretService),
                                                         "token-session"};
  const std::string good_secret = secrets_.entries().at(token_key);

  // The expiry is missing here, and that is what makes the load fail: the next file has only an
  // expiry and loads, even with a negative value.
  ASSERT_TRUE(write_file_atomically(path, R"({"scope": null})"));
  auto missing_expiry = load_existing_google_drive_session(config_);
  ASSERT_FALSE(missing_expiry);
  EXPECT_EQ(missing_expiry.error().display().rfind(
                "Google Drive existing credentials are temporarily unavailable: ", 0),
            0u);
  ASSERT_TRUE(write_file_atomically(path, R"({"expires_at": -4})"));
  // The tokens still come from the untouched secret; the file supplies only the metadata, and
  // members it lacks stay empty.
  auto minimal = load_google_drive_credentials(config_);
  ASSERT_TRUE(minimal) << minimal.error().chain();
  EXPECT_EQ(minimal->expires_at, -4);
  EXPECT_FALSE(minimal->email);

  // The token secret: UTF-16LE JSON loads, odd or garbled bytes do not.
  std::string utf16;
  // Each character is followed by a zero byte, which is UTF-16LE as long as the text is plain
  // ASCII, as this secret is.
  for (char c : good_secret) {
    utf16 += c;
    utf16 += '\0';
  }
  // The second value lacks the opening brace and the third is four bytes that are no JSON in
  // either reading. Both must give the same error text.
  const std::vector<std::pair<std::string, bool>> secrets = {
      {utf16, true}, {good_secret.substr(1), false}, {"xyzw", false}};
  for (const auto& [value, loads] : secrets) {
    ASSERT_TRUE(secrets_.write(token_key.first, token_key.second, "", value));
    auto loaded = load_google_drive_credentials(config_);
    EXPECT_EQ(loaded.has_value(), loads);
    if (loaded) {
      EXPECT_EQ(loaded->access_token, session->access_token);
    } else {
      EXPECT_EQ(loaded.error().display(), "secret is not valid JSON");
    }
  }
  // A secret store that cannot be written leaves the file as it was.
  ASSERT_TRUE(secrets_.write(token_key.first, token_key.second, "", good_secret));
  // With the store unavailable the save must fail before it touches the file; otherwise new
  // metadata would stand beside old tokens.
  const std::string file_before = read_text(path);
  secrets_.set_unavailable(true);
  auto saved = save_google_drive_session(config_, *session);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display().rfind("Google token keyring write failed: ", 0), 0u);
  EXPECT_EQ(read_text(path), file_before);
  secrets_.set_unavailable(false);

  // The file is still there, so a missing secret is an error and not the "not connected" status
  // that a missing file gives below.
  ASSERT_TRUE(secrets_.remove(token_key.first, token_key.second));
  auto status = load_google_drive_session(config_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "Google token keyring read failed: no secret is stored");

  std::filesystem::remove(path);
  secrets_.set_unavailable(true);
  auto absent = load_google_drive_session(config_);
  ASSERT_TRUE(absent) << "no metadata file: the secret store is not asked";
  EXPECT_FALSE(absent->connected);
  EXPECT_TRUE(absent->scopes.empty());
}

// Kills a process that rewrites the session without pause, and checks that the file can still be
// loaded afterwards.
TEST_F(GoogleDriveMockTest, KilledWhileWritingTheSessionLeavesTheOldFileWhole) {
  GoogleDriveSession session{"a", "r", std::string(kGoogleDriveFileScope), {}, {}, {}, 1};
  ASSERT_TRUE(save_google_drive_session(config_, session));
  const auto path = google_drive_session_path(config_.data_dir);
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes tokens to a store of its own and shares only the data directory with the
      // parent, so the parent's secret stays matched to its session.
      testing::MemorySecretStore own;
      GoogleDriveAuthConfig config = config_;
      config.secrets = &own;
      GoogleDriveSession next = session;
      // The long name makes each write take longer, so the kill is more likely to land in the
      // middle of one.
      next.display_name = std::string(200000, 'n');
      // Has no exit on purpose: the child must not return into the test framework, and SIGKILL
      // ends it.
      for (int64_t i = 2;; ++i) {
        next.expires_at = i;
        (void)save_google_drive_session(config, next);
      }
    }
    // Waits 30, 50, 70, 90 and 110 ms in the five rounds, so the kill falls at different points of
    // the writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so nothing writes while the file is being read, and no
    // zombie process remains.
    waitpid(child, &status, 0);
    auto loaded = load_google_drive_credentials(config_);
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().chain();
    // Either the first session, which has no name, or a later one with the full 200000 characters.
    // Any other length would mean that a partly written file was visible.
    EXPECT_TRUE(!loaded->display_name || loaded->display_name->size() == 200000);
  }
}

}  // namespace
}  // namespace bq::cloud_sync::google_drive_auth
