// Faults of WebDAV servers and of the network, and what the provider and
// the account's request governor make of them.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_collections.h"
#include "core/sync/providers/webdav/webdav_errors.h"
#include "core/sync/providers/webdav/webdav_operations.h"
#include "core/sync/providers/webdav/webdav_probe.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "testing/sync/fault_server_control.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::providers::webdav {
namespace {

using bq::sync::testing::FaultServer;
using bq::sync::testing::WebDavServerKind;
using bq::sync::testing::WebDavTestServer;
using nlohmann::json;

std::filesystem::path make_temp_dir(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_precondition_failed(const Error& error) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  return record && std::holds_alternative<domain::file_backed::PreconditionFailed>(*record);
}

// The names in a folder, so that a staging file left behind shows.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server's access log once a last request of an ungoverned client,
// to `marker`, shows in it: lighttpd writes its log lines in batches.
std::vector<std::string> access_log_through(const WebDavTestServer& server,
                                            const std::string& marker) {
  auto client =
      new_webdav_client(server.url(), server.user(), server.password(), std::nullopt, nullptr);
  EXPECT_TRUE(client->get(marker));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<std::string> lines = lines_of(*server.access_log());
    if (!lines.empty() && lines.back().find(marker) != std::string::npos) return lines;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the marker request never reached the access log";
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class GovernedFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("bq_webdav_faults_");
    data_db_ = dir_ / "data.db";
    fresh_database();
  }
  // An empty library database: no provider state of an earlier case.
  void fresh_database() {
    std::filesystem::remove(data_db_);
    auto conn = db::Connection::open(data_db_);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::initialize_library_schema(*conn));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<storage::CloudRequestGovernor> governor() {
    auto opened = storage::open_request_governor(data_db_, kAccount);
    EXPECT_TRUE(opened) << opened.error().chain();
    return *opened;
  }
  local_state::ProviderRuntimeState runtime_state() {
    auto conn = db::Connection::open(data_db_);
    EXPECT_TRUE(conn);
    auto state = local_state::get_provider_runtime_state(*conn, kAccount);
    EXPECT_TRUE(state) << state.error().chain();
    return *state;
  }

  static constexpr std::string_view kAccount = "webdav:reader@127.0.0.1";
  std::filesystem::path dir_;
  std::filesystem::path data_db_;
};

TEST_F(GovernedFaultTest, WrongPasswordBlocksTheAccountLocallyAcrossReopening) {
  auto server = WebDavTestServer::start(WebDavServerKind::kLighttpd, dir_ / "server");
  ASSERT_TRUE(server) << server.error().chain();
  {
    auto client = new_webdav_client((*server)->url(), (*server)->user(), "wrong password",
                                    std::nullopt, governor());
    const int64_t before = unix_now();
    auto refused = client->stat("Brindlequay/v3/heads/w.json");
    ASSERT_FALSE(refused);
    const domain::CloudRemoteError* record = find_remote_error(refused.error());
    ASSERT_NE(record, nullptr) << refused.error().chain();
    EXPECT_EQ(record->kind, domain::CloudRemoteErrorKind::Authentication);
    EXPECT_EQ(record->http_status, 401);
    EXPECT_FALSE(record->retryable);
    EXPECT_EQ(storage::host_error_code_for_kind(record->kind), "authentication_failed");
    const local_state::ProviderRuntimeState state = runtime_state();
    EXPECT_EQ(state.last_error_class, "authentication_failed");
    ASSERT_TRUE(state.blocked_until);
    EXPECT_GE(*state.blocked_until, before + 1800);
    EXPECT_LE(*state.blocked_until, unix_now() + 1800);

    auto blocked = client->get("Brindlequay/v3/heads/w.json");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, "cloud_provider_blocked");
    // The cause travels as its record, for the settlement of the run.
    EXPECT_NE(find_error_record<storage::ProviderBlocked>(blocked.error()), nullptr);
  }
  // A new run opens the governor on the same database, with the right
  // password this time: still blocked.
  auto client = new_webdav_client((*server)->url(), (*server)->user(), (*server)->password(),
                                  std::nullopt, governor());
  auto put = client->put_immutable("Brindlequay/v3/objects/x", "x");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().code, "cloud_provider_blocked");
  auto probe = client->probe_conditional_writes();
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().code, "cloud_provider_blocked");

  // Only the refused PROPFIND reached the server.
  const std::vector<std::string> log = access_log_through(**server, "Brindlequay/marker");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("\"PROPFIND /Brindlequay/v3/heads/w.json HTTP/1.1\" 401"),
            std::string::npos)
      << log[0];
}

class FaultServerTest : public GovernedFaultTest {
 protected:
  void SetUp() override {
    GovernedFaultTest::SetUp();
    auto server = FaultServer::start();
    ASSERT_TRUE(server) << server.error().chain();
    fault_ = std::move(*server);
  }
  void TearDown() override {
    fault_.reset();
    GovernedFaultTest::TearDown();
  }
  std::unique_ptr<WebDavClient> client(std::shared_ptr<storage::CloudRequestGovernor> governor) {
    return new_webdav_client(fault_->url(), "reader", "pw", std::nullopt, std::move(governor));
  }
  void rules(const json& list) {
    auto set = fault_->set_rules(list);
    ASSERT_TRUE(set) << set.error().chain();
  }
  size_t requests_logged() {
    auto log = fault_->log();
    EXPECT_TRUE(log) << log.error().chain();
    return log ? log->size() : 0;
  }

  std::unique_ptr<FaultServer> fault_;
};

TEST_F(FaultServerTest, StatusesBecomeErrorsAndBlocksAsTheirKindAsks) {
  struct Case {
    const char* name;
    json rule;
    domain::CloudRemoteErrorKind kind;
    bool retryable;
    // Seconds from now that the account is blocked, give or take `slack`
    // (the retry schedule's jitter); none for no block.
    std::optional<int64_t> blocked_for;
    int64_t slack;
    // Seconds from now in the error's retry_after.
    std::optional<int64_t> retry_after_in;
  };
  using Kind = domain::CloudRemoteErrorKind;
  const std::vector<Case> cases = {
      // The first retry of the schedule: 5 s and a fifth of jitter.
      {"502",
       {{"action", "respond"}, {"status", 502}},
       Kind::TemporarilyUnavailable,
       true,
       5,
       1,
       std::nullopt},
      {"503 Retry-After 120",
       {{"action", "respond"}, {"status", 503}, {"headers", {{"Retry-After", "120"}}}},
       Kind::TemporarilyUnavailable,
       true,
       120,
       0,
       120},
      {"503 Retry-After 1000000000",
       {{"action", "respond"}, {"status", 503}, {"headers", {{"Retry-After", "1000000000"}}}},
       Kind::TemporarilyUnavailable,
       true,
       86400,
       0,
       86400},
      {"429 Retry-After 120",
       {{"action", "respond"}, {"status", 429}, {"headers", {{"Retry-After", "120"}}}},
       Kind::RateLimited,
       true,
       120,
       0,
       120},
      // A full server refuses what is written to it; the account's reads
      // (the other devices' changes) go on.
      {"507",
       {{"action", "respond"}, {"status", 507}},
       Kind::StorageQuotaExceeded,
       false,
       std::nullopt,
       0,
       std::nullopt},
      // A WebDAV 500 or 403 concerns the one request, not the account.
      {"500",
       {{"action", "respond"}, {"status", 500}},
       Kind::TemporarilyUnavailable,
       true,
       std::nullopt,
       0,
       std::nullopt},
      {"403",
       {{"action", "respond"}, {"status", 403}},
       Kind::PermissionDenied,
       false,
       std::nullopt,
       0,
       std::nullopt},
      {"418",
       {{"action", "respond"}, {"status", 418}},
       Kind::Permanent,
       false,
       std::nullopt,
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_database();
    rules(json::array({c.rule}));
    const int64_t before = unix_now();
    auto got = client(governor())->get("Brindlequay/v3/heads/w.json");
    const int64_t after = unix_now();
    ASSERT_FALSE(got);
    const domain::CloudRemoteError* record = find_remote_error(got.error());
    ASSERT_NE(record, nullptr) << got.error().chain();
    EXPECT_EQ(record->kind, c.kind);
    EXPECT_EQ(record->retryable, c.retryable);
    EXPECT_EQ(record->operation, "get");
    EXPECT_EQ(record->provider, "webdav");
    EXPECT_FALSE(record->outcome_unknown);
    EXPECT_EQ(record->provider_code, std::string(c.name).substr(0, 3));
    if (c.retry_after_in) {
      ASSERT_TRUE(record->retry_after);
      EXPECT_GE(static_cast<int64_t>(*record->retry_after), before + *c.retry_after_in);
      EXPECT_LE(static_cast<int64_t>(*record->retry_after), after + *c.retry_after_in);
    } else {
      EXPECT_FALSE(record->retry_after);
    }
    const local_state::ProviderRuntimeState state = runtime_state();
    if (c.blocked_for) {
      ASSERT_TRUE(state.blocked_until);
      EXPECT_GE(*state.blocked_until, before + *c.blocked_for - c.slack);
      EXPECT_LE(*state.blocked_until, after + *c.blocked_for + c.slack);
    } else {
      EXPECT_FALSE(state.blocked_until);
    }
  }
  EXPECT_FALSE(storage::requires_user_action_error(
      storage::host_error_code_for_kind(domain::CloudRemoteErrorKind::StorageQuotaExceeded)));
}

// A server that refuses a large upload as soon as its head has arrived (a
// full account, a password no longer taken) and closes with the body
// unread: the refusal is the server's answer, not a network failure.
TEST_F(FaultServerTest, AnEarlyRefusalOfALargeUploadIsTheServersAnswer) {
  const std::filesystem::path book = dir_ / "large.epub";
  {
    std::ofstream out(book, std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 48; ++i) out << block;
  }
  const auto sha = sha256_file(book);
  ASSERT_TRUE(sha) << sha.error().chain();
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(book));
  struct Case {
    int status;
    domain::CloudRemoteErrorKind kind;
    const char* code;
    // The class the account is held back under: none for a full server,
    // which refuses the upload only.
    std::optional<std::string> blocked_as;
  };
  const Case cases[] = {
      {507, domain::CloudRemoteErrorKind::StorageQuotaExceeded, "storage_full", std::nullopt},
      {401, domain::CloudRemoteErrorKind::Authentication, "authentication_failed",
       "authentication_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fresh_database();
    ASSERT_TRUE(fault_->reset());
    rules(json::array(
        {{{"method", "MKCOL"}, {"action", "respond"}, {"status", 201}},
         {{"method", "PUT"}, {"action", "respond"}, {"status", c.status}, {"early", true}}}));
    auto put =
        client(governor())->put_file("Brindlequay/v3/objects/books/large.epub", book, size, *sha);
    ASSERT_FALSE(put);
    const domain::CloudRemoteError* record = find_remote_error(put.error());
    ASSERT_NE(record, nullptr) << put.error().chain();
    EXPECT_EQ(record->kind, c.kind) << put.error().chain();
    EXPECT_EQ(record->http_status, c.status) << put.error().chain();
    EXPECT_EQ(storage::host_error_code_for_kind(record->kind), c.code);
    EXPECT_EQ(runtime_state().last_error_class, c.blocked_as);
    auto log = fault_->log();
    ASSERT_TRUE(log);
    size_t puts = 0;
    for (const json& entry : *log) puts += entry["method"] == "PUT";
    // Asked once: the body was never sent, nor sent again.
    EXPECT_EQ(puts, 1u) << log->dump();
  }
}

// A network that shows its sign-in page for every address, or a website
// at the address: every request is answered 200 with a web page, and a
// write is "taken" and kept nowhere. No operation takes the page for an
// empty folder, a document or a stored write: each fails as an answer that
// is no storage server's, the account waits, and the class says so. The
// same holds for a server that answers as WebDAV does but keeps nothing.
TEST_F(FaultServerTest, AServerThatKeepsNothingIsNoStorageServer) {
  const json page = {{"action", "respond"},
                     {"status", 200},
                     {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                     {"body", "<!DOCTYPE html><html><body>Sign in to the network</body></html>"}};
  const json keeps_nothing = json::array(
      {{{"method", "PROPFIND"},
        {"action", "respond"},
        {"status", 207},
        {"headers", {{"Content-Type", "application/xml"}}},
        {"body", "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"></D:multistatus>"}},
       {{"method", "GET"}, {"action", "respond"}, {"status", 404}},
       {{"action", "respond"}, {"status", 201}}});
  const std::string heads = "Brindlequay/v3/heads";
  using Operation = std::function<Status(WebDavClient&)>;
  struct Case {
    const char* name;
    json rules;
    Operation run;
  };
  const std::vector<Case> cases = {
      {"a listing", json::array({page}),
       [&](WebDavClient& c) -> Status { return c.list_children(heads).map([](auto&&) {}); }},
      {"a look at one document", json::array({page}),
       [&](WebDavClient& c) -> Status { return c.stat(heads + "/w.json").map([](auto&&) {}); }},
      {"a document", json::array({page}),
       [&](WebDavClient& c) -> Status { return c.get(heads + "/w.json").map([](auto&&) {}); }},
      {"a document if changed", json::array({page}),
       [&](WebDavClient& c) -> Status {
         return c.get_if_changed(heads + "/w.json", {heads + "/w.json", "\"e0\"", 2, {}})
             .map([](auto&&) {});
       }},
      {"the conditional-write probe", json::array({page}),
       [](WebDavClient& c) -> Status { return c.probe_conditional_writes().map([](bool) {}); }},
      {"the connection probe", json::array({page}),
       [](WebDavClient& c) { return probe_webdav_connection(c); }},
      {"the conditional-write probe, nothing kept", keeps_nothing,
       [](WebDavClient& c) -> Status { return c.probe_conditional_writes().map([](bool) {}); }},
      {"the connection probe, nothing kept", keeps_nothing,
       [](WebDavClient& c) { return probe_webdav_connection(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_database();
    rules(c.rules);
    const int64_t before = unix_now();
    Status outcome = c.run(*client(governor()));
    ASSERT_FALSE(outcome);
    const domain::CloudRemoteError* record = find_remote_error(outcome.error());
    ASSERT_NE(record, nullptr) << outcome.error().chain();
    EXPECT_EQ(record->provider_code, storage::kUnexpectedReplyCode) << outcome.error().chain();
    EXPECT_TRUE(record->retryable);
    EXPECT_EQ(storage::failure_class_of(*record), "unexpected_server_reply");
    if (c.rules.size() == 1) {
      // The account waits a moment, and its held-back runs say why.
      const local_state::ProviderRuntimeState state = runtime_state();
      EXPECT_EQ(state.last_error_class, "unexpected_server_reply");
      ASSERT_TRUE(state.blocked_until);
      EXPECT_GE(*state.blocked_until, before + 4);
      EXPECT_LE(*state.blocked_until, unix_now() + 60);
      EXPECT_FALSE(state.requires_user_action);
    }
  }
}

TEST_F(FaultServerTest, LostConditionalWriteIsPreconditionFailedWithoutBlock) {
  rules(json::array({{{"method", "MKCOL"}, {"action", "respond"}, {"status", 201}},
                     {{"method", "PUT"}, {"action", "respond"}, {"status", 412}}}));
  auto put = client(governor())
                 ->update_head("Brindlequay/v3/heads/w.json", "{}",
                               records::CloudFileBackedObjectMetadata{
                                   "Brindlequay/v3/heads/w.json", "\"e1\"", 2, {}});
  ASSERT_FALSE(put);
  EXPECT_TRUE(is_precondition_failed(put.error())) << put.error().chain();
  EXPECT_FALSE(runtime_state().blocked_until);
  auto after = client(governor())->get("Brindlequay/v3/heads/w.json");
  ASSERT_TRUE(after) << after.error().chain();
}

TEST_F(FaultServerTest, ServerGoneIsANetworkFailureKnownNotSent) {
  const uint16_t closed = bq::sync::testing::free_loopback_port();
  auto gone = new_webdav_client(fmt::format("http://127.0.0.1:{}", closed), "reader", "pw",
                                std::nullopt, governor());
  auto got = gone->get("Brindlequay/v3/heads/w.json");
  ASSERT_FALSE(got);
  const domain::CloudRemoteError* record = find_remote_error(got.error());
  ASSERT_NE(record, nullptr) << got.error().chain();
  EXPECT_EQ(record->kind, domain::CloudRemoteErrorKind::NetworkUnavailable);
  EXPECT_TRUE(record->retryable);
  EXPECT_FALSE(record->outcome_unknown);
  EXPECT_EQ(record->provider_code, "connect");
  EXPECT_EQ(storage::host_error_code_for_kind(record->kind), "network_unavailable");
}

TEST_F(FaultServerTest, CutOrStalledDownloadLeavesNothingBehind) {
  struct Case {
    const char* name;
    json rule;
    domain::CloudRemoteErrorKind kind;
    // A file already at the destination, which must stay as it was.
    bool existing;
  };
  using Kind = domain::CloudRemoteErrorKind;
  const json cut = {{"method", "GET"},
                    {"action", "cut"},
                    {"status", 200},
                    {"content_length", 1 << 20},
                    {"send_bytes", 100000}};
  const json stall = {{"method", "GET"},
                      {"action", "stall"},
                      {"stage", "body"},
                      {"status", 200},
                      {"content_length", 1000}};
  const std::vector<Case> cases = {
      {"cut", cut, Kind::NetworkUnavailable, false},
      {"cut over a file", cut, Kind::NetworkUnavailable, true},
      // The object's request time-out (30 s) runs out with the body unsent.
      {"stall", stall, Kind::TimeoutUnknownOutcome, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_ / c.name;
    const std::filesystem::path local = folder / "object.bin";
    if (c.existing) {
      std::filesystem::create_directories(folder);
      std::ofstream(local) << "old";
    }
    rules(json::array({c.rule}));
    auto client = this->client(storage::unrestricted_request_governor());
    for (const bool conditional : {false, true}) {
      Result<bool> outcome = true;
      if (conditional) {
        auto got = client->get_to_file_if_changed(
            "Brindlequay/v3/heads/w.json", {"Brindlequay/v3/heads/w.json", "\"e0\"", 1, {}}, local);
        if (!got) outcome = fail(got.error());
      } else {
        auto got = client->get_to_file("Brindlequay/v3/heads/w.json", local, storage::kSizeUnknown);
        if (!got) outcome = fail(got.error());
      }
      ASSERT_FALSE(outcome);
      const domain::CloudRemoteError* record = find_remote_error(outcome.error());
      ASSERT_NE(record, nullptr) << outcome.error().chain();
      EXPECT_EQ(record->kind, c.kind);
      EXPECT_TRUE(record->retryable);
      EXPECT_TRUE(record->outcome_unknown);
      if (c.existing) {
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"object.bin"});
        std::ifstream in(local);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
      } else {
        EXPECT_EQ(names_in(folder), std::vector<std::string>{});
      }
      if (std::string_view(c.name) == "stall") break;
    }
  }
}

// A chunked body is held to no length by the answer itself: a server that
// streams one without end (here 64 MB, then silence) is stopped as soon as
// the body passes the size the object's record announced, long before the
// idle time-out would end it with all of it on disk, and the file already
// at the destination stays as it was.
TEST_F(FaultServerTest, BodyThatNeverEndsStopsAtTheAnnouncedSize) {
  rules(json::array(
      {{{"method", "GET"}, {"action", "endless"}, {"status", 200}, {"send_bytes", 64 << 20}}}));
  const std::filesystem::path folder = dir_ / "endless";
  const std::filesystem::path local = folder / "book.epub";
  std::filesystem::create_directories(folder);
  std::ofstream(local) << "old";
  auto client = this->client(storage::unrestricted_request_governor());
  const auto started = std::chrono::steady_clock::now();
  auto got = client->get_to_file("Brindlequay/v3/objects/books/o", local, 100000);
  ASSERT_FALSE(got) << "a body longer than its record was taken";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(storage::is_longer_than_announced(got.error())) << got.error().chain();
  const domain::CloudRemoteError* record = find_remote_error(got.error());
  ASSERT_NE(record, nullptr) << got.error().chain();
  EXPECT_EQ(record->http_status, 200);
  EXPECT_TRUE(record->retryable);
  EXPECT_EQ(storage::failure_class_of(*record), "unexpected_server_reply");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"book.epub"});
  std::ifstream in(local);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(FaultServerTest, RedirectsFollowedOnlyToTheSameOriginAndAtMostFive) {
  const std::string heads = "Brindlequay/v3/heads/w.json";
  auto redirect = [](const std::string& location, std::optional<int> times) {
    json rule = {{"action", "respond"}, {"status", 302}, {"headers", {{"Location", location}}}};
    if (times) rule["times"] = *times;
    return rule;
  };
  struct Case {
    const char* name;
    json rules;
    // The error text, or none when the chain ends in the final 404.
    std::optional<std::string> error;
    size_t requests;
  };
  const std::string other_port =
      fmt::format("http://127.0.0.1:{}/x", bq::sync::testing::free_loopback_port());
  const std::vector<Case> cases = {
      {"five", json::array({redirect("/Brindlequay/v3/heads/w.json?hop={hop}", 5)}), std::nullopt,
       6},
      {"six", json::array({redirect("/Brindlequay/v3/heads/w.json?hop={hop}", std::nullopt)}),
       "WebDAV redirect limit exceeded", 6},
      {"other port", json::array({redirect(other_port, 1)}),
       "WebDAV cross-origin redirect rejected", 1},
      {"https", json::array({redirect(fmt::format("https://127.0.0.1:{}/x", fault_->port()), 1)}),
       "WebDAV cross-origin redirect rejected", 1},
      {"no location", json::array({{{"action", "respond"}, {"status", 302}, {"times", 1}}}),
       "WebDAV redirect is missing Location", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fault_->reset());
    rules(c.rules);
    auto got = client(storage::unrestricted_request_governor())->get(heads);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), *c.error);
    } else {
      ASSERT_TRUE(got) << got.error().chain();
      EXPECT_FALSE(*got);
    }
    EXPECT_EQ(requests_logged(), c.requests);
  }

  // A file upload cannot be sent twice, so it cannot follow a redirect
  // (its folder is made first).
  ASSERT_TRUE(fault_->reset());
  rules(json::array({{{"method", "MKCOL"}, {"action", "respond"}, {"status", 201}},
                     {{"method", "PUT"},
                      {"action", "respond"},
                      {"status", 307},
                      {"headers", {{"Location", "/Brindlequay/books/b2"}}}}}));
  const std::filesystem::path source = dir_ / "upload.bin";
  std::ofstream(source) << "bytes";
  auto put = client(storage::unrestricted_request_governor())
                 ->put_file("Brindlequay/books/b1", source, 5, "");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().display(), "WebDAV streamed request cannot be redirected");
}

// Records what the request core tells the governor; can refuse everything.
class RecordingGovernor final : public storage::CloudRequestGovernor {
 public:
  Status check_not_blocked(std::string_view operation) override {
    checks.emplace_back(operation);
    if (blocked) return fail(storage::provider_blocked_error());
    return {};
  }
  void observe_response(std::string_view, uint16_t status, std::optional<uint64_t>,
                        const std::optional<std::string>&) override {
    statuses.push_back(status);
  }
  void record_failure(const domain::CloudRemoteError& error) override { failures.push_back(error); }
  void record_transport_event(const storage::TransportEvent& event) override {
    events.push_back(fmt::format("{} {} {}", event.phase, event.method, event.path_class));
  }

  bool blocked = false;
  std::vector<std::string> checks;
  std::vector<uint16_t> statuses;
  std::vector<domain::CloudRemoteError> failures;
  std::vector<std::string> events;
};

TEST_F(FaultServerTest, RedirectedPutIsSentAgainThroughTheGovernor) {
  rules(json::array({{{"method", "PUT"},
                      {"path", "/Brindlequay/v3/objects/a"},
                      {"action", "respond"},
                      {"status", 301},
                      {"headers", {{"Location", "b"}}}},
                     {{"method", "PUT"},
                      {"path", "/Brindlequay/v3/objects/b"},
                      {"action", "respond"},
                      {"status", 201},
                      {"headers", {{"ETag", "\"e1\""}}}}}));
  auto governor = std::make_shared<RecordingGovernor>();
  auto put = client(governor)->put_immutable("Brindlequay/v3/objects/a", "bytes");
  ASSERT_TRUE(put) << put.error().chain();
  EXPECT_EQ(put->path, "Brindlequay/v3/objects/a");
  EXPECT_EQ(put->etag, "\"e1\"");
  EXPECT_EQ(governor->checks, (std::vector<std::string>{"put", "put"}));
  EXPECT_EQ(governor->statuses, (std::vector<uint16_t>{301, 201}));
  EXPECT_EQ(governor->events, (std::vector<std::string>{
                                  "headers_start PUT v3_other", "headers_complete PUT v3_other",
                                  "headers_start PUT v3_other", "headers_complete PUT v3_other"}));
  auto log = fault_->log();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[1]["target"], "/Brindlequay/v3/objects/b");
  EXPECT_EQ((*log)[1]["headers"]["Content-Length"], "5");
  EXPECT_EQ((*log)[1]["headers"]["Authorization"], (*log)[0]["headers"]["Authorization"]);

  // A blocked governor stops a request before anything is sent or logged.
  governor->blocked = true;
  governor->events.clear();
  auto refused = client(governor)->get("Brindlequay/v3/objects/a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud_provider_blocked");
  EXPECT_TRUE(governor->events.empty());
  EXPECT_TRUE(governor->failures.empty());
  EXPECT_EQ(requests_logged(), 2u);
}

// "METHOD target" of each request the fault server has seen, in order.
std::vector<std::string> requests_through(FaultServer& proxy) {
  std::vector<std::string> out;
  auto log = proxy.log();
  EXPECT_TRUE(log) << log.error().chain();
  if (!log) return out;
  for (const auto& entry : *log) {
    out.push_back(entry["method"].get<std::string>() + " " + entry["target"].get<std::string>());
  }
  return out;
}

// Through the fault server as a proxy in front of lighttpd, so that its log
// shows every request.
class WebDavCollections : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("bq_webdav_collections_");
    auto server = WebDavTestServer::start(WebDavServerKind::kLighttpd, dir_ / "server");
    ASSERT_TRUE(server) << server.error().chain();
    server_ = std::move(*server);
    auto proxy = FaultServer::start(server_->url());
    ASSERT_TRUE(proxy) << proxy.error().chain();
    proxy_ = std::move(*proxy);
  }
  void TearDown() override {
    proxy_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A client of the proxy, below `root` when given.
  std::unique_ptr<WebDavClient> client(std::optional<std::string> root = std::nullopt) {
    return new_webdav_client(proxy_->url(), server_->user(), server_->password(), std::move(root),
                             nullptr);
  }

  std::filesystem::path dir_;
  std::unique_ptr<WebDavTestServer> server_;
  std::unique_ptr<FaultServer> proxy_;
};

TEST_F(WebDavCollections, RootPathFoldersFirstAndEachFolderOnce) {
  auto first = client("dav/files/me");
  const auto targets = [&] { return requests_through(*proxy_); };
  auto head = first->update_head("Brindlequay/v3/heads/w.json", "{}", std::nullopt);
  ASSERT_TRUE(head) << head.error().chain();
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "MKCOL /dav/",
                           "MKCOL /dav/files/",
                           "MKCOL /dav/files/me/",
                           "MKCOL /dav/files/me/Brindlequay/",
                           "MKCOL /dav/files/me/Brindlequay/v3/",
                           "MKCOL /dav/files/me/Brindlequay/v3/heads/",
                           "PROPFIND /dav/files/me/Brindlequay/v3/heads/w.json",
                           "PUT /dav/files/me/Brindlequay/v3/heads/w.json",
                       }));
  ASSERT_TRUE(proxy_->reset());
  auto again = first->update_head("Brindlequay/v3/heads/w.json", "{}", *head);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(targets(), (std::vector<std::string>{"PUT /dav/files/me/Brindlequay/v3/heads/w.json"}));

  // A new client finds the folders there: 405, settled by PROPFIND.
  ASSERT_TRUE(proxy_->reset());
  auto fresh = client("dav/files/me");
  ASSERT_TRUE(fresh->ensure_collection("Brindlequay"));
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"MKCOL /dav/", "PROPFIND /dav/", "MKCOL /dav/files/",
                                      "PROPFIND /dav/files/", "MKCOL /dav/files/me/",
                                      "PROPFIND /dav/files/me/", "MKCOL /dav/files/me/Brindlequay/",
                                      "PROPFIND /dav/files/me/Brindlequay/"}));
  // A client that has listed a folder knows it and the folders above it:
  // an upload below it sends no MKCOL.
  ASSERT_TRUE(proxy_->reset());
  auto lister = client("dav/files/me");
  auto listed = webdav_propfind(*lister, "Brindlequay/v3/heads", "1");
  ASSERT_TRUE(listed) << listed.error().chain();
  auto second = lister->update_head("Brindlequay/v3/heads/x.json", "{}", std::nullopt);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "PROPFIND /dav/files/me/Brindlequay/v3/heads/",
                           "PROPFIND /dav/files/me/Brindlequay/v3/heads/x.json",
                           "PUT /dav/files/me/Brindlequay/v3/heads/x.json",
                       }));
  // So does one that has written below it.
  ASSERT_TRUE(proxy_->reset());
  auto writer = client("dav/files/me");
  ASSERT_TRUE(webdav_put_object(*writer, "Brindlequay/v3/heads/y.json", "{}"));
  auto third = writer->update_head("Brindlequay/v3/heads/z.json", "{}", std::nullopt);
  ASSERT_TRUE(third) << third.error().chain();
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "PUT /dav/files/me/Brindlequay/v3/heads/y.json",
                           "PROPFIND /dav/files/me/Brindlequay/v3/heads/z.json",
                           "PUT /dav/files/me/Brindlequay/v3/heads/z.json",
                       }));
}

// A file is never sent into a folder that is not known to be there:
// lighttpd refuses such a PUT (409) after its first bytes and closes the
// connection, and a client still sending meets the reset rather than the
// refusal now and then. The folders come first, the file is sent once, and
// once the folders are known the next file goes alone.
TEST_F(WebDavCollections, AFileGoesOnceItsFoldersAreThere) {
  const std::filesystem::path local = dir_ / "book.bin";
  std::ofstream(local, std::ios::binary) << std::string(4u << 20, 'b');
  const int64_t size = 4 << 20;
  auto c = client();
  const auto targets = [&] { return requests_through(*proxy_); };
  auto first = c->put_file("Brindlequay/v3/objects/books/a", local, size, "");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "MKCOL /Brindlequay/",
                           "MKCOL /Brindlequay/v3/",
                           "MKCOL /Brindlequay/v3/objects/",
                           "MKCOL /Brindlequay/v3/objects/books/",
                           "PUT /Brindlequay/v3/objects/books/a",
                       }));
  ASSERT_TRUE(proxy_->reset());
  auto second = c->put_file("Brindlequay/v3/objects/books/b", local, size, "");
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(targets(), (std::vector<std::string>{"PUT /Brindlequay/v3/objects/books/b"}));
  EXPECT_EQ(std::filesystem::file_size(server_->document_root() / "Brindlequay/v3/objects/books/b"),
            static_cast<uintmax_t>(size));
}

// A MKCOL refused while another request makes the same folder is settled
// by looking for the folder: rclone answers 423 (locked) meanwhile, so the
// folder is looked for after a pause and asked for again, a few times;
// Apache answers 403 when the other request made it first. A 403 with no
// folder there stands.
TEST_F(WebDavCollections, FolderMadeByAnotherRequestIsAccepted) {
  const auto refused = [](int status, std::optional<int> times) {
    json rule = {{"method", "MKCOL"}, {"action", "respond"}, {"status", status}};
    if (times) rule["times"] = *times;
    return json::array({rule});
  };
  const std::string mkcol = "MKCOL /Brindlequay/";
  const std::string propfind = "PROPFIND /Brindlequay/";
  struct Case {
    const char* name;
    json rules;
    // Made by another client while this one's MKCOL was refused.
    bool made_meanwhile;
    std::vector<std::string> requests;
    // The status of the refusal that stands, if any.
    std::optional<uint16_t> refused;
  };
  const std::vector<Case> cases = {
      {"locked, made by the other request", refused(423, 1), true, {mkcol, propfind}, {}},
      {"locked, free on the next try", refused(423, 1), false, {mkcol, propfind, mkcol}, {}},
      {"locked throughout",
       refused(423, std::nullopt),
       false,
       {mkcol, propfind, mkcol, propfind, mkcol, propfind, mkcol},
       423},
      {"forbidden, made by the other request", refused(403, 1), true, {mkcol, propfind}, {}},
      {"forbidden", refused(403, 1), false, {mkcol, propfind}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = server_->document_root() / "Brindlequay";
    std::filesystem::remove_all(folder);
    if (c.made_meanwhile) std::filesystem::create_directories(folder);
    ASSERT_TRUE(proxy_->reset());
    ASSERT_TRUE(proxy_->set_rules(c.rules));
    auto made = client()->ensure_collection("Brindlequay");
    EXPECT_EQ(requests_through(*proxy_), c.requests);
    if (!c.refused) {
      EXPECT_TRUE(made) << made.error().chain();
      EXPECT_TRUE(std::filesystem::is_directory(folder));
      continue;
    }
    ASSERT_FALSE(made);
    const domain::CloudRemoteError* record = find_remote_error(made.error());
    ASSERT_NE(record, nullptr) << made.error().chain();
    EXPECT_EQ(record->http_status, *c.refused);
    EXPECT_EQ(record->retryable, *c.refused == 423);
  }
}

}  // namespace
}  // namespace bq::sync::providers::webdav
