/*
 * Checks the diagnostics export at several stages: the JSON filter by itself, rows sampled from a
 * real database, the ZIP on disk, and the removal of old session directories. The database tests
 * share a fixture that opens a fresh library database; they insert rows as raw SQL, take one
 * sample and compare it with literal values. A change to a column rule, a sort order, the sample
 * limit or an error text therefore has to be made here as well. The archive test also needs popen
 * and the unzip command.
 */
#include "core/services/diagnostics/diagnostic_bundle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/db/schema.h"
#include "core/services/diagnostics/diagnostic_json.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"

namespace bq::diagnostics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compares whole outputs, so a key that wrongly gets through fails a case just as a missing one
// does.
TEST(DiagnosticJson, TheAllowListKeepsOnlyCodesCountsAndDigests) {
  // The digest rule takes upper-case digits and copies them unchanged, so the expected output has
  // the same capitals.
  const std::string hex64(64, 'A');
  struct Case {
    std::string name;
    json in;
    json out;
  };
  const std::vector<Case> cases = {
      {"not an object", json::array({1}), json::object()},
      {"string", "text", json::object()},
      {"counts and codes",
       {{"status", "failed"},
        {"message", "secret"},
        {"attempt_count", 3},
        {"elapsed_ms", 12.5},
        {"file_count", "3"}},
       {{"attempt_count", 3}, {"elapsed_ms", 12.5}, {"status", "failed"}}},
      {"strings that are no plain code",
       {{"status", "a b"},
        {"phase", "a/b"},
        {"kind", std::string(129, 'k')},
        {"reason", ""},
        {"source", nullptr},
        {"check", json::array()}},
       {{"reason", ""}}},
      {"digests", {{"reference_hash", hex64}}, {{"reference_hash", hex64}}},
      {"short digest", {{"reference_hash", std::string(63, 'a')}}, json::object()},
      {"not hex", {{"reference_hash", std::string(63, 'a') + "g"}}, json::object()},
      {"nested",
       {{"upload", {{"status", "ok"}, {"path", "/x"}}}, {"integrity", 1}},
       {{"upload", {{"status", "ok"}}}}},
      {"recovery",
       {{"recovery_failure", {{"target_reference", "x"}, {"reason", "gone"}}}},
       {{"recovery_failure", {{"reason", "gone"}, {"reference_hash", sha256_hex("x")}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_diagnostic_json(c.in), c.out) << c.name;

  // The cap counts the elements looked at, not the summaries kept. Element 7 is text and is
  // skipped, so the first 500 elements leave 499; a filter that went on until it had 500 objects
  // would fail here.
  json many = json::array();
  for (int i = 0; i < 600; ++i) many.push_back(i == 7 ? json("text") : json({{"kind", "k"}}));
  const json kept = filter_diagnostic_json({{"additional_recovery_failures", many}});
  EXPECT_EQ(kept["additional_recovery_failures"].size(), 499u);
}

// Gives each test its own directory, named after the running test, with a new database that has
// the library schema.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::path(::testing::TempDir()) /
        ("bundle_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An aborted earlier run can leave its data.db behind, and those rows would upset the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    conn_ = std::move(*db::Connection::open(dir_ / "data.db"));
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
  void TearDown() override { fs::remove_all(dir_); }
  void exec(const std::string& sql) { ASSERT_TRUE(conn_.exec(sql)) << sql; }
  // Samples with an empty environment and the fixed time 42, which the summary must repeat. A
  // failure is recorded with its error chain and gives empty documents.
  DiagnosticDocuments sample() {
    auto docs = sample_cloud_sync_diagnostics(conn_, {}, 42);
    EXPECT_TRUE(docs) << (docs ? "" : docs.error().chain());
    return docs ? *docs : DiagnosticDocuments{};
  }
  fs::path dir_;
  db::Connection conn_;
};

TEST_F(BundleTest, RowsFollowTheirColumnRules) {
  // Row a holds text that is no JSON, b a JSON array and c a JSON string; c also has a stage of
  // 300 characters. They are read back in the order a, b, c.
  exec(
      "INSERT INTO cloud_sync_logs (uuid, run_id, stage, level, message, details_json, "
      "created_at) VALUES ('a', 'r', 's', 'l', 'm', 'not json', 3), ('b', 'r', 's', 'l', 'm', "
      "'[1]', 2), ('c', 'r', '" +
      std::string(300, 'x') + "', 'l', 'm', '\"s\"', 1)");
  exec(
      "INSERT INTO cloud_sync_run_leases (account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after) VALUES ('abc', 'r', 1, 1, 1)");
  // q1 and q2 tie on created_at 5, so only the uuid puts q1 first. q3 has the earliest time, 1,
  // yet must come last because it is done.
  exec(
      "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, "
      "status, last_error, created_at, updated_at) VALUES "
      "('q3', 'e', 'e', 'o', 'd', 'done', 'remote_file_missing: gone', 1, 1), "
      "('q2', 'e', 'e', 'o', 'd', 'queued', 'some provider text with /home/x', 5, 1), "
      "('q1', 'e', 'e', 'o', 'd', 'failed', NULL, 5, 1)");
  exec(
      "INSERT INTO cloud_book_buffer (uuid, book_uuid, status, last_error, last_error_class, "
      "book_json, created_at, updated_at) VALUES ('d1', 'b1', 'failed', "
      "'remote_file_missing: /home/x/b1.epub', 'remote_file_missing', '{}', 1, 1)");
  const DiagnosticDocuments docs = sample();
  const auto& logs = docs.cloud_sync["logs"]["records"];
  ASSERT_EQ(logs.size(), 3u);
  // The marker object tells unparsable text apart from valid JSON that is no object, which becomes
  // {}.
  EXPECT_EQ(logs[0]["details"], nlohmann::ordered_json({{"diagnostic_parse_error", true}}));
  EXPECT_EQ(logs[1]["details"], nlohmann::ordered_json::object());
  EXPECT_EQ(logs[2]["details"], nlohmann::ordered_json::object());
  EXPECT_EQ(logs[2]["stage"].get<std::string>().size(), 256u);
  EXPECT_EQ(docs.cloud_sync["leases"]["records"][0]["account_key"],
            sha256_hex("abc").substr(0, 16));
  const auto& queue = docs.cloud_sync["queue"]["records"];
  ASSERT_EQ(queue.size(), 3u);
  // Open work first, by created_at then uuid; finished work last.
  EXPECT_EQ(queue[0]["uuid"], "q1");
  EXPECT_EQ(queue[1]["uuid"], "q2");
  EXPECT_EQ(queue[2]["uuid"], "q3");
  // Only stored text is turned into a class; a NULL error stays null and does not become
  // "sync_deferred".
  EXPECT_TRUE(queue[0]["last_error"].is_null());
  // A text is never read for a code it begins with: the class a download
  // keeps beside its text is exported as it is.
  EXPECT_EQ(queue[2]["last_error"], "sync_deferred");
  EXPECT_EQ(queue[1]["last_error"].get<std::string>().find("/home"), std::string::npos);
  const auto& downloads = docs.cloud_sync["downloads"]["records"];
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0]["last_error_class"], "remote_file_missing");
  EXPECT_EQ(downloads[0]["last_error"].get<std::string>().find("/home"), std::string::npos);
  // Keys in byte order, names without "_json".
  std::vector<std::string> keys;
  for (const auto& [k, v] : logs[0].items()) keys.push_back(k);
  // The uuid and message were inserted but are not exported for logs, so a new key in this list
  // means that more of the table leaves the device.
  EXPECT_EQ(keys, (std::vector<std::string>{"created_at", "details", "level", "run_id", "stage"}));
}

// A row's failure text is exported as its class: the texts that earlier
// versions stored name it after a marker, read once here; any other text
// is a deferral.
TEST_F(BundleTest, StoredFailureTextsAreExportedAsTheirClass) {
  // The third text shows the fall-through: "diskfull" is no known preflight class, so the search
  // goes on to the next marker and finds storage_full.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"preflight failed: cloud_local_preflight=CredentialUnavailable.", "credential_unavailable"},
      {"cloud_local_preflight=private_staging_unavailable (no dir)", "private_staging_unavailable"},
      {"cloud_local_preflight=DiskFull cloud_error_class=storage_full", "storage_full"},
      {"engine: V3_REPAIR_UNRECOVERABLE_head", "remote_data_unrecoverable"},
      {"PUT failed CLOUD_ERROR_CLASS=STORAGE_FULL", "storage_full"},
      {"cloud_error_class=authentication_failed", "authentication_failed"},
      {"cloud_error_class=permission_denied", "permission_denied"},
      {"cloud_error_class=request_limited", "request_limited"},
      {"cloud_error_class=temporarily_unavailable", "temporarily_unavailable"},
      {"cloud_error_class=unknown_thing", "sync_deferred"},
      {"disk on fire", "sync_deferred"},
  };
  int n = 0;
  for (const auto& [text, _] : cases) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, "
        "status, last_error, created_at, updated_at) VALUES (?1, 'e', ?1, 'o', 'd', 'queued', "
        "?2, ?3, 1)");
    ASSERT_TRUE(stmt);
    // The two-digit uuid, q00 to q10, and the rising created_at both sort in the order of the
    // cases, so record i belongs to case i.
    stmt->bind_all(fmt::format("q{:02}", n), text, n);
    ASSERT_TRUE(stmt->run()) << text;
    ++n;
  }
  const DiagnosticDocuments docs = sample();
  const auto& queue = docs.cloud_sync["queue"]["records"];
  ASSERT_EQ(queue.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(queue[i]["last_error"], cases[i].second);
  }
}

TEST_F(BundleTest, SectionsCountTheWholeTableAndSampleFiveHundred) {
  // 501 rows are one past the limit and the 500 in the next table are exactly at it, which pins
  // both sides of the truncated flag. The total still counts the row that the sample leaves out.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
      "INSERT INTO cloud_sync_run_leases (account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after) SELECT 'k' || i, 'r', i, i, 1 FROM n");
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO cloud_sync_maintenance_debt (account_key, debt_kind, target_at, deadline_at, "
      "updated_at) SELECT 'k' || i, 'd', i, i, i FROM n");
  const DiagnosticDocuments docs = sample();
  EXPECT_EQ(docs.cloud_sync["leases"]["total_count"], 501);
  EXPECT_EQ(docs.cloud_sync["leases"]["truncated"], true);
  EXPECT_EQ(docs.cloud_sync["leases"]["records"].size(), 500u);
  EXPECT_EQ(docs.cloud_sync["maintenance"]["truncated"], false);
  EXPECT_EQ(docs.cloud_sync["maintenance"]["records"].size(), 500u);
  EXPECT_EQ(docs.cloud_sync["devices"],
            nlohmann::ordered_json::parse(R"({"records":[],"total_count":0,"truncated":false})"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : docs.cloud_sync.items()) keys.push_back(k);
  // Sections whose tables were given no rows are listed too, in byte order.
  EXPECT_EQ(keys, (std::vector<std::string>{"covers", "devices", "downloads", "intents", "leases",
                                            "logs", "maintenance", "providers", "publications",
                                            "queue", "runs", "uploads"}));
  EXPECT_TRUE(docs.summary["cloud_sync_provider"].is_null());
  EXPECT_TRUE(docs.summary["current_device_uuid"].is_null());
  EXPECT_EQ(docs.summary["generated_at"], 42);
}

TEST_F(BundleTest, TheArchiveHoldsTwoDeflatedEntriesAndIsNeverWrittenOverAFile) {
  const DiagnosticDocuments docs = sample();
  // Neither "new" nor "dirs" exists yet, so the writer has to create the parent directories.
  const fs::path target = dir_ / "new" / "dirs" / "bundle.zip";
  auto written = write_diagnostic_bundle(docs, target);
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(written->archive_bytes, fs::file_size(target));
  // The archive is staged in this same directory; a count of one shows that no staging file stays
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
  // The central directory records, read from the bytes.
  auto bytes = read_file_bytes(target);
  ASSERT_TRUE(bytes);
  const std::vector<uint8_t>& z = *bytes;
  // ZIP numbers are little-endian: the bytes 50 4b 01 02 read as 0x02014b50, the signature of a
  // central directory record.
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(z[at] | (z[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  std::vector<std::string> names;
  // Tries each offset, because the records come after compressed data of varying length. The fixed
  // part of a record is 46 bytes, so the bound keeps the header fields inside the file, and the
  // entry name starts right after it.
  for (size_t at = 0; at + 46 <= z.size(); ++at) {
    if (u32(at) != 0x02014b50) continue;
    EXPECT_EQ(u16(at + 4) >> 8, 3u);  // made on Unix
    EXPECT_EQ(u16(at + 10), 8u);      // deflate
    EXPECT_EQ(u16(at + 12), 0u);      // 00:00:00
    // A DOS date packs the years since 1980, the month and the day: 0 * 512 + 1 * 32 + 1 is 0x21.
    EXPECT_EQ(u16(at + 14), 0x21u);   // 1980-01-01
    // The upper 16 bits hold the Unix mode: a regular file that all may read and its owner may
    // write.
    EXPECT_EQ(u32(at + 38) >> 16, 0100644u);
    names.emplace_back(reinterpret_cast<const char*>(&z[at + 46]), u16(at + 28));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"summary.json", "cloud-sync.json"}));
  // unzip reads the archive independently of the code that wrote it; its zero exit status below
  // also covers the entry's checksum.
  FILE* pipe = ::popen(("unzip -p '" + target.string() + "' cloud-sync.json").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_TRUE(text.starts_with("{\n  \"covers\": {\n    \"records\": [],")) << text;
  EXPECT_FALSE(text.ends_with("\n"));

  // The refused write must leave this file alone, so its size is compared afterwards.
  const std::string before = "keep";
  std::ofstream(dir_ / "taken.zip") << before;
  auto refused = write_diagnostic_bundle(docs, dir_ / "taken.zip");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "diagnostic export target already exists");
  EXPECT_EQ(fs::file_size(dir_ / "taken.zip"), before.size());
}

TEST(LegacyDiagnostics, OnlySessionDirectoriesGo) {
  const fs::path root = fs::path(::testing::TempDir()) / "legacy_diag";
  fs::remove_all(root);
  const fs::path dir = root / "diagnostics";
  fs::create_directories(dir / "session-1" / "inner");
  fs::create_directories(dir / "session-2");
  fs::create_directories(dir / "other");
  std::ofstream(dir / "session-file") << "x";
  std::ofstream(dir / "session-1" / "inner" / "f") << "x";

  // A directory not named "diagnostics" is refused before anything in it is touched, although it
  // holds a session directory.
  const fs::path wrong = root / "other-name";
  fs::create_directories(wrong / "session-9");
  auto refused = remove_legacy_diagnostics_directory(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid legacy diagnostics directory");
  EXPECT_TRUE(fs::exists(wrong / "session-9"));

  // A missing directory counts as success, so the clean-up can run again after it has done its
  // work.
  EXPECT_TRUE(remove_legacy_diagnostics_directory(root / "missing" / "diagnostics"));
  fs::create_directories(root / "link-target" / "session-3");
  fs::create_directories(root / "linked");
  // A link named "diagnostics" is not followed: the call succeeds, and session-3 in the directory
  // it points to must survive.
  fs::create_symlink(root / "link-target", root / "linked" / "diagnostics");
  EXPECT_TRUE(remove_legacy_diagnostics_directory(root / "linked" / "diagnostics"));
  EXPECT_TRUE(fs::exists(root / "link-target" / "session-3"));

  // "other" lacks the prefix and "session-file" is no directory, so both stay and keep the parent
  // alive. session-1 has contents, so removal has to be recursive.
  ASSERT_TRUE(remove_legacy_diagnostics_directory(dir));
  EXPECT_FALSE(fs::exists(dir / "session-1"));
  EXPECT_FALSE(fs::exists(dir / "session-2"));
  EXPECT_TRUE(fs::exists(dir / "other"));
  EXPECT_TRUE(fs::exists(dir / "session-file"));

  // With the last two entries gone, a second call finds the directory empty and removes it.
  fs::remove_all(dir / "other");
  fs::remove(dir / "session-file");
  ASSERT_TRUE(remove_legacy_diagnostics_directory(dir));
  EXPECT_FALSE(fs::exists(dir));
  fs::remove_all(root);
}

}  // namespace
}  // namespace bq::diagnostics
