/*
 * Ends the process at a chosen point in two independent ways. The provider's methods forward to
 * the wrapped provider through one template, which counts the answered calls of each operation and
 * exits on the chosen one. The journal way runs through SQLite callbacks: temporary triggers call
 * an SQL function that counts matching phases and sets a flag, and the write-ahead-log hook reads
 * that flag after a commit. The journal state is one global for the process, whereas the request
 * counts belong to one provider.
 */
#include "testing/sync/crash_provider.h"

#include <sqlite3.h>

#include <cstdlib>
#include <utility>

namespace bq::sync::testing {
namespace {

using storage::CloudFileBackedObjectMetadata;

// The journal crash point. The triggers arm it inside the write's
// transaction; the WAL hook, which runs once that transaction is committed,
// ends the process.
struct JournalCrash {
  std::string phase;
  int nth = 1;
  // Matching row writes so far. SQLite triggers run per row, so one statement that touches two
  // such rows counts twice.
  int seen = 0;
  bool armed = false;
};
JournalCrash journal_crash;

// The SQL function behind both triggers, called with the new row's phase. NULL and other non-text
// values are ignored. With nth = 2, the first match makes seen 1 and the second sets the flag,
// which is never cleared here.
void arm_on_phase(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc == 1 && sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // The increment stands last so that short-circuiting skips it for any other phase.
    if (text != nullptr && journal_crash.phase == text &&
        ++journal_crash.seen == journal_crash.nth) {
      journal_crash.armed = true;
    }
  }
  sqlite3_result_null(context);
}

// The log already holds the commit when SQLite calls this, so a new process can read the journal
// row. The exit also skips closing the connection, and with it the checkpoint that a last close
// would do.
int exit_when_armed(void*, sqlite3*, const char*, int) {
  if (journal_crash.armed) std::_Exit(kCrashExitCode);
  // Any other result would make the committing statement report an error although its data is
  // committed.
  return SQLITE_OK;
}

}  // namespace

CrashingProvider::CrashingProvider(std::shared_ptr<storage::FileBackedStorageProvider> inner,
                                   std::optional<CrashAfterRequest> crash)
    : inner_(std::move(inner)), crash_(std::move(crash)) {}

// Looks the name up without adding an entry; an operation that was never answered gives 0.
int CrashingProvider::calls(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

// Makes the call first and counts it afterwards, whether it succeeded or failed, so nth counts
// answers and not attempts. With {"put_immutable", 2} the first call returns normally; the second
// reaches the wrapped provider, but its caller never sees the result. Requests that the wrapped
// provider makes internally do not pass through here, so one outer call counts once.
template <class Call>
auto CrashingProvider::run(std::string_view operation, Call&& call) -> decltype(call()) {
  auto result = call();
  int seen = 0;
  {
    // The lock covers only the count, so parallel calls are not serialised. The copy in seen gives
    // each call its own number, and only one of them can equal nth.
    std::lock_guard lock(mutex_);
    seen = ++calls_[std::string(operation)];
  }
  if (crash_ && crash_->operation == operation && crash_->nth == seen) std::_Exit(kCrashExitCode);
  return result;
}

Result<bool> CrashingProvider::probe_conditional_writes() {
  return run("probe_conditional_writes", [&] { return inner_->probe_conditional_writes(); });
}
Result<std::optional<storage::StoredObject>> CrashingProvider::get(const std::string& path) {
  return run("get", [&] { return inner_->get(path); });
}
Result<std::optional<storage::DownloadedObject>> CrashingProvider::get_to_file(
    const std::string& path, const std::filesystem::path& local, int64_t announced_size) {
  return run("get_to_file", [&] { return inner_->get_to_file(path, local, announced_size); });
}
Result<storage::ConditionalGet> CrashingProvider::get_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known) {
  return run("get_if_changed", [&] { return inner_->get_if_changed(path, known); });
}
Result<storage::ConditionalGet> CrashingProvider::get_to_file_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known,
    const std::filesystem::path& local) {
  return run("get_to_file_if_changed",
             [&] { return inner_->get_to_file_if_changed(path, known, local); });
}
Status CrashingProvider::put_temp(const std::string& temp_path, std::string_view bytes) {
  return run("put_temp", [&] { return inner_->put_temp(temp_path, bytes); });
}
Status CrashingProvider::put_temp_file(const std::string& temp_path,
                                       const std::filesystem::path& local, int64_t expected_size,
                                       std::string_view expected_sha256) {
  return run("put_temp_file", [&] {
    return inner_->put_temp_file(temp_path, local, expected_size, expected_sha256);
  });
}
Result<CloudFileBackedObjectMetadata> CrashingProvider::promote_temp(const std::string& temp_path,
                                                                     const std::string& path) {
  return run("promote_temp", [&] { return inner_->promote_temp(temp_path, path); });
}
Result<CloudFileBackedObjectMetadata> CrashingProvider::put_conditional(
    const std::string& path, std::string_view bytes,
    const std::optional<std::string>& expected_etag) {
  return run("put_conditional",
             [&] { return inner_->put_conditional(path, bytes, expected_etag); });
}
Result<CloudFileBackedObjectMetadata> CrashingProvider::put_immutable(const std::string& path,
                                                                      std::string_view bytes) {
  return run("put_immutable", [&] { return inner_->put_immutable(path, bytes); });
}
Result<CloudFileBackedObjectMetadata> CrashingProvider::put_content_addressed(
    const std::string& path, std::string_view bytes, std::string_view expected_sha256) {
  return run("put_content_addressed",
             [&] { return inner_->put_content_addressed(path, bytes, expected_sha256); });
}
Result<CloudFileBackedObjectMetadata> CrashingProvider::put_file(const std::string& path,
                                                                 const std::filesystem::path& local,
                                                                 int64_t expected_size,
                                                                 std::string_view expected_sha256) {
  return run("put_file",
             [&] { return inner_->put_file(path, local, expected_size, expected_sha256); });
}
Result<CloudFileBackedObjectMetadata> CrashingProvider::update_head(
    const std::string& path, std::string_view bytes,
    const std::optional<CloudFileBackedObjectMetadata>& expected) {
  return run("update_head", [&] { return inner_->update_head(path, bytes, expected); });
}
Result<CloudFileBackedObjectMetadata> CrashingProvider::put_file_conditional(
    const std::string& path, const std::filesystem::path& local, int64_t expected_size,
    std::string_view expected_sha256, const std::optional<std::string>& expected_etag) {
  return run("put_file_conditional", [&] {
    return inner_->put_file_conditional(path, local, expected_size, expected_sha256, expected_etag);
  });
}
Status CrashingProvider::delete_object(const std::string& path) {
  // The slot is "delete" and not the method's name; a crash point or a query of the counts has to
  // use that spelling.
  return run("delete", [&] { return inner_->delete_object(path); });
}
Result<storage::ConditionalDeleteOutcome> CrashingProvider::delete_conditional(
    const std::string& path, const CloudFileBackedObjectMetadata& expected) {
  return run("delete_conditional", [&] { return inner_->delete_conditional(path, expected); });
}
Status CrashingProvider::ensure_collection(const std::string& path) {
  return run("ensure_collection", [&] { return inner_->ensure_collection(path); });
}
Result<std::vector<CloudFileBackedObjectMetadata>> CrashingProvider::list_all(
    const std::string& prefix) {
  return run("list_all", [&] { return inner_->list_all(prefix); });
}
Result<storage::ListingPage> CrashingProvider::list_page(const std::string& prefix,
                                                         const std::optional<std::string>& cursor) {
  return run("list_page", [&] { return inner_->list_page(prefix, cursor); });
}
Result<std::optional<std::string>> CrashingProvider::provider_object_id(const std::string& path) {
  return run("provider_object_id", [&] { return inner_->provider_object_id(path); });
}
Result<std::vector<CloudFileBackedObjectMetadata>> CrashingProvider::list_children(
    const std::string& prefix) {
  return run("list_children", [&] { return inner_->list_children(prefix); });
}
Result<std::optional<CloudFileBackedObjectMetadata>> CrashingProvider::stat(
    const std::string& path) {
  return run("stat", [&] { return inner_->stat(path); });
}

// Overwrites the global state, so arming again starts the count from 0. The function, the triggers
// and the hook belong to this connection alone, and writes through another one go unnoticed. The
// journal table must exist already, because the triggers are created on it.
Status crash_after_journal_phase(db::Connection& conn, std::string phase, int nth) {
  journal_crash = JournalCrash{std::move(phase), nth, 0, false};
  sqlite3* db = conn.raw();
  // The triggers find the function by name when they fire; without it on this connection, writes
  // to the journal table would fail.
  if (sqlite3_create_function(db, "bq_crash_arm_on_phase", 1, SQLITE_UTF8, nullptr, &arm_on_phase,
                              nullptr, nullptr) != SQLITE_OK) {
    return fail(std::string("create crash function: ") + sqlite3_errmsg(db));
  }
  // A temporary trigger is kept in the connection's temp schema, so the database file does not
  // carry it, and a process that reopens the file needs no such function.
  BQ_CHECK(conn.exec(
      "CREATE TEMP TRIGGER bq_crash_on_insert AFTER INSERT ON main.cloud_sync_remote_commits "
      "BEGIN SELECT bq_crash_arm_on_phase(NEW.phase); END"));
  // No column is named, so an update that leaves the phase as it was counts too.
  BQ_CHECK(conn.exec(
      "CREATE TEMP TRIGGER bq_crash_on_update AFTER UPDATE ON main.cloud_sync_remote_commits "
      "BEGIN SELECT bq_crash_arm_on_phase(NEW.phase); END"));
  // A connection has a single such hook, which SQLite's automatic checkpoints use as well. Setting
  // it here turns those off, and configuring them again later would displace the crash hook.
  sqlite3_wal_hook(db, &exit_when_armed, nullptr);
  return {};
}

}  // namespace bq::sync::testing
