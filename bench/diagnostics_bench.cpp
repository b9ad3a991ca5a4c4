// The diagnostics bundle over 500 rows in every one of its twelve tables
// (sampled, filtered and written as the ZIP, the target under 300 ms), and
// the crash hook's own work (backtrace, report, staged write and pruning
// of a directory of ten reports; the target under 50 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/diagnostics/crash_hook.h"
#include "core/services/diagnostics/diagnostic_bundle.h"

namespace fs = std::filesystem;
using namespace bq;

namespace {

// The static is initialized on the first call, so both benchmarks and the cleanup in main get the
// same directory. The process id keeps concurrent runs apart, and an empty TMPDIR counts as unset.
fs::path work_dir() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path d = fs::path(tmp && *tmp ? tmp : "/tmp") /
                 ("bq_diagnostics_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// 500 rows per table, with JSON and error texts of a realistic size.
bool fill(db::Connection& conn) {
  // Put in front of each INSERT, this gives it a table n with i from 1 to 500: the recursion adds
  // i + 1 while i < 500, so the last row is 500.
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
      "i < 500) ";
  // This is an SQL expression and not finished JSON: the quotes close around || i ||, so row 7
  // gets "books/7.epub" as its target_reference.
  const std::string json =
      "'{\"status\":\"failed\",\"attempt_count\":3,\"elapsed_ms\":12.5,\"message\":\"provider "
      "said no\",\"upload\":{\"uploaded_bytes\":1024,\"path\":\"/x\"},\"recovery_failure\":{"
      "\"target_reference\":\"books/' || i || '.epub\",\"reason\":\"gone\"}}'";
  const std::string error = "'remote_file_missing: books/' || i || '.epub was not found'";
  // JSON and ERROR in capitals are placeholders for the two expressions above. The search is
  // case-sensitive, so columns such as details_json and last_error are left alone; a new statement
  // must not use either word in capitals for anything else. Books are inserted first, and later
  // tables refer to them as 'b' || i.
  const char* statements[] = {
      "INSERT INTO books (uuid, title, path) SELECT 'b' || i, 't', 'p' FROM n",
      "INSERT INTO cloud_sync_logs (uuid, run_id, stage, level, message, details_json, created_at)"
      " SELECT 'l' || i, 'r', 'upload', 'error', 'm', JSON, i FROM n",
      "INSERT INTO cloud_sync_queue (uuid, entity_type, entity_uuid, operation, direction, status, "
      "last_error, created_at, updated_at) SELECT 'q' || i, 'book', 'b' || i, 'upsert', 'push', "
      "'failed', ERROR, i, i FROM n",
      "INSERT INTO cloud_sync_intents (id, account_key, earliest_at, coalesce_key, reason, "
      "created_at, updated_at) SELECT 'i' || i, 'webdav:acct' || i, i, 'c', 'scan', i, i FROM n",
      "INSERT INTO cloud_sync_run_leases (account_key, run_id, acquired_at, heartbeat_at, "
      "stale_after) SELECT 'acct' || i, 'r', i, i, 60 FROM n",
      "INSERT INTO cloud_sync_run_results (account_key, run_id, result_json, completed_at) SELECT "
      "'acct' || i, 'r', JSON, i FROM n",
      "INSERT INTO cloud_sync_remote_commits (commit_id, account_key, writer_id, phase, "
      "created_at, "
      "updated_at) SELECT 'c' || i, 'acct', 'w', 'prepared', i, i FROM n",
      "INSERT INTO cloud_sync_provider_runtime_state (account_key, last_failure_json, updated_at) "
      "SELECT 'acct' || i, JSON, i FROM n",
      "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, status, last_error, updated_at) "
      "SELECT 'f' || i, 'b' || i, 'p', 'failed', ERROR, i FROM n",
      "INSERT INTO cloud_book_buffer (uuid, book_uuid, last_error, book_json, created_at, "
      "updated_at) SELECT 'd' || i, 'b' || i, ERROR, '{}', i, i FROM n",
      "INSERT INTO cloud_book_cover_receipts (account_key, book_uuid, last_error) SELECT 'acct', "
      "'b' || i, ERROR FROM n",
      "INSERT INTO cloud_sync_maintenance_debt (account_key, debt_kind, target_at, deadline_at, "
      "updated_at) SELECT 'acct' || i, 'k', i, i, i FROM n",
      "INSERT INTO cloud_devices (device_uuid, device_name, platform, model, app_version, "
      "created_at, updated_at, last_seen_at) SELECT 'dev' || i, 'n', 'linux', 'x86_64', '1.9.3', "
      "i, i, i FROM n",
  };
  for (std::string sql : statements) {
    for (auto [token, text] :
         {std::pair<std::string, std::string>{"JSON", json}, {"ERROR", error}}) {
      // Each pass searches from the start again, so the loop ends because neither replacement text
      // contains a token in capitals. Keep that true when editing json or error.
      for (size_t at = sql.find(token); at != std::string::npos; at = sql.find(token))
        sql.replace(at, token.size(), text);
    }
    // The statement is printed after substitution, so a mismatch with the schema can be traced to
    // the exact SQL that was run.
    if (auto st = conn.exec(rows + sql); !st) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), st.error().chain().c_str());
      return false;
    }
  }
  return true;
}

// The library may call this function several times while it settles on an iteration count. The
// database is built on the first call and reused afterwards, and that work lies outside the timed
// loop.
void BM_DiagnosticBundle500RowsPerSection(benchmark::State& state) {
  const fs::path dir = work_dir() / "bundle";
  // This has to be read before the open below, which creates the file and would make every
  // database look old.
  const bool fresh = !fs::exists(dir / "data.db");
  fs::create_directories(dir);
  auto conn = db::Connection::open(dir / "data.db");
  if (!conn || (fresh && (!db::initialize_library_schema(*conn) || !fill(*conn)))) {
    state.SkipWithError("cannot build the library");
    return;
  }
  // The counter restarts with each call, which causes no clash because each bundle is deleted at
  // the end of its iteration.
  int n = 0;
  for (auto _ : state) {
    auto docs = diagnostics::sample_cloud_sync_diagnostics(*conn, {}, 1);
    const fs::path target = dir / ("bundle-" + std::to_string(n++) + ".zip");
    auto written = diagnostics::write_diagnostic_bundle(*docs, target);
    if (!written) state.SkipWithError(written.error().chain().c_str());
    // Deleting the bundle is not part of the measured work, so the clock stops for it. Sampling
    // the tables and writing the ZIP are both timed.
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DiagnosticBundle500RowsPerSection)->Unit(benchmark::kMillisecond);

// The hook is installed once per call, before timing starts, with the directory and the version
// texts for its reports. The loop then times the report writing by calling it directly, without a
// real crash. The directory is not emptied between iterations, so later ones meet the reports that
// are still there.
void BM_CrashHookWork(benchmark::State& state) {
  const fs::path dir = work_dir() / "crash_reports";
  diagnostics::install_crash_hook({dir, "1.9.3", "x86_64"});
  for (auto _ : state) diagnostics::write_crash_report_now("benchmark failure at /tmp/x");
}
BENCHMARK(BM_CrashHookWork)->Unit(benchmark::kMillisecond);

}  // namespace

// Initialize takes the benchmark flags out of argv. The working directory is removed after the
// benchmarks have returned and their database connection is gone; a failed removal is ignored and
// does not change the exit status.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
