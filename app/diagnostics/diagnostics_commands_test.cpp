#include "app/diagnostics/diagnostics_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "core/utils/sha256.h"

namespace bq::app::diagnostics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What must never leave the machine in a bundle.
constexpr std::array<std::string_view, 5> kSecrets = {
    "hunter2-Passw0rd",
    "sk-live-APIKEY-7f3a9c",
    "alice:s3cretpw@dav.example.com",
    "/home/tester-home/Books",
    "It was the best of times, it was the worst of times",
};

// One text that holds all of them, and JSON that carries them in every
// field kind the allow-list judges.
std::string all_secrets() {
  std::string text = "https://alice:s3cretpw@dav.example.com/remote.php ";
  for (std::string_view s : kSecrets) (text += s) += " | ";
  return text;
}

std::string secret_json() {
  const std::string s = all_secrets();
  json doc = {{"message", s},
              {"status", s},
              {"error_class", "auth_failed"},
              {"attempt_count", 3},
              {"elapsed_ms", 12.5},
              {"password", std::string(kSecrets[0])},
              {"api_key", std::string(kSecrets[1])},
              {"provider_error", {{"body", s}, {"http_status", 401}}},
              {"recovery_failure", {{"target_reference", s}, {"reason", s}}},
              {"additional_recovery_failures", json::array({{{"target_reference", s}}, s})},
              {"upload", {{"path", s}, {"uploaded_bytes", 10}}}};
  return doc.dump();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class DiagnosticsCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
  }

  fs::path crash_dir() const { return app_->app_data_dir() / "crash_reports"; }

  static json environment() {
    return {{"app_version", "2.0.0-front"}, {"core_version", "front-core"},
            {"platform", "linux"},          {"os_version", "Test OS"},
            {"webview_version", "2.44"},    {"abi", "x86_64"},
            {"device_model", "x86_64"},     {"locale", "en-GB"}};
  }

  // A row in each of the twelve tables with the secrets in every column
  // that can carry free text, JSON or an account identity, and in the
  // columns the sample never reads.
  void plant_secrets() {
    const std::string s = all_secrets();
    const std::string j = secret_json();
    auto q = [](const std::string& text) {
      std::string out = "'";
      for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
      }
      return out + "'";
    };
    const std::string account = q("webdav:https://alice:s3cretpw@dav.example.com/" + s);
    exec("INSERT INTO books (uuid, title, path) VALUES ('b1', " + q(s) + ", " + q(s) + ")");
    exec(
        "INSERT INTO cloud_sync_logs (uuid, run_id, file_key, stage, level, message, details_json,"
        " created_at) VALUES ('l1', 'run-1', " +
        q(s) + ", 'upload', 'error', " + q(s) + ", " + q(j) + ", 10)");
    exec(
        "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, "
        "last_error, payload_json, created_at, updated_at) VALUES ('q1', 'book', 'b1', 'upsert', "
        "'push', " +
        q("remote_file_missing: " + s) + ", " + q(j) + ", 1, 1)");
    exec(
        "INSERT INTO cloud_sync_intents (id, account_key, scopes_json, entity_keys_json, "
        "earliest_at, coalesce_key, reason, evidence_json, created_at, updated_at) VALUES ('i1', " +
        account + ", " + q(j) + ", " + q(j) + ", 1, " + q(s) + ", 'scan', " + q(j) + ", 1, 1)");
    exec(
        "INSERT INTO cloud_sync_run_leases (account_key, run_id, acquired_at, heartbeat_at, "
        "stale_after) VALUES (" +
        account + ", 'run-1', 1, 1, 60)");
    exec(
        "INSERT INTO cloud_sync_run_results (account_key, run_id, result_json, completed_at) "
        "VALUES (" +
        account + ", 'run-1', " + q(j) + ", 5)");
    exec(
        "INSERT INTO cloud_sync_remote_commits (commit_id, account_key, writer_id, "
        "transaction_ids_json, payload_json, phase, last_error, created_at, updated_at) VALUES "
        "('c1', " +
        account + ", " + q(s) + ", " + q(j) + ", " + q(j) + ", 'prepared', " + q(s) + ", 1, 1)");
    exec(
        "INSERT INTO cloud_sync_provider_runtime_state (account_key, last_error_class, "
        "last_failure_json, updated_at) VALUES (" +
        account + ", 'auth_failed', " + q(j) + ", 1)");
    exec(
        "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, cloud_path, status, "
        "last_error, updated_at) VALUES ('f1', 'b1', " +
        q(s) + ", " + q(s) + ", 'failed', " + q(s) + ", 1)");
    exec(
        "INSERT INTO cloud_book_buffer (uuid, book_uuid, last_error, book_json, created_at, "
        "updated_at) VALUES ('d1', 'b1', " +
        q(s) + ", " + q(j) + ", 1, 1)");
    exec(
        "INSERT INTO cloud_book_cover_receipts (account_key, book_uuid, published_json, "
        "submitted_json, last_error) VALUES (" +
        account + ", 'b1', " + q(j) + ", " + q(j) + ", " + q(s) + ")");
    exec(
        "INSERT INTO cloud_sync_maintenance_debt (account_key, debt_kind, cursor_json, target_at, "
        "deadline_at, updated_at) VALUES (" +
        account + ", 'compaction', " + q(j) + ", 1, 2, 1)");
    exec(
        "INSERT INTO cloud_devices (device_uuid, device_name, platform, model, app_version, "
        "created_at, updated_at, last_seen_at) VALUES ('dev-1', " +
        q(s) +
        ", 'linux', 'x86_64', "
        "'1.9.3', 1, 1, 1)");
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('tts.api_key', " +
         q(std::string(kSecrets[1])) + ")");
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('cloud.sync.provider_account_id', " +
         account + ")");
  }
};

TEST_F(DiagnosticsCommandsTest, ExportWritesTheTwoDocumentsAndNoSecretReachesThem) {
  plant_secrets();
  const fs::path out = dir_ / "saved" / "diagnostics.zip";
  fs::create_directories(out.parent_path());
  const json reply =
      ok("diagnostic_export", {{"outputPath", out.string()}, {"environment", environment()}});
  EXPECT_EQ(reply["output_path"], out.string());
  EXPECT_EQ(reply["archive_bytes"], fs::file_size(out));
  // Nothing but the bundle is left where the user saved it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
  expect_save_workspaces_recorded_and_gone();

  EXPECT_EQ(run("unzip -Z1 '" + out.string() + "'"), "summary.json\ncloud-sync.json\n");
  const std::string text = run("unzip -p '" + out.string() + "'");
  for (std::string_view secret : kSecrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(text.find("s3cretpw"), std::string::npos);
  EXPECT_EQ(text.find("tester-home"), std::string::npos);

  const json summary = json::parse(run("unzip -p '" + out.string() + "' summary.json"));
  EXPECT_EQ(summary["environment"]["core_version"], "1.9.3");
  EXPECT_EQ(summary["environment"]["app_version"], "2.0.0-front");
  EXPECT_EQ(summary["format_version"], 2);
  EXPECT_FALSE(summary.contains("provider_account_id"));

  const json sync = json::parse(run("unzip -p '" + out.string() + "' cloud-sync.json"));
  ASSERT_EQ(sync.size(), 12u);
  for (const auto& [key, section] : sync.items()) {
    EXPECT_EQ(section["total_count"], 1) << key;
    EXPECT_EQ(section["records"].size(), 1u) << key;
  }
  const std::string digest =
      sha256_hex("webdav:https://alice:s3cretpw@dav.example.com/" + all_secrets()).substr(0, 16);
  EXPECT_EQ(sync["leases"]["records"][0]["account_key"], digest);
  // Exported as its class, never its text (which holds the secrets): a text
  // is not read for the code it begins with.
  EXPECT_EQ(sync["queue"]["records"][0]["last_error"], "sync_deferred");
  const json details = sync["logs"]["records"][0]["details"];
  EXPECT_EQ(details["attempt_count"], 3);
  EXPECT_EQ(details["error_class"], "auth_failed");
  EXPECT_EQ(details["provider_error"], json({{"http_status", 401}}));
  EXPECT_EQ(details["recovery_failure"]["reference_hash"], sha256_hex(all_secrets()));
  EXPECT_EQ(details["upload"], json({{"uploaded_bytes", 10}}));
}

TEST_F(DiagnosticsCommandsTest, RefusedArgumentsFailBeforeAnyWork) {
  json no_locale = environment();
  no_locale.erase("locale");
  json extra = environment();
  extra["extra"] = "ignored";
  const fs::path out = dir_ / "x.zip";
  expect_errors_containing({
      {"diagnostic_export",
       {{"outputPath", "/"}, {"environment", environment()}},
       "missing export filename"},
      {"diagnostic_export",
       {{"outputPath", (dir_ / "a" / "..").string()}, {"environment", environment()}},
       "missing export filename"},
      {"diagnostic_export",
       {{"outputPath", out.string()}, {"environment", no_locale}},
       "invalid args"},
      {"diagnostic_export",
       {{"outputPath", out.string()}, {"environment", "text"}},
       "invalid args"},
      {"send_diagnostic_report", {{"environment", no_locale}}, "invalid args"},
      {"send_crash_report", json::object(), "invalid args"},
      {"send_crash_report", {{"reportId", ""}}, "Invalid crash report ID"},
      {"send_crash_report", {{"reportId", std::string(97, 'a')}}, "Invalid crash report ID"},
      {"send_crash_report", {{"reportId", "../x"}}, "Invalid crash report ID"},
      {"send_crash_report", {{"reportId", "a b"}}, "Invalid crash report ID"},
      {"send_crash_report", {{"reportId", "caf\xC3\xA9"}}, "Invalid crash report ID"},
      // This build has no feedback address: nothing is sent anywhere.
      {"send_crash_report", {{"reportId", std::string(96, 'a')}}, "not configured in this build"},
      {"send_diagnostic_report", {{"environment", extra}}, "not configured in this build"},
  });
  EXPECT_FALSE(fs::exists(out));
  // A name that passes the check is not refused for its length.
  EXPECT_FALSE(fs::exists(crash_dir()));
}

TEST_F(DiagnosticsCommandsTest, ExportReplacesAnExistingFileAndAcceptsTheArrayForm) {
  const fs::path out = dir_ / "existing.zip";
  std::ofstream(out) << "old";
  json array = json::array();
  for (const char* key : {"app_version", "core_version", "platform", "os_version",
                          "webview_version", "abi", "device_model", "locale"}) {
    array.push_back(environment()[key]);
  }
  const json reply =
      ok("diagnostic_export", {{"outputPath", out.string()}, {"environment", array}});
  EXPECT_GT(reply["archive_bytes"].get<uint64_t>(), 3u);
  EXPECT_EQ(run("unzip -Z1 '" + out.string() + "'"), "summary.json\ncloud-sync.json\n");
}

void set_mtime(const fs::path& path, time_t seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(DiagnosticsCommandsTest, ListShowsReadableReportsNewestFileFirst) {
  EXPECT_EQ(ok("list_crash_reports"), json::array());
  fs::create_directories(crash_dir());
  auto write = [&](const std::string& name, const std::string& body, time_t mtime) {
    std::ofstream(crash_dir() / name) << body;
    set_mtime(crash_dir() / name, mtime);
  };
  write("linux-100.json", R"({"appVersion":"1.9.3","id":"linux-100","summary":"Panic: one"})",
        1000);
  write("linux-200.json", R"({"id":"linux-200","summary":"Panic: two","appVersion":"1.9.3"})",
        2000);
  write("blank.json", R"({"summary":"   "})", 1500);
  write("list.json", "[1,2]", 1200);
  write("broken.json", "not json", 3000);
  write("notes.txt", R"({"id":"x"})", 4000);
  const json list = ok("list_crash_reports");
  const json expected = json::parse(R"([
    {"id":"linux-200","occurredAtMs":2000000,"summary":"Panic: two","appVersion":"1.9.3"},
    {"id":"blank","occurredAtMs":1500000,"summary":"Crash Report","appVersion":""},
    {"id":"list","occurredAtMs":1200000,"summary":"Crash Report","appVersion":""},
    {"id":"linux-100","occurredAtMs":1000000,"summary":"Panic: one","appVersion":"1.9.3"}])");
  EXPECT_EQ(list, expected);
  // Touching an older report brings it to the front.
  set_mtime(crash_dir() / "linux-100.json", 5000);
  EXPECT_EQ(ok("list_crash_reports")[0]["id"], "linux-100");
}

TEST_F(DiagnosticsCommandsTest, FeedbackEnvironmentNamesTheBuildArchitecture) {
  const auto raw = call("feedback_environment");
  ASSERT_TRUE(raw.ok) << raw.json;
  EXPECT_TRUE(raw.json.starts_with("{\"osVersion\":")) << raw.json;
  const json reply = json::parse(raw.json);
#if defined(__x86_64__)
  EXPECT_EQ(reply["architecture"], "x86_64");
#endif
  EXPECT_NE(reply["architecture"], "");
  EXPECT_EQ(reply["feedbackConfigured"], false);
}

}  // namespace
}  // namespace bq::app::diagnostics
