// The Drive request layer against the fault server's scripted answers:
// redirects, token refresh conditions, error mapping and listing pages.
#include "core/sync/providers/google_drive/google_drive_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/utils/error_record.h"
#include "testing/sync/fault_server_control.h"
#include "testing/sync/server_process.h"

namespace bq::sync::providers::google_drive {
namespace {

using sync::testing::FaultServer;

// Hands out "t0" for a normal token request and "t1" for a refresh, counting refreshes so a test
// can tell whether the client asked for a second token.
class CountingTokens final : public GoogleDriveTokenSource {
 public:
  Result<std::string> access_token() override { return std::string("t0"); }
  Result<std::string> refresh_access_token() override {
    ++refreshes;
    return std::string("t1");
  }
  int refreshes = 0;
};

// Lets each request through and keeps statuses and failures in two separate lists, which shows by
// which of the two ways an answer was reported. Transport events are dropped.
class RecordingGovernor final : public storage::CloudRequestGovernor {
 public:
  Status check_not_blocked(std::string_view) override { return {}; }
  void observe_response(std::string_view, uint16_t status, std::optional<uint64_t>,
                        const std::optional<std::string>&) override {
    observed.push_back(status);
  }
  void record_failure(const domain::CloudRemoteError& error) override { failures.push_back(error); }
  void record_transport_event(const storage::TransportEvent&) override {}
  std::vector<uint16_t> observed;
  std::vector<domain::CloudRemoteError> failures;
};

// Returns null both when the error carries no FileBackedStoreError record and when that record
// holds something other than a RemoteFailure. The result is a borrowed pointer, so callers keep
// the Error in a variable while they read it.
const domain::CloudRemoteError* remote_error_of(const Error& error) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  if (!record) return nullptr;
  const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(record);
  return failure ? &failure->error : nullptr;
}

// Builds one scripted answer for the fault server. A times of 0 leaves the member out of the rule,
// so a limit is sent only for positive counts, such as 5 for a redirect that must give way to the
// next rule on the same path.
nlohmann::json respond(std::string path, int status,
                       nlohmann::json headers = nlohmann::json::object(), std::string body = "",
                       int times = 0) {
  nlohmann::json rule = {{"path", std::move(path)},
                         {"action", "respond"},
                         {"status", status},
                         {"headers", std::move(headers)},
                         {"body", std::move(body)}};
  if (times > 0) rule["times"] = times;
  return rule;
}

class GoogleDriveClientTest : public ::testing::Test {
 protected:
  // The server has to run before the options are filled, because both base URLs and the trusted
  // host contain its port. A failed start leaves client_ null, and gtest then skips the test body.
  void SetUp() override {
    auto server = FaultServer::start();
    ASSERT_TRUE(server) << server.error().chain();
    fault_ = std::move(*server);
    GoogleDriveClientOptions options;
    options.api_base = fault_->url("/drive/v3");
    options.upload_base = fault_->url("/upload/drive/v3");
    // Plain http is never trusted; the https refresh path runs against the
    // Google mock in the sign-in tests.
    options.trusted_api_hosts = {"127.0.0.1:" + std::to_string(fault_->port())};
    // The client shares these two objects with the fixture, so the tests can read the counters and
    // lists after a call.
    client_ = std::make_unique<GoogleDriveClient>(options, tokens_, governor_);
  }

  // A request that could not be built is handed to send as it is, so callers see build and
  // transport failures in the same result. The body and its Content-Type are added together or not
  // at all; the redirect test relies on that.
  Result<std::unique_ptr<net::HttpResponse>> get(std::string path, std::string method = "GET",
                                                 std::string body = "") {
    auto request = client_->api_request(std::move(method), path, false);
    if (request && !body.empty()) {
      request->headers.push_back({"Content-Type", "application/json", false});
      request->body = std::move(body);
    }
    return client_->send(std::move(request), "google_drive_read_object");
  }

  nlohmann::json log() {
    auto entries = fault_->log();
    // A non-fatal check is needed here, since gtest's ASSERT macros do not compile in a function
    // that returns a value. The empty array makes later size checks fail in the ordinary way.
    EXPECT_TRUE(entries) << entries.error().chain();
    return entries ? *entries : nlohmann::json::array();
  }

  // Members are destroyed in reverse order, so being declared first keeps the server alive until
  // the client is gone.
  std::unique_ptr<FaultServer> fault_;
  std::shared_ptr<CountingTokens> tokens_ = std::make_shared<CountingTokens>();
  std::shared_ptr<RecordingGovernor> governor_ = std::make_shared<RecordingGovernor>();
  std::unique_ptr<GoogleDriveClient> client_;
};

// The first /five rule runs out after five uses and the second one then answers 200, while the
// /six rule redirects to itself without end.
TEST_F(GoogleDriveClientTest, FollowsFiveRedirectsAndRefusesASixth) {
  ASSERT_TRUE(
      fault_->set_rules({respond("/five", 302, {{"Location", "/drive/v3/five?hop={hop}"}}, "", 5),
                         respond("/five", 200, {}, "done"),
                         respond("/six", 307, {{"Location", "/drive/v3/six?hop={hop}"}})}));
  auto done = get("/five");
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ((*done)->status(), 200);
  // One original request plus five followed redirects make six entries.
  EXPECT_EQ(log().size(), 6u);
  auto endless = get("/six");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().display(), "Google Drive redirect limit exceeded");
  // The log still holds the six earlier entries, so 12 means six more: the original request and
  // five hops. The sixth redirect answer is refused without another request.
  EXPECT_EQ(log().size(), 12u);
}

TEST_F(GoogleDriveClientTest, RedirectsRewriteMethodAndAuthorizationByTheirRules) {
  const std::string other_origin = "http://localhost:" + std::to_string(fault_->port());
  struct Case {
    int status;
    std::string location;
    std::string method_after;
    bool body_after;
    bool authorization_after;
  };
  // A 303 turns the POST into a GET without a body, and a 307 keeps both. The 302 keeps method and
  // body too, but its target has another origin, so the token must not travel along.
  const std::vector<Case> cases = {
      {303, "/drive/v3/landed", "GET", false, true},
      {307, "/drive/v3/landed", "POST", true, true},
      {302, other_origin + "/drive/v3/landed", "POST", true, false},
  };
  for (const Case& c : cases) {
    // Without the reset, entries of the previous case would stay in the log, and entries[1] would
    // not be the redirected request.
    ASSERT_TRUE(fault_->reset());
    ASSERT_TRUE(fault_->set_rules({respond("/start", c.status, {{"Location", c.location}}, "", 1),
                                   respond("/landed", 200, {}, "ok")}));
    auto answer = get("/start", "POST", R"({"a":1})");
    ASSERT_TRUE(answer) << answer.error().chain();
    const nlohmann::json entries = log();
    ASSERT_EQ(entries.size(), 2u) << entries.dump();
    const nlohmann::json& second = entries[1];
    EXPECT_EQ(second.at("method"), c.method_after) << c.status;
    const nlohmann::json& headers = second.at("headers");
    // HTTP header names are case-insensitive, so the lookup must not depend on the spelling the
    // client or the server's log uses.
    auto has = [&](std::string_view name) {
      for (const auto& [key, value] : headers.items()) {
        if (strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return true;
      }
      return false;
    };
    EXPECT_EQ(has("Content-Type"), c.body_after) << c.status;
    EXPECT_EQ(has("Authorization"), c.authorization_after) << c.status;
  }
}

// A reason taken from the body becomes the provider code, and the status number stands in when
// there is none. The cases also fix which kinds may be retried.
TEST_F(GoogleDriveClientTest, ErrorAnswersMapToRemoteErrors) {
  const std::string quota = R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})";
  // With 81 letters the reason is one longer than google_drive_error_reason accepts, so this 403
  // ends as PermissionDenied with code "403".
  const std::string long_reason =
      R"({"error":{"errors":[{"reason":")" + std::string(81, 'a') + R"("}]}})";
  struct Case {
    int status;
    nlohmann::json headers;
    std::string body;
    domain::CloudRemoteErrorKind kind;
    bool retryable;
    std::string provider_code;
    std::optional<std::string> request_id;
  };
  // The 429 case sends two id headers with different values, and expecting "u2" settles that
  // x-guploader-uploadid wins over x-request-id.
  const std::vector<Case> cases = {
      {403,
       {{"x-request-id", "r1"}},
       quota,
       domain::CloudRemoteErrorKind::RateLimited,
       true,
       "userRateLimitExceeded",
       "r1"},
      {403, nlohmann::json::object(), long_reason, domain::CloudRemoteErrorKind::PermissionDenied,
       false, "403", std::nullopt},
      {429,
       {{"x-request-id", "r2"}, {"x-guploader-uploadid", "u2"}, {"Retry-After", "120"}},
       "",
       domain::CloudRemoteErrorKind::RateLimited,
       true,
       "429",
       "u2"},
      {507, nlohmann::json::object(), "", domain::CloudRemoteErrorKind::StorageQuotaExceeded, false,
       "507", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(
        fault_->set_rules(nlohmann::json::array({respond("/e", c.status, c.headers, c.body)})));
    // The governor is shared by all cases, so it is emptied to make the counts below belong to one
    // request.
    governor_->observed.clear();
    governor_->failures.clear();
    auto answer = get("/e");
    Error error;
    if (c.status == 403) {
      // A 403 never reaches the caller as an answer.
      ASSERT_FALSE(answer);
      error = answer.error();
      EXPECT_EQ(governor_->failures.size(), 1u);
      EXPECT_TRUE(governor_->observed.empty());
    } else {
      ASSERT_TRUE(answer);
      // Statuses other than 403 come back as answers and are observed once; turning them into an
      // error is left to the caller through response_error.
      EXPECT_EQ(governor_->observed, std::vector<uint16_t>{static_cast<uint16_t>(c.status)});
      error = client_->response_error("google_drive_read_object", **answer);
    }
    const auto* remote = remote_error_of(error);
    ASSERT_NE(remote, nullptr) << error.chain();
    EXPECT_EQ(remote->provider, "google_drive");
    EXPECT_EQ(remote->kind, c.kind) << c.status;
    EXPECT_EQ(remote->retryable, c.retryable) << c.status;
    EXPECT_EQ(remote->provider_code, c.provider_code) << c.status;
    EXPECT_EQ(remote->request_id, c.request_id) << c.status;
    if (c.status == 429) {
      // Retry-After is relative, but retry_after holds absolute Unix seconds. The clock is read
      // after the client's own reading, hence the slack: a client at 1000 stores 1120, and a test
      // reading 1001 accepts 1120 to 1122.
      const auto now = static_cast<uint64_t>(std::time(nullptr));
      ASSERT_TRUE(remote->retry_after);
      EXPECT_GE(*remote->retry_after, now + 119);
      EXPECT_LE(*remote->retry_after, now + 121);
    }
  }
}

// The host and port are on the trusted list, but the scheme is http, so the 401 is returned as an
// ordinary answer. One observed status also shows that nothing was sent a second time.
TEST_F(GoogleDriveClientTest, A401FromAnUntrustedOriginIsNotRefreshed) {
  ASSERT_TRUE(fault_->set_rules(nlohmann::json::array({respond("/auth", 401)})));
  auto answer = get("/auth");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)->status(), 401);
  EXPECT_EQ(tokens_->refreshes, 0);
  EXPECT_EQ(governor_->observed, std::vector<uint16_t>{401});
}

TEST_F(GoogleDriveClientTest, ListingPagesAreCheckedWhole) {
  struct Case {
    std::string body;
    std::optional<std::string> error;
    size_t files;
    std::optional<std::string> next;
  };
  const std::string good = R"({"id":"1","name":"a","mimeType":"text/plain","size":"3"})";
  // A null files member counts as an empty page. One entry without mimeType, or an incomplete
  // search, fails the whole page even though the other entry is good, so a caller cannot mistake
  // part of a listing for all of it.
  const std::vector<Case> cases = {
      {R"({"files":null})", std::nullopt, 0, std::nullopt},
      {R"({"files":[)" + good + R"(],"nextPageToken":"n2"})", std::nullopt, 1, "n2"},
      {R"({"files":[)" + good + R"(],"incompleteSearch":true})",
       "incomplete Google Drive files.list search", 0, std::nullopt},
      {R"({"files":[)" + good + R"(,{"id":"2","name":"b"}]})", "invalid Google Drive list entry", 0,
       std::nullopt},
      {R"({"files":{}})", "invalid Google Drive files.list response", 0, std::nullopt},
      {R"([1])", "invalid Google Drive files.list response", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(
        fault_->set_rules(nlohmann::json::array({respond("/drive/v3/files", 200, {}, c.body)})));
    // The parent id holds a quote, and the name holds a quote and a trailing backslash, so both
    // escapes are exercised in the query.
    auto page = client_->list_page("p'1", std::string("it's\\"), std::nullopt, "list", false);
    if (c.error) {
      ASSERT_FALSE(page) << c.body;
      EXPECT_EQ(page.error().display(), *c.error);
      continue;
    }
    ASSERT_TRUE(page) << page.error().chain();
    EXPECT_EQ(page->files.size(), c.files);
    EXPECT_EQ(page->next_page_token, c.next);
  }
  // Quotes and backslashes are escaped inside the q expression.
  const std::string target = log().back().at("target");
  // Decoded, the expression reads 'p\'1' in parents and trashed = false and name = 'it\'s\\'.
  EXPECT_NE(target.find("q=%27p%5C%271%27%20in%20parents%20and%20trashed%20%3D%20false%20and%20"
                        "name%20%3D%20%27it%5C%27s%5C%5C%27"),
            std::string::npos)
      << target;
}

// The wanted child is already on the first page, yet the lookup must read on, because a twin could
// follow on a later page.
TEST_F(GoogleDriveClientTest, ChildLookupsStopOnARepeatedPageTokenAndRefuseTwins) {
  const std::string entry = R"({"id":"1","name":"a.json","mimeType":"text/plain"})";
  ASSERT_TRUE(fault_->set_rules(nlohmann::json::array({respond(
      "/drive/v3/files", 200, {}, R"({"files":[)" + entry + R"(],"nextPageToken":"same"})")})));
  auto looping = client_->find_child("p", "a.json");
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().display(), "Google Drive files.list returned a repeated page token");
  // The second request carries the token "same" and gets "same" back, which ends the lookup
  // instead of looping.
  EXPECT_EQ(log().size(), 2u);

  // Both entries even have the same id; two matches on the name are enough to refuse the path.
  ASSERT_TRUE(fault_->set_rules(nlohmann::json::array(
      {respond("/drive/v3/files", 200, {}, R"({"files":[)" + entry + "," + entry + "]}")})));
  auto twins = client_->find_child("p", "a.json");
  ASSERT_FALSE(twins);
  EXPECT_EQ(twins.error().display(),
            "Google Drive path is ambiguous because multiple children are named a.json");
}

TEST_F(GoogleDriveClientTest, RefusedConnectionIsAKnownOutcome) {
  GoogleDriveClientOptions options;
  options.api_base = "http://127.0.0.1:" + std::to_string(sync::testing::free_loopback_port());
  GoogleDriveClient closed(options, tokens_, governor_);
  // A refused connection means that the request never reached a server, so the outcome is known
  // and outcome_unknown stays false. The failure still reaches the shared governor once.
  auto answer = closed.send(closed.api_request("GET", "/files", false), "google_drive_list_page");
  ASSERT_FALSE(answer);
  const auto* remote = remote_error_of(answer.error());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->kind, domain::CloudRemoteErrorKind::NetworkUnavailable);
  EXPECT_FALSE(remote->outcome_unknown);
  EXPECT_EQ(remote->provider_code, "connect");
  EXPECT_EQ(governor_->failures.size(), 1u);
}

}  // namespace
}  // namespace bq::sync::providers::google_drive
