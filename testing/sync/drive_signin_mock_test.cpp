// Drive sign-ins end to end: the sign-in commands, the loopback listener
// and the sign-in thread against the Google and Microsoft mocks, with the
// tokens in a real Secret Service (run by drive_signin_keyring_test.sh
// inside a private gnome-keyring). The browser is curl: it follows the
// authorization URL to the mock and then the mock's redirect to the
// loopback listener.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "app/commands/cloud_drive_signin_commands.h"
#include "app/commands/command_test_support.h"
#include "core/services/cloud_sync/drive_signin/google_drive_backend.h"
#include "core/services/cloud_sync/drive_signin/onedrive_backend.h"
#include "core/services/cloud_sync/google_drive_auth/session_store.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "testing/sync/google_mock_server.h"
#include "testing/sync/microsoft_mock_control.h"

namespace bq::app::commands {
namespace {

namespace fs = std::filesystem;
namespace ds = cloud_sync::drive_signin;
using namespace std::chrono_literals;

// The scope that the fault test makes the mock grant again after each case.
constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// Keeps the shell from acting on characters such as the & between URL parameters. The text must
// not contain a single quote, which would end the quoting early.
std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

// Runs `command` and gives what it printed.
std::string run(const std::string& command) {
  std::string out;
  // Only standard output is captured and the exit status is dropped. A curl that cannot connect
  // therefore gives an empty string, which the check for a closed listener relies on.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A file that cannot be opened gives an empty string, so a check that some text is absent proves
// little without another that finds something.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs both mocks for each test and registers the sign-in backends with their endpoints pointed at
// them. A test begins a sign-in with a command, plays the browser with browse(), collects the
// outcome with events(), and then looks at the stored secrets and files.
class DriveSignInMockTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    mocks_dir = dir_ / "mocks";
    fs::create_directories(mocks_dir);
    auto google_started = sync::testing::GoogleMockServer::start(mocks_dir);
    ASSERT_TRUE(google_started) << google_started.error().chain();
    google = std::move(*google_started);
    // A directory of its own keeps this mock's files apart from the other's.
    fs::create_directories(mocks_dir / "ms");
    auto microsoft_started = sync::testing::MicrosoftMock::start(mocks_dir / "ms");
    ASSERT_TRUE(microsoft_started) << microsoft_started.error().chain();
    microsoft = std::move(*microsoft_started);

    // Starts from the default configuration and replaces only what has to lead to the mock. The
    // lambda captures the fixture and reads the google member when it is called, so the mock must
    // be running by then and must outlive the backend's use of it.
    ds::GoogleDriveConfigOf google_config = [this](const ds::DriveSignInEnvironment& env) {
      auto config = ds::default_google_drive_config(env);
      config.client_id = std::string(sync::testing::kMockClientId);
      config.client_secret = std::string(sync::testing::kMockClientSecret);
      config.endpoints.authorize_url = google->url("/o/oauth2/v2/auth");
      config.endpoints.token_url = google->url("/token");
      config.endpoints.revoke_url = google->url("/revoke");
      config.endpoints.userinfo_url = google->url("/v1/userinfo");
      config.endpoints.api_base = google->url("/drive/v3");
      config.endpoints.upload_base = google->url("/upload/drive/v3");
      config.endpoints.trusted_api_hosts = {"127.0.0.1:" + std::to_string(google->port())};
      config.ca_file = google->ca_file();
      return config;
    };
    ds::OneDriveContextOf onedrive_context = [this](const ds::DriveSignInEnvironment& env) {
      auto context = ds::default_onedrive_context(env);
      context.endpoints.authorize_url = microsoft->authorize_url();
      context.endpoints.token_url = microsoft->token_url();
      context.endpoints.graph_base = microsoft->graph_base();
      context.endpoints.client_id = microsoft->client_id();
      context.endpoints.ca_file = microsoft->ca().ca_cert;
      return context;
    };
    // The opener reports success without opening anything, so a sign-in stays pending until the
    // test calls browse(). That gap lets a test alter the pending file or cancel first.
    register_drive_signin_states(
        *app_, [](const std::string&) { return Status{}; },
        ds::DriveSignInServices{ds::google_drive_signin_backend(google_config),
                                ds::onedrive_signin_backend(onedrive_context)});
  }
  void TearDown() override {
    // The runtime may be absent, since googletest runs TearDown even after a SetUp that stopped
    // early. It is shut down before the base class's teardown and before the mocks, which are
    // destroyed with the fixture.
    if (auto runtime = app_->try_state<oauth_loopback::OAuthLoopbackRuntime>()) {
      runtime->shutdown();
    }
    CommandTest::TearDown();
  }

  // The browser: the mock's answer to the authorization URL names the
  // loopback redirect, which is then opened (after `edit`); gives the page
  // shown.
  std::string browse(const std::string& authorization_url, const fs::path& ca,
                     const std::function<std::string(std::string)>& edit = {}) {
    // Without -L, curl does not follow the redirect but prints its target. Splitting the journey
    // in two is what gives `edit` its chance to change the address.
    std::string location =
        run("curl -s --cacert " + shell_quoted(ca.string()) +
            " -o /dev/null -w '%{redirect_url}' " + shell_quoted(authorization_url));
    EXPECT_TRUE(location.starts_with("http://localhost:")) << location;
    if (edit) location = edit(location);
    // The page tells how the sign-in ended, so the answer has to wait for the token exchange, and
    // the time limit leaves room for that.
    return run("curl -s --max-time 60 " + shell_quoted(location));
  }

  // The events once `count` have arrived (or after 30 s).
  std::vector<EmittedEvent> events(size_t count) {
    // The sign-in finishes on another thread, hence the polling. The result can be shorter than
    // `count` after the timeout, or longer when several events arrive in one poll, so callers
    // assert the exact size before they index it.
    std::vector<EmittedEvent> all;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (all.size() < count && std::chrono::steady_clock::now() < until) {
      for (auto& e : app_->take_events()) {
        // Events with another prefix are taken from the app too, and dropped.
        if (e.event.starts_with("brindle-quay:")) all.push_back(std::move(e));
      }
      std::this_thread::sleep_for(20ms);
    }
    return all;
  }

  // A store that cannot be read marks the test failed and then looks like a missing entry, so an
  // expected absence cannot pass on a read error.
  std::optional<std::string> secret(std::string_view service, std::string_view account) {
    auto value = state_->secrets->read(service, account);
    EXPECT_TRUE(value) << value.error().display();
    return value ? *value : std::nullopt;
  }

  fs::path data_dir() const { return app_->app_data_dir(); }

  fs::path mocks_dir;
  std::unique_ptr<sync::testing::GoogleMockServer> google;
  std::unique_ptr<sync::testing::MicrosoftMock> microsoft;
};

// Both sign-ins share one test because the second, refused one needs the tokens and the session
// file of the first to show that neither was overwritten.
TEST_F(DriveSignInMockTest, AGoogleSignInStoresTheTokensInTheKeyringAndEmitsOnce) {
  // nlohmann::json turns a list of pairs that each begin with a string into an object, so this is
  // an "account" object with sub, email and name.
  ASSERT_TRUE(google->script(
      {{"account", {{"sub", "sub-ann"}, {"email", "ann@example.com"}, {"name", "Ann"}}}}));
  const auto start = ok("begin_google_drive_auth");
  const std::string page = browse(start["authorization_url"], google->ca_file());
  EXPECT_NE(page.find("Google Drive authentication successful"), std::string::npos);

  const auto got = events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, "brindle-quay:google-drive-auth-completed");
  EXPECT_EQ(got[0].payload["connected"], true);
  EXPECT_EQ(got[0].payload["account_id"], "sub-ann");
  // Exactly one: nothing follows it.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app_->take_events().empty());

  const auto tokens = secret("Brindlequay.GoogleDrive.v1", "token-session");
  ASSERT_TRUE(tokens);
  const auto parsed = nlohmann::json::parse(*tokens);
  const std::string session_file =
      read_text(cloud_sync::google_drive_auth::google_drive_session_path(data_dir()));
  // Finding the account first proves that the file was read; a missing file would read as empty
  // and pass the two token checks that follow.
  EXPECT_NE(session_file.find("sub-ann"), std::string::npos);
  EXPECT_EQ(session_file.find(parsed["access_token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(session_file.find(parsed["refresh_token"].get<std::string>()), std::string::npos);
  EXPECT_FALSE(
      fs::exists(cloud_sync::google_drive_auth::google_drive_pending_auth_path(data_dir())));
  // Pending state is looked for in two places, the file above and this keyring entry, and both
  // must be gone.
  EXPECT_FALSE(secret("Brindlequay.GoogleDrive.v1", "pending-auth"));
  EXPECT_EQ(ok("get_google_drive_connection_status")["email"], "ann@example.com");

  // A second account answered without a refresh token fails, and the first
  // session stays as it was.
  ASSERT_TRUE(google->script(
      {{"omit_refresh_token", true},
       {"account", {{"sub", "sub-bob"}, {"email", "bob@example.com"}, {"name", "Bob"}}}}));
  const auto again = ok("begin_google_drive_auth");
  const std::string refused = browse(again["authorization_url"], google->ca_file());
  EXPECT_NE(refused.find("Google Drive authentication failed"), std::string::npos);
  const auto failed = events(1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].event, "brindle-quay:google-drive-auth-failed");
  // A failure carries a plain string as its payload, whereas a completion carries an object.
  EXPECT_EQ(failed[0].payload, "Google token response did not include refresh_token");
  // `tokens` is known to hold a value, so equality also shows that the entry still exists.
  EXPECT_EQ(secret("Brindlequay.GoogleDrive.v1", "token-session"), tokens);
  EXPECT_EQ(read_text(cloud_sync::google_drive_auth::google_drive_session_path(data_dir())),
            session_file);
  EXPECT_FALSE(
      fs::exists(cloud_sync::google_drive_auth::google_drive_pending_auth_path(data_dir())));
}

// Each fault ends the sign-in with one failure event, the failure page in
// the browser, no stored session and no pending state left behind.
TEST_F(DriveSignInMockTest, GoogleSignInFaultsEachGiveOneFailureEvent) {
  namespace gd = cloud_sync::google_drive_auth;
  const fs::path pending = gd::google_drive_pending_auth_path(data_dir());
  // The keyring outlives each test's data directory.
  const auto tokens_before = secret("Brindlequay.GoogleDrive.v1", "token-session");
  // Edits the pending sign-in on disk. It works only between the begin command, which leaves the
  // file, and the browser's arrival, which uses it up.
  auto rewrite_pending = [&](const std::function<void(nlohmann::json&)>& change) {
    auto value = nlohmann::json::parse(read_text(pending));
    change(value);
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the browser sets off.
    std::ofstream(pending) << value.dump();
  };
  // Each case can interfere at three moments: `script` changes the mock's answers before the
  // sign-in begins, `before` acts once it has begun, and `edit` alters the redirect on its way to
  // the listener. An empty function skips its step, and `text` is the exact failure payload
  // expected.
  const struct {
    const char* name;
    nlohmann::json script;
    std::function<void()> before;
    std::function<std::string(std::string)> edit;
    std::string text;
  } cases[] = {
      {"tampered state",
       nlohmann::json::object(),
       {},
       [](std::string location) {
         // Adding 6 steps over "state=", so the first four characters of the value are replaced
         // and its length stays the same: state=abcdef becomes state=XXXXef.
         return location.replace(location.find("state=") + 6, 4, "XXXX");
       },
       "Google Drive auth state mismatch"},
      {"601 s old",
       nlohmann::json::object(),
       [&] {
         // Ages the sign-in without waiting, by moving its start back: 1000000 becomes 999399.
         rewrite_pending(
             [](nlohmann::json& v) { v["created_at"] = v["created_at"].get<int64_t>() - 601; });
       },
       {},
       "Google Drive auth session expired; start sign-in again"},
      {"wrong redirect",
       nlohmann::json::object(),
       [&] {
         // The browser still reaches the right listener; only the stored address differs from it.
         rewrite_pending([](nlohmann::json& v) { v["redirect_uri"] = "http://localhost:1"; });
       },
       {},
       "Google Drive auth redirect mismatch"},
      {"missing scope", {{"granted_scope", "openid email"}}, {}, {}, "oauth_scope_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(google->script(c.script));
    const auto start = ok("begin_google_drive_auth");
    if (c.before) c.before();
    const std::string page = browse(start["authorization_url"], google->ca_file(), c.edit);
    EXPECT_NE(page.find("Google Drive authentication failed"), std::string::npos);
    const auto got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, "brindle-quay:google-drive-auth-failed");
    EXPECT_EQ(got[0].payload, c.text);
    EXPECT_FALSE(fs::exists(pending));
    // No case succeeds, so a session file here could only come from a faulty sign-in that was
    // stored after all.
    EXPECT_FALSE(fs::exists(gd::google_drive_session_path(data_dir())));
    EXPECT_EQ(secret("Brindlequay.GoogleDrive.v1", "token-session"), tokens_before);
    // Undoes the scope change after every case, so the order of the table does not matter.
    ASSERT_TRUE(google->script({{"granted_scope", std::string(kDriveFileScope)}}));
  }
}

// Three sign-ins run in sequence, cancelled, completed and refused, and the last depends on the
// tokens stored by the second.
TEST_F(DriveSignInMockTest, AOneDriveSignInCompletesAndACancelledOneStaysSilent) {
  ASSERT_TRUE(microsoft->configure(
      {{"account",
        {{"id", "ms-1"}, {"displayName", "Ann"}, {"userPrincipalName", "ann@example.com"}}}}));
  const auto cancelled = ok("begin_onedrive_auth");
  EXPECT_EQ(ok("cancel_cloud_provider_auth", {{"presetId", "one_drive"}}), true);
  // Gives the listener time to close, and a wrongly emitted event time to arrive.
  std::this_thread::sleep_for(300ms);
  // The cancelled sign-in's listener is closed: nothing answers there.
  EXPECT_EQ(
      run("curl -s --max-time 5 " + shell_quoted(std::string(cancelled["redirect_uri"]) + "/")),
      "");

  const auto start = ok("begin_onedrive_auth");
  const std::string page = browse(start["authorization_url"], microsoft->ca().ca_cert);
  EXPECT_NE(page.find("OneDrive authentication successful"), std::string::npos);
  // This also checks the silence of the cancelled sign-in: an event from it would still be waiting
  // here and upset the size or the name.
  const auto got = events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, "brindle-quay:onedrive-auth-completed");
  EXPECT_EQ(got[0].payload["user_principal_name"], "ann@example.com");
  EXPECT_TRUE(secret("Brindlequay.OneDrive.v2", "token-session"));
  EXPECT_FALSE(secret("Brindlequay.OneDrive.v2", "pending-auth"));
  EXPECT_FALSE(fs::exists(cloud_sync::onedrive_auth::onedrive_pending_auth_path(data_dir())));

  // The user refuses at Microsoft: the failure page and one failure event.
  ASSERT_TRUE(microsoft->add_faults(nlohmann::json::array(
      {{{"target", "authorize"}, {"kind", "error"}, {"error", "access_denied"}}})));
  const auto denied = ok("begin_onedrive_auth");
  const std::string refused = browse(denied["authorization_url"], microsoft->ca().ca_cert);
  EXPECT_NE(refused.find("OneDrive authentication failed"), std::string::npos);
  const auto failed = events(1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].event, "brindle-quay:onedrive-auth-failed");
  // The payload joins the scripted error code with the description that the mock adds.
  EXPECT_EQ(failed[0].payload, "OneDrive auth failed: access_denied The user declined");
  // A refusal must not remove the session stored before it; this checks that the tokens are
  // present, not that they are unchanged.
  EXPECT_TRUE(secret("Brindlequay.OneDrive.v2", "token-session"));
}

}  // namespace
}  // namespace bq::app::commands
