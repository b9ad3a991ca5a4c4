// The OneDrive sign-in, tokens, app-folder probe and Graph store against the
// loopback Microsoft mock over TLS, with its scripted faults.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/domain/cloud_errors.h"
#include "core/net/url_host.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_probe.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_storage_factory.h"
#include "core/sync/providers/onedrive/onedrive_store.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/error_record.h"
#include "core/utils/files.h"
#include "testing/memory/peak_rss.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/microsoft_mock_control.h"
#include "testing/sync/storage_contract.h"

namespace bq::cloud_sync::onedrive_auth {
namespace {

using domain::CloudRemoteErrorKind;
using nlohmann::json;
using sync::testing::MicrosoftMock;

// Used both to begin a sign-in and to exchange its code; the token endpoint refuses a code that
// comes with another redirect.
constexpr std::string_view kRedirect = "http://localhost:53682";

std::map<std::string, std::string> query_of(std::string_view url) {
  std::map<std::string, std::string> out;
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    out[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    // The last pair has no '&' behind it. Without this exit, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// Returns null when the error holds no store record or a record of another alternative, which lets
// tests tell a remote failure from a local one. Callers keep the error alive for as long as they
// use the pointer.
const domain::CloudRemoteError* remote_record(const Error& error) {
  const auto* stored = find_error_record<domain::FileBackedStoreError>(error);
  if (!stored) return nullptr;
  const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(stored);
  return failure ? &failure->error : nullptr;
}

// All tests share one running mock, while each gets its own data directory, secret store and
// clock. State that a test leaves in the mock therefore matters to the tests after it, unlike
// state on the client's side.
class OneDriveMockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto root = create_temp_directory(std::filesystem::temp_directory_path(), "bq-onedrive-mock-");
    ASSERT_TRUE(root);
    mock_root_ = *root;
    auto started = MicrosoftMock::start(mock_root_);
    ASSERT_TRUE(started) << started.error().display();
    // Held as a raw pointer so that the mock ends in TearDownTestSuite and not at some point
    // during static destruction.
    mock_ = std::move(*started).release();
  }
  static void TearDownTestSuite() {
    // The mock has to go before the directory it was started in is removed.
    delete mock_;
    mock_ = nullptr;
    std::filesystem::remove_all(mock_root_);
  }

  void SetUp() override {
    // If the mock failed to start, the pointer is still null and each test stops here before using
    // it.
    ASSERT_NE(mock_, nullptr);
    // Requests counted for one test must not show in the next: the stored-scope test, for one,
    // expects a token counter of exactly 0.
    ASSERT_TRUE(mock_->reset());
    auto dir = create_temp_directory(std::filesystem::temp_directory_path(), "bq-onedrive-");
    ASSERT_TRUE(dir);
    data_dir_ = *dir;
    secrets_ = std::make_shared<bq::testing::MemorySecretStore>();
    context_.data_dir = data_dir_;
    context_.secrets = secrets_.get();
    context_.endpoints.authorize_url = mock_->authorize_url();
    context_.endpoints.token_url = mock_->token_url();
    context_.endpoints.graph_base = mock_->graph_base();
    context_.endpoints.client_id = mock_->client_id();
    // Lets the client accept the certificate of the loopback mock, which its default roots would
    // not cover.
    context_.endpoints.ca_file = mock_->ca().ca_cert;
    // Time is read from now_ on each call, so a test moves a token towards its expiry by assigning
    // to that field and never has to wait.
    context_.now = [this] { return now_; };
  }
  void TearDown() override { std::filesystem::remove_all(data_dir_); }

  // Begin, the browser's visit, and the code of the redirect back.
  Result<std::string> authorize() {
    // Beginning the authorization also stores the verifier and the pending file, which the later
    // steps read back.
    const auto request = BQ_TRY(begin_onedrive_authorization(context_, kRedirect));
    const std::string location = BQ_TRY(mock_->follow_authorization(request.authorization_url));
    auto back = query_of(location);
    // The answer must belong to this request. A redirect without a state yields an empty string
    // from the map, which differs from the one sent and fails as well.
    if (back["state"] != request.state) return fail("state differs: " + location);
    // Looked up with count, because indexing would insert an empty code and hide that none came.
    if (!back.count("code")) return fail("no code: " + location);
    return back["code"];
  }

  // The steps of the sign-in completion in their order.
  Result<OneDriveSession> sign_in() {
    // Each step returns at once on failure, so nothing of the stored session changes until all the
    // checks before the save have passed. Tests that expect an older session to survive a failed
    // sign-in depend on this order.
    const std::string code = BQ_TRY(authorize());
    // Can be read only after authorize(), which has the verifier stored.
    const std::string verifier = BQ_TRY(read_onedrive_pending_verifier(context_));
    const TokenResponse tokens =
        BQ_TRY(exchange_onedrive_authorization_code(context_, code, verifier, kRedirect));
    // No earlier session is passed, so there is no refresh token to fall back on if the answer
    // brings none.
    OneDriveSession session =
        BQ_TRY(onedrive_session_from_token_response(context_, tokens, std::nullopt));
    apply_onedrive_account_profile(
        session, BQ_TRY(fetch_onedrive_account_profile(context_, session.access_token)));
    // Checked on the scope that was granted, which can be narrower than the one asked for.
    if (!has_onedrive_app_folder_scope(session.scope)) return fail("oauth_scope_missing");
    // The probe comes before the save, so a session that cannot use its app folder is not stored.
    BQ_CHECK(probe_onedrive_app_folder(context_, session));
    BQ_CHECK(save_onedrive_session(context_, session));
    // The verifier and the pending file are removed last; a step that fails earlier leaves them in
    // place.
    BQ_CHECK(delete_onedrive_pending_verifier(context_));
    clear_onedrive_pending_auth(context_);
    return session;
  }

  // Makes a new storage over the fixture's context with each call. It works from the stored
  // session, so a test signs in first.
  std::shared_ptr<sync::storage::FileBackedStorageProvider> store() {
    return onedrive_storage_for_run(context_, nullptr);
  }

  static MicrosoftMock* mock_;
  static inline std::filesystem::path mock_root_;
  std::filesystem::path data_dir_;
  std::shared_ptr<bq::testing::MemorySecretStore> secrets_;
  OneDriveAuthContext context_;
  // In whole seconds and fixed, so that expiry and retry times can be compared exactly.
  int64_t now_ = 1'800'000'000;
};

MicrosoftMock* OneDriveMockTest::mock_ = nullptr;

TEST_F(OneDriveMockTest, AuthorizationUrlCarriesTheEightPairsInOrder) {
  const auto request = begin_onedrive_authorization(context_, "http://localhost:53682/cb");
  ASSERT_TRUE(request) << request.error().display();
  const std::string& url = request->authorization_url;
  ASSERT_TRUE(url.starts_with(mock_->authorize_url() + "?"));
  std::vector<std::string> keys;
  // Collects the names in the order of the URL. query_of would not do here, since its map sorts
  // them.
  for (std::string_view rest = std::string_view(url).substr(url.find('?') + 1); !rest.empty();) {
    const size_t amp = rest.find('&');
    keys.emplace_back(rest.substr(0, rest.find('=')));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "scope",
                                            "state", "code_challenge", "code_challenge_method",
                                            "prompt"}));
  // The redirect has its ':' and '/' percent-encoded, and the '&' at the end makes sure nothing
  // follows the value.
  EXPECT_NE(url.find("redirect_uri=http%3A%2F%2Flocalhost%3A53682%2Fcb&"), std::string::npos);
  // The scopes are joined with %20 and not with '+', and here too the '&' marks the end of the
  // list.
  EXPECT_NE(url.find("scope=offline_access%20User.Read%20Files.ReadWrite.AppFolder&"),
            std::string::npos);
  EXPECT_EQ(request->state.size(), 43u);
  const auto verifier = read_onedrive_pending_verifier(context_);
  ASSERT_TRUE(verifier);
  // Within the 43 to 128 characters that PKCE allows for a verifier.
  EXPECT_EQ(verifier->size(), 86u);
  // The pending file holds the state and the redirect, never the verifier.
  auto pending = read_file_bytes(onedrive_pending_auth_path(data_dir_));
  ASSERT_TRUE(pending);
  const std::string text(pending->begin(), pending->end());
  EXPECT_NE(text.find(request->state), std::string::npos);
  EXPECT_EQ(text.find(*verifier), std::string::npos);
}

TEST_F(OneDriveMockTest, WithoutAnApplicationIdTheBuildIsNotConfigured) {
  context_.endpoints.client_id.clear();
  const auto request = begin_onedrive_authorization(context_, kRedirect);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().display(), "OneDrive desktop OAuth is not configured in this build");
  // The failure comes before anything is written, so there is no pending sign-in to clear up.
  EXPECT_FALSE(std::filesystem::exists(onedrive_pending_auth_path(data_dir_)));
}

TEST_F(OneDriveMockTest, SignInStoresTokensOnlyInTheSecretStore) {
  // An account of its own, so that the values checked below must have come from the profile
  // request.
  ASSERT_TRUE(mock_->configure(
      {{"account",
        {{"id", "acct-7"}, {"displayName", "Ada"}, {"userPrincipalName", "ada@x.test"}}}}));
  const auto session = sign_in();
  ASSERT_TRUE(session) << session.error().display();
  // The file must exist and yet hold neither token: they belong in the secret store, and only the
  // rest of the session goes to disk.
  auto file = read_file_bytes(onedrive_session_path(data_dir_));
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  EXPECT_EQ(text.find(session->access_token), std::string::npos);
  EXPECT_EQ(text.find(session->refresh_token), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(onedrive_pending_auth_path(data_dir_)));
  // Entries are keyed by service and name. This one must be gone once the sign-in has deleted the
  // pending verifier.
  EXPECT_FALSE(secrets_->entries().count({"Brindlequay.OneDrive.v2", "pending-auth"}));
  const auto status = load_onedrive_session(context_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->account_id, "acct-7");
  EXPECT_EQ(status->user_principal_name, "ada@x.test");
  // The lifetime in the answer becomes a point in time: with the clock at 1,800,000,000 and 3600
  // seconds granted, it is 1,800,003,600.
  EXPECT_EQ(status->expires_at, now_ + 3600);
  // The probe cleaned up after itself.
  auto state = mock_->state();
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)["items"].empty()) << (*state)["items"].dump();
}

TEST_F(OneDriveMockTest, AWrongVerifierOrRedirectIsRefusedByTheTokenEndpoint) {
  struct Case {
    std::string name;
    bool wrong_verifier;
    std::string redirect;
  };
  for (const Case& c : {Case{"verifier", true, std::string(kRedirect)},
                        Case{"redirect", false, "http://localhost:1/other"}}) {
    SCOPED_TRACE(c.name);
    // Each case authorizes anew, so that it has a code and a stored verifier of its own and only
    // the one changed value can be the cause.
    const auto code = authorize();
    ASSERT_TRUE(code) << code.error().display();
    // The false verifier has the same 86 characters in length as a real one, so it is refused for
    // its value and not for its shape.
    const std::string verifier =
        c.wrong_verifier ? std::string(86, 'A') : *read_onedrive_pending_verifier(context_);
    const auto tokens = exchange_onedrive_authorization_code(context_, *code, verifier, c.redirect);
    ASSERT_FALSE(tokens);
    const auto* record = remote_record(tokens.error());
    ASSERT_NE(record, nullptr) << tokens.error().display();
    EXPECT_EQ(record->kind, CloudRemoteErrorKind::Authentication);
    EXPECT_EQ(record->provider_code, "invalid_grant");
    EXPECT_TRUE(tokens.error().display().starts_with("OneDrive token exchange: "));
  }
}

// Contrasts with a refresh, where an answer without a refresh token keeps the stored one. A fresh
// sign-in has none to keep, so it has to fail, and it must do so before the save.
TEST_F(OneDriveMockTest, ACodeAnswerWithoutRefreshTokenFailsAndKeepsTheFirstSession) {
  const auto first = sign_in();
  ASSERT_TRUE(first) << first.error().display();
  // The second sign-in runs under another account, so a session mixed from both would show in the
  // account id.
  ASSERT_TRUE(mock_->configure({{"account", {{"id", "second-account"}}}}));
  ASSERT_TRUE(
      mock_->add_faults(json::array({{{"target", "token"}, {"kind", "omit_refresh_token"}}})));
  const auto second = sign_in();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "OneDrive token response did not include refresh_token");
  const auto kept = load_onedrive_credentials(context_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->refresh_token, first->refresh_token);
  EXPECT_EQ(kept->account_id, first->account_id);
  // The mock is shared by the suite, so the account is set to another id again before the test
  // ends.
  ASSERT_TRUE(mock_->configure({{"account", {{"id", "mock-account-1"}}}}));
}

TEST_F(OneDriveMockTest, ANarrowedScopeIsRefusedBeforeAnyProbeRequest) {
  // The token answer itself succeeds but grants only User.Read.
  ASSERT_TRUE(mock_->add_faults(
      json::array({{{"target", "token"}, {"kind", "narrow_scope"}, {"scope", "User.Read"}}})));
  const auto code = authorize();
  ASSERT_TRUE(code);
  const auto tokens = exchange_onedrive_authorization_code(
      context_, *code, *read_onedrive_pending_verifier(context_), kRedirect);
  ASSERT_TRUE(tokens) << tokens.error().display();
  // A narrowed scope is no error at this step. The session is built with the scope as granted, and
  // refusing it is left to the checks that follow.
  const auto session = onedrive_session_from_token_response(context_, *tokens, std::nullopt);
  ASSERT_TRUE(session);
  EXPECT_FALSE(has_onedrive_app_folder_scope(session->scope));
  // Taken just before the probe, since the counter may already include other Graph requests; an
  // unchanged value shows the probe refused without sending one.
  const int64_t graph_before = mock_->counter("graph_requests");
  const auto probed = probe_onedrive_app_folder(context_, *session);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().display(), "oauth_scope_missing");
  EXPECT_EQ(mock_->counter("graph_requests"), graph_before);
}

TEST_F(OneDriveMockTest, AccessTokenIsRefreshedOnlyWithin120SecondsOfExpiry) {
  const auto session = sign_in();
  ASSERT_TRUE(session) << session.error().display();
  const int64_t expires_at = session->expires_at;
  // With 121 seconds left, one more than the margin, the stored token is returned and no request
  // goes out.
  now_ = expires_at - 121;
  const int64_t before = mock_->counter("refresh_grants");
  auto token = onedrive_access_token(context_);
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(*token, session->access_token);
  EXPECT_EQ(mock_->counter("refresh_grants"), before);

  // With exactly 120 seconds left the token is already due, so the limit itself belongs to the
  // refresh side.
  now_ = expires_at - 120;
  // The refresh is answered without a new refresh token, which lets the same step check that the
  // stored one is carried over.
  ASSERT_TRUE(
      mock_->add_faults(json::array({{{"target", "token"}, {"kind", "omit_refresh_token"}}})));
  token = onedrive_access_token(context_);
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_NE(*token, session->access_token);
  EXPECT_EQ(mock_->counter("refresh_grants"), before + 1);
  const auto stored = load_onedrive_credentials(context_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, *token);
  EXPECT_EQ(stored->refresh_token, session->refresh_token) << "an answer without one keeps it";
  EXPECT_EQ(stored->account_id, session->account_id);
  // Counted from the time of the refresh: the clock stands 120 seconds before the old expiry, so
  // the new one lies 3480 seconds after it.
  EXPECT_EQ(stored->expires_at, now_ + 3600);
}

TEST_F(OneDriveMockTest, RefreshFailuresCarryTheirRemoteRecord) {
  // An empty display means the message is not compared. retry_after_7 asks for the check of the
  // retry time, which only the throttled case has.
  struct Case {
    std::string name;
    json fault;
    std::string display;
    CloudRemoteErrorKind kind;
    bool retryable;
    bool retry_after_7;
    std::string_view host_code;
  };
  // The first description contains a newline, a tab and runs of spaces. Its message is expected on
  // one line, with each run reduced to one space and the space at the end gone.
  const Case cases[] = {
      {"invalid_grant over several lines",
       {{"target", "token"},
        {"status", 400},
        {"body",
         R"({"error":"invalid_grant","error_description":"AADSTS70000: The grant\n   has\texpired. "})"}},
       "OneDrive token refresh: AADSTS70000: The grant has expired.",
       CloudRemoteErrorKind::Authentication,
       false,
       false,
       "authentication_failed"},
      {"throttled",
       {{"target", "token"}, {"status", 429}, {"headers", {{"Retry-After", "7"}}}, {"body", ""}},
       "",
       CloudRemoteErrorKind::RateLimited,
       true,
       true,
       "request_limited"},
  };
  const auto session = sign_in();
  ASSERT_TRUE(session) << session.error().display();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the token at the refresh limit again for each case. Since a failed refresh stores
    // nothing, the second case starts from the same session as the first.
    now_ = session->expires_at - 120;
    ASSERT_TRUE(mock_->add_faults(json::array({c.fault})));
    // Through a storage request, which asks for the token first.
    const auto token = store()->stat("Brindlequay/v3/any.json");
    ASSERT_FALSE(token);
    if (!c.display.empty()) {
      EXPECT_EQ(token.error().display(), c.display);
    }
    const auto* record = remote_record(token.error());
    ASSERT_NE(record, nullptr) << token.error().display();
    EXPECT_EQ(record->kind, c.kind);
    EXPECT_EQ(record->retryable, c.retryable);
    // The record names the step that failed, not the stat the caller asked for.
    EXPECT_EQ(record->operation, "OneDrive token refresh");
    EXPECT_EQ(sync::storage::host_error_code_for_kind(record->kind), c.host_code);
    if (c.retry_after_7) {
      // The delay in the header becomes a point in time: expiry at 1,800,003,600 less 120 puts the
      // clock at 1,800,003,480, and 7 more seconds give 1,800,003,487.
      EXPECT_EQ(record->retry_after, static_cast<uint64_t>(now_ + 7));
    }
    const auto stored = load_onedrive_credentials(context_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access_token, session->access_token) << "a failed refresh stores nothing";
  }
}

// Without the scope a new token would be of no use, so the stored scope is checked first and no
// request is made.
TEST_F(OneDriveMockTest, StoredScopeWithoutTheAppFolderFailsBeforeAnyRefresh) {
  OneDriveSession session;
  session.access_token = "still-valid";
  session.refresh_token = "r";
  session.scope = "offline_access User.Read";
  // A full hour is left, so an expired token cannot be what fails the call.
  session.expires_at = now_ + 3600;
  ASSERT_TRUE(save_onedrive_session(context_, session));
  const auto token = onedrive_access_token(context_);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().display(), "oauth_scope_missing");
  // The session was written by hand and not through a sign-in, so even the first token request
  // would show here.
  EXPECT_EQ(mock_->counter("token_requests"), 0);
}

TEST_F(OneDriveMockTest, ProbeFaultsFailTheSignInAndCleanUpWhatWasWritten) {
  // A case with neither display nor kind expects the probe to succeed. delete_sent says whether a
  // DELETE must appear in the mock's log.
  struct Case {
    std::string name;
    json faults;
    std::string display;  // empty: success
    std::optional<CloudRemoteErrorKind> kind;
    std::optional<std::string> provider_code;
    bool delete_sent;
  };
  // A refused write leaves nothing to delete, so no DELETE is expected; once the write has
  // succeeded, it is expected even if the read back fails. One 403 from the download host is
  // overcome by another try, while two in a row are reported. A 412 with an empty body has its
  // status as provider code, and a 404 to the DELETE counts as cleaned up.
  const Case cases[] = {
      {"write conflict",
       json::array({{{"target", "graph"},
                     {"method", "PUT"},
                     {"status", 409},
                     {"body", R"({"error":{"code":"nameAlreadyExists"}})"}}}),
       "", CloudRemoteErrorKind::Conflict, "nameAlreadyExists", false},
      {"write precondition",
       json::array({{{"target", "graph"}, {"method", "PUT"}, {"status", 412}, {"body", ""}}}), "",
       CloudRemoteErrorKind::PreconditionFailed, "412", false},
      {"other bytes read back",
       json::array({{{"target", "download"}, {"status", 200}, {"body", "something else"}}}),
       "app_folder_probe_readback_mismatch", std::nullopt, std::nullopt, true},
      {"download host refuses once", json::array({{{"target", "download"}, {"status", 403}}}), "",
       std::nullopt, std::nullopt, true},
      {"download host refuses twice",
       json::array({{{"target", "download"}, {"status", 403}, {"times", 2}}}), "",
       CloudRemoteErrorKind::TemporarilyUnavailable, "cdn_forbidden", true},
      {"clean-up finds nothing",
       json::array({{{"target", "graph"}, {"method", "DELETE"}, {"status", 404}, {"body", ""}}}),
       "", std::nullopt, std::nullopt, true},
  };
  // One session serves all cases; resetting the mock does not make its token invalid.
  const auto session = sign_in();
  ASSERT_TRUE(session) << session.error().display();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log of earlier requests, including the DELETE of the sign-in's own probe, which
    // would otherwise be taken for one of this case.
    ASSERT_TRUE(mock_->reset());
    ASSERT_TRUE(mock_->add_faults(c.faults));
    const auto probed = probe_onedrive_app_folder(context_, *session);
    const bool expect_failure = !c.display.empty() || c.kind.has_value();
    ASSERT_EQ(probed.has_value(), !expect_failure)
        << (probed ? std::string("succeeded") : probed.error().display());
    if (!probed) {
      if (!c.display.empty()) {
        EXPECT_EQ(probed.error().display(), c.display);
      }
      if (c.kind) {
        const auto* record = remote_record(probed.error());
        ASSERT_NE(record, nullptr) << probed.error().display();
        EXPECT_EQ(record->kind, *c.kind);
        EXPECT_EQ(record->provider_code, c.provider_code);
      }
    }
    auto state = mock_->state();
    ASSERT_TRUE(state);
    bool deleted = false;
    for (const json& entry : (*state)["log"]) deleted |= entry["method"] == "DELETE";
    EXPECT_EQ(deleted, c.delete_sent);
    // The download address must be fetched without the bearer token. A counter missing from the
    // state is read as 0.
    EXPECT_EQ((*state)["counters"].value("download_with_authorization", 0), 0);
    // Left out for the scripted 404: the mock answers that DELETE without carrying it out, so the
    // probe's item may remain.
    if (c.delete_sent && c.name != "clean-up finds nothing") {
      EXPECT_TRUE((*state)["items"].empty()) << (*state)["items"].dump();
    }
  }
}

TEST_F(OneDriveMockTest, StorePassesTheContractWithSmallPages) {
  ASSERT_TRUE(sign_in());
  // With one element a page, any listing of two or more has to follow the cursor, so paging is
  // exercised throughout the contract.
  ASSERT_TRUE(mock_->configure({{"page_size", 1}}));
  auto provider = store();
  sync::testing::run_storage_contract(*provider, {.conditional_writes = true},
                                      data_dir_ / "scratch");
  // Raised again so that later tests on the shared mock do not list one element at a time.
  ASSERT_TRUE(mock_->configure({{"page_size", 200}}));
  auto state = mock_->state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["counters"].value("download_with_authorization", 0), 0)
      << "the token never reaches the download host";
}

TEST_F(OneDriveMockTest, StoreReadsThroughTheDownloadHost) {
  ASSERT_TRUE(sign_in());
  auto provider = store();
  const std::string path = "Brindlequay/v3/refusal.json";
  const auto written = provider->put_immutable(path, "payload");
  ASSERT_TRUE(written);
  // A download host that sends no ETag: the one Graph gave stands in.
  ASSERT_TRUE(mock_->add_faults(
      json::array({{{"target", "download"}, {"status", 200}, {"body", "payload"}}})));
  auto plain = provider->get(path);
  ASSERT_TRUE(plain && plain->has_value());
  // The etag has to equal the one from the write, since the scripted download answer brings none
  // of its own.
  EXPECT_EQ((*plain)->metadata.etag, written->etag);

  // A single refusal stays invisible to the caller: the object is read again and arrives complete.
  ASSERT_TRUE(mock_->add_faults(json::array({{{"target", "download"}, {"status", 403}}})));
  auto got = provider->get(path);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->bytes, "payload");

  // Two refusals use up the second try. The code in the body is passed on, where a refusal without
  // one is reported as "cdn_forbidden".
  ASSERT_TRUE(mock_->add_faults(json::array({{{"target", "download"},
                                              {"status", 403},
                                              {"times", 2},
                                              {"body", R"({"code":"tempAuthExpired"})"}}})));
  got = provider->get(path);
  ASSERT_FALSE(got);
  const auto* record = remote_record(got.error());
  ASSERT_NE(record, nullptr) << got.error().display();
  // The operation tells the download step apart from the Graph request before it.
  EXPECT_EQ(record->operation, "read_object_download");
  EXPECT_EQ(record->kind, CloudRemoteErrorKind::TemporarilyUnavailable);
  EXPECT_TRUE(record->retryable);
  EXPECT_EQ(record->provider_code, "tempAuthExpired");
}

TEST_F(OneDriveMockTest, StoreRefusesWhatGraphMustNotBeAskedAndWhatItAnswersWrongly) {
  ASSERT_TRUE(sign_in());
  auto provider = store();
  ASSERT_TRUE(provider->put_immutable("Brindlequay/v3/file.bin", "x"));

  // The path holds a file, and ensuring a collection must not accept or replace it.
  const auto occupied = provider->ensure_collection("Brindlequay/v3/file.bin");
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().display(),
            "OneDrive collection path is occupied by a non-folder: Brindlequay/v3/file.bin");

  // A cursor is a complete URL. Following one to another origin would let the cursor decide where
  // the request goes, so it is refused by its origin alone.
  const auto foreign = provider->list_page("Brindlequay/v3", "https://localhost:1/v1.0/next");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().display(), "invalid OneDrive list cursor origin");

  // A folder that does not exist lists as an empty last page and not as an error, so callers need
  // not create it before listing.
  const auto missing = provider->list_page("Brindlequay/nothing", std::nullopt);
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_TRUE(missing->entries.empty() && missing->collections.empty() && !missing->next_cursor);

  // The value is an object where an array belongs. It must be refused, since treating it as an
  // empty listing would make existing objects look absent.
  ASSERT_TRUE(mock_->add_faults(json::array({{{"target", "graph"},
                                              {"match", "children"},
                                              {"status", 200},
                                              {"body", R"({"value":{}})"}}})));
  const auto malformed = provider->list_page("Brindlequay/v3", std::nullopt);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().display(), "invalid OneDrive list response");

  // Elements without a name, or neither file nor folder, are passed over.
  ASSERT_TRUE(mock_->add_faults(
      json::array({{{"target", "graph"},
                    {"match", "children"},
                    {"status", 200},
                    {"body", R"({"value":[{"name":"a.json","file":{},"eTag":"\"e\"","size":3},
                                                {"file":{}},{"name":"x"},5,{"name":7,"file":{}},
                                                {"name":"sub","folder":{}}]})"}}})));
  const auto mixed = provider->list_page("Brindlequay/v3", std::nullopt);
  ASSERT_TRUE(mixed) << mixed.error().display();
  // Of the six elements only the first is a file with a usable name and only the last a folder;
  // the four between them leave no trace and do not fail the page.
  ASSERT_EQ(mixed->entries.size(), 1u);
  // Paths come back in full, with the listed prefix put before the name Graph gives.
  EXPECT_EQ(mixed->entries[0].path, "Brindlequay/v3/a.json");
  EXPECT_EQ(mixed->entries[0].etag, "\"e\"");
  EXPECT_EQ(mixed->entries[0].size_bytes, 3);
  EXPECT_EQ(mixed->collections, std::vector<std::string>{"Brindlequay/v3/sub"});

  // Answers the request and each one that follows it with another redirect, six in all, which is
  // more than the store is willing to follow.
  ASSERT_TRUE(mock_->add_faults(json::array({{{"target", "graph"},
                                              {"status", 302},
                                              {"headers", {{"Location", "/v1.0/loop"}}},
                                              {"times", 6}}})));
  const auto looping = provider->stat("Brindlequay/v3/file.bin");
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().display(), "OneDrive redirect limit exceeded");
  // Drops whatever part of the six redirects was not used, so that it cannot answer the writes
  // below.
  ASSERT_TRUE(mock_->reset());

  // Sixty-four times F has the right length for a SHA-256 digest but is not that of "abc", so the
  // content is what gets refused.
  const auto wrong_hash =
      provider->put_content_addressed("Brindlequay/v3/c.bin", "abc", std::string(64, 'F'));
  ASSERT_FALSE(wrong_hash);
  EXPECT_TRUE(wrong_hash.error().display().starts_with(
      "OneDrive content-addressed object hash mismatch for Brindlequay/v3/c.bin: expected FFFF"));
  // The true SHA-256 digest of "abc", written in upper case.
  EXPECT_TRUE(provider->put_content_addressed(
      "Brindlequay/v3/c.bin", "abc",
      "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"))
      << "an upper-case digest matches";
}

// Graph refuses a token before the time it was given for once it was
// revoked or rotated on the server: the store signs in again with the
// refresh token once and sends the request again, where the run used to
// fail as a sign-in the user has to redo. A second refusal right after the
// refresh is the caller's, with no further refresh.
TEST_F(OneDriveMockTest, ATokenGraphNoLongerTakesIsRefreshedOnceAndTheRequestSentAgain) {
  // The clock is not moved in this test, so the token is far from its expiry and a refresh can
  // only come from the 401.
  ASSERT_TRUE(sign_in());
  auto provider = store();
  ASSERT_TRUE(provider->put_immutable("Brindlequay/v3/seen.bin", "seen"));
  const auto local = data_dir_ / "upload.bin";
  ASSERT_TRUE(write_file_atomically(local, "from a file"));
  // Without a "times" field the refusal is given once, so the request sent again gets a real
  // answer.
  const json refusal = {
      {"target", "graph"},
      {"status", 401},
      {"headers", {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}}},
      {"body", R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired or is not yet valid."}})"}};
  struct Case {
    std::string name;
    // Each call drops its value through map, so that operations with different results fit one
    // function type.
    std::function<Status()> call;
  };
  const Case cases[] = {
      {"stat", [&]() -> Status { return provider->stat("Brindlequay/v3/seen.bin").map([](auto) {}); }},
      {"write", [&]() -> Status {
         return provider->put_immutable("Brindlequay/v3/new.bin", "new").map([](auto) {});
       }},
      {"write from a file", [&]() -> Status {
         // The size 11 is the length of "from a file". The upload has to start over from the file
         // once the token is refreshed, although a redirect would not be followed with such a
         // body.
         return provider->put_file("Brindlequay/v3/file.bin", local, 11, "").map([](auto) {});
       }},
      {"listing", [&]() -> Status {
         return provider->list_page("Brindlequay/v3", std::nullopt).map([](auto) {});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mock_->add_faults(json::array({refusal})));
    const int64_t refreshes = mock_->counter("refresh_grants");
    const auto done = c.call();
    EXPECT_TRUE(done) << done.error().display();
    // Exactly one more: none would mean the old token was sent again, and two that the refresh was
    // repeated.
    EXPECT_EQ(mock_->counter("refresh_grants"), refreshes + 1);
  }
  // The first refusal leads to the refresh, and the second meets the request sent with the new
  // token.
  json twice = refusal;
  twice["times"] = 2;
  ASSERT_TRUE(mock_->add_faults(json::array({twice})));
  const int64_t refreshes = mock_->counter("refresh_grants");
  const auto refused = provider->stat("Brindlequay/v3/seen.bin");
  ASSERT_FALSE(refused);
  const auto* record = remote_record(refused.error());
  ASSERT_NE(record, nullptr) << refused.error().display();
  EXPECT_EQ(record->kind, CloudRemoteErrorKind::Authentication);
  EXPECT_EQ(mock_->counter("refresh_grants"), refreshes + 1);
}

// An answer far larger than any Graph sends (a listing of 80 MB, a
// not-found answer of as much) is refused once the bound has been read,
// never taken in whole and parsed into a document many times its size: the
// listing fails as a transport error of its body, and the memory of the
// program stays far under the size of the answer.
TEST_F(OneDriveMockTest, StoreRefusesAnswersFarLargerThanAnyRealOne) {
  ASSERT_TRUE(sign_in());
  auto provider = store();
  // 41,943,040 pieces of two bytes make 83,886,080 bytes, the 80 MB of the answer.
  constexpr size_t kPieces = 40u << 20;  // two bytes each
  struct Case {
    std::string name;
    json fault;
    std::string prefix;
  };
  // The second case matters because a 404 to a listing is normally read as an empty folder; its
  // body must be bounded too, before the status is given that meaning.
  const std::vector<Case> cases = {
      {"a listing of numbers",
       {{"status", 200}, {"body", R"({"value":[)"}, {"fill", "0,"}, {"tail", "0]}"}},
       "Brindlequay/v3"},
      {"a not-found answer",
       {{"status", 404},
        {"body", R"({"error":{"code":"itemNotFound"}})"},
        {"fill", "  "},
        {"tail", ""}},
       "Brindlequay/nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fault = c.fault;
    fault["target"] = "graph";
    fault["match"] = "children";
    fault["fill_count"] = kPieces;
    ASSERT_TRUE(mock_->add_faults(json::array({fault})));
    // Sets the high-water mark back, so the peak read below belongs to this listing and not to an
    // earlier test.
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
    const uint64_t before = test_memory::resident_bytes("VmRSS");
    const auto listed = provider->list_page(c.prefix, std::nullopt);
    // Read before the checks, so that what they allocate does not count.
    const uint64_t peak = test_memory::resident_bytes();
    ASSERT_FALSE(listed) << "an answer of 80 MB was taken in";
    const auto* record = remote_record(listed.error());
    ASSERT_NE(record, nullptr) << listed.error().display();
    // "body" marks a failure while reading the answer, so even the 404 is not reported by its
    // status.
    EXPECT_EQ(record->provider_code, "body") << listed.error().display();
    EXPECT_TRUE(record->retryable);
    // The min keeps the unsigned difference from wrapping round when the peak reads lower than the
    // starting value. The allowance is 104,857,600 bytes; more than 41 million parsed JSON numbers
    // would need several times that.
    EXPECT_LT(peak - std::min(peak, before), uint64_t{100} << 20);
    ASSERT_TRUE(mock_->reset());
  }
}

TEST_F(OneDriveMockTest, ConditionalWritesMapGraphAnswers) {
  ASSERT_TRUE(sign_in());
  auto provider = store();
  const std::string path = "Brindlequay/v3/head.json";
  // Without an etag the write may only create the object, so this succeeds because nothing is at
  // the path yet.
  const auto first = provider->put_conditional(path, "1", std::nullopt);
  ASSERT_TRUE(first) << first.error().display();
  struct Case {
    std::string name;
    std::optional<std::string> etag;
    std::optional<json> fault;
    bool precondition;
    bool parent_missing;
  };
  // The same 404 to a PUT has two meanings. With an etag the object was expected to exist, so its
  // absence is a failed precondition; without one the object was to be created, so it is the
  // parent folder that is missing. Keeping them apart lets a caller create the folder in the
  // second case only.
  const Case cases[] = {
      {"stale etag", std::string("\"stale\""), std::nullopt, true, false},
      {"exists already", std::nullopt, std::nullopt, true, false},
      {"gone while expected", first->etag,
       json{{"target", "graph"}, {"method", "PUT"}, {"status", 404}, {"body", ""}}, true, false},
      {"parent gone", std::nullopt,
       json{{"target", "graph"}, {"method", "PUT"}, {"status", 404}, {"body", ""}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) {
      ASSERT_TRUE(mock_->add_faults(json::array({*c.fault})));
    }
    const auto written = provider->put_conditional(path, "2", c.etag);
    ASSERT_FALSE(written);
    // These outcomes are alternatives of the store error and not remote failures, so remote_record
    // would return null for them.
    const auto* stored = find_error_record<domain::FileBackedStoreError>(written.error());
    ASSERT_NE(stored, nullptr) << written.error().display();
    EXPECT_EQ(std::holds_alternative<domain::file_backed::PreconditionFailed>(*stored),
              c.precondition);
    EXPECT_EQ(std::holds_alternative<domain::file_backed::ParentCollectionMissing>(*stored),
              c.parent_missing);
  }
  // None of the cases may have changed the object, so the metadata of the first write still
  // matches.
  const auto unchanged = provider->get_if_changed(path, *first);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->state, sync::storage::ConditionalGetState::NotModified);
  // With no etag there is nothing to compare, so the object counts as changed and is returned in
  // full.
  auto no_etag = *first;
  no_etag.etag.reset();
  const auto always = provider->get_if_changed(path, no_etag);
  ASSERT_TRUE(always);
  EXPECT_EQ(always->state, sync::storage::ConditionalGetState::Changed);
  // Still the first content, which also shows that none of the refused writes of "2" got through.
  EXPECT_EQ(always->bytes, "1");
}

// Records what the request layer tells the governor, and refuses when asked.
class RecordingGovernor : public sync::storage::CloudRequestGovernor {
 public:
  Status check_not_blocked(std::string_view operation) override {
    // Recorded before the refusal, so a blocked request still shows as checked.
    checked.emplace_back(operation);
    if (blocked) return fail(sync::storage::provider_blocked_error());
    return {};
  }
  void observe_response(std::string_view operation, uint16_t status,
                        std::optional<uint64_t> retry_after_seconds,
                        const std::optional<std::string>&) override {
    // Keeps the delay as it is reported, in seconds, without adding the time of day.
    observed.push_back({std::string(operation), status, retry_after_seconds});
  }
  void record_failure(const domain::CloudRemoteError& error) override { failures.push_back(error); }
  void record_transport_event(const sync::storage::TransportEvent&) override {}

  struct Observed {
    std::string operation;
    uint16_t status;
    std::optional<uint64_t> retry_after;
  };
  bool blocked = false;
  std::vector<std::string> checked;
  std::vector<Observed> observed;
  std::vector<domain::CloudRemoteError> failures;
};

TEST_F(OneDriveMockTest, RedirectsKeepOrDropHeadersByOrigin) {
  const auto session = sign_in();
  ASSERT_TRUE(session) << session.error().display();
  namespace graph = sync::providers::onedrive;
  net::HttpClientOptions options;
  options.ca_file = mock_->ca().ca_cert;
  graph::GraphContext context;
  context.graph_base = mock_->graph_base();
  context.http = std::make_shared<const net::HttpClient>(options);
  const std::string download = "https://localhost:" + std::to_string(mock_->download_port());
  // Builds requests for the layer below the store, which therefore have to bring their own token.
  // If-Match is there to show what happens to other headers when the token is dropped.
  auto request = [&](std::string method, std::string path, net::HttpBody body = {}) {
    net::HttpRequest r;
    r.method = std::move(method);
    r.url = mock_->graph_base() + path;
    r.headers = {{"Authorization", "Bearer " + session->access_token, true},
                 {"If-Match", "\"x\""},
                 {"prefer", "respond-async"}};
    r.body = std::move(body);
    return r;
  };
  struct Case {
    std::string name;
    json fault;
    std::string method;
    std::string path;
    std::string expect_host;
    std::string expect_method;
    bool expect_authorization;
  };
  // In the first case the 303 turns the PUT into a GET and leads to another origin, where neither
  // token nor If-Match may follow. In the second the Location is only a path, resolved against the
  // Graph host; the origin stays the same and a 307 keeps method and headers.
  const Case cases[] = {
      {"303 after a PUT",
       {{"target", "graph"},
        {"method", "PUT"},
        {"status", 303},
        {"headers", {{"Location", download + "/download/none"}}}},
       "PUT",
       "/me/drive/special/approot:/Brindlequay/x:/content",
       "download",
       "GET",
       false},
      {"same origin",
       {{"target", "graph"},
        {"match", "/hop"},
        {"status", 307},
        {"headers", {{"Location", "/v1.0/me"}}}},
       "GET",
       "/hop",
       "main",
       "GET",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log, so that its last entry is the request made after this case's redirect.
    ASSERT_TRUE(mock_->reset());
    ASSERT_TRUE(mock_->add_faults(json::array({c.fault})));
    auto sent = graph::send_onedrive_graph_request(
        context, request(c.method, c.path, std::string("body")), "write_object");
    // An answer of any status counts as sent at this layer, so the target of the redirect need not
    // exist.
    ASSERT_TRUE(sent) << sent.error().display();
    auto state = mock_->state();
    ASSERT_TRUE(state);
    const json last = (*state)["log"].back();
    EXPECT_EQ(last["host"], c.expect_host);
    EXPECT_EQ(last["method"], c.expect_method);
    EXPECT_EQ(last["authorization"], c.expect_authorization);
    // If-Match is expected exactly where the token is: both stay within the origin and both are
    // dropped outside it.
    EXPECT_EQ(last.contains("If-Match"), c.expect_authorization);
  }

  // A body streamed from a file is never sent twice.
  const auto local = data_dir_ / "upload.bin";
  ASSERT_TRUE(write_file_atomically(local, "streamed"));
  ASSERT_TRUE(mock_->add_faults(json::array(
      {{{"target", "graph"}, {"status", 307}, {"headers", {{"Location", "/v1.0/me"}}}}})));
  // A 307 asks for the same method and body again, and this body comes from a file; the call fails
  // instead of following the redirect. The 8 is the length of "streamed".
  auto streamed = graph::send_onedrive_graph_request(
      context, request("PUT", "/hop", net::HttpFileBody{local, 8}), "write_object");
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().display(), "OneDrive redirect request body cannot be replayed safely");

  // The governor sees every answer with its delay, and a refusal sends nothing.
  auto governor = std::make_shared<RecordingGovernor>();
  // Set only now, so the governor records nothing of the redirect requests above.
  context.governor = governor;
  ASSERT_TRUE(mock_->reset());
  ASSERT_TRUE(mock_->add_faults(json::array(
      {{{"target", "graph"}, {"status", 429}, {"headers", {{"Retry-After", "120"}}}}})));
  auto throttled = graph::send_onedrive_graph_request(context, request("GET", "/me"), "stat");
  // A 429 is still an answer, so the call succeeds; turning the status into an error is left to
  // the caller.
  ASSERT_TRUE(throttled);
  ASSERT_EQ(governor->observed.size(), 1u);
  EXPECT_EQ(governor->observed[0].operation, "stat");
  EXPECT_EQ(governor->observed[0].status, 429);
  // The governor gets the delay as the header gives it, 120 seconds, whereas an error record holds
  // the point in time.
  EXPECT_EQ(governor->observed[0].retry_after, 120u);
  governor->blocked = true;
  // The counter stays as it is when the governor refuses, which shows that it is asked before the
  // request is sent.
  const int64_t before = mock_->counter("graph_requests");
  auto refused = graph::send_onedrive_graph_request(context, request("GET", "/me"), "stat");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud_provider_blocked");
  EXPECT_EQ(mock_->counter("graph_requests"), before);
}

}  // namespace
}  // namespace bq::cloud_sync::onedrive_auth
