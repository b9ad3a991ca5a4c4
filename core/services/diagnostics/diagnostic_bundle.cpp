/*
 * Collects a bounded picture of the cloud sync tables and the app's surroundings as two JSON
 * documents and packs them into a ZIP archive. Sampling reads the database inside one transaction
 * and keeps the result in memory, so writing the archive needs no connection. The archive is built
 * in a staged file beside the target, synced and then moved into place, with each document
 * streamed into its entry in pieces. Saving to a chosen output runs the same writer through the
 * prepared export step. A separate function clears session directories out of a legacy diagnostics
 * folder.
 */
#include "core/services/diagnostics/diagnostic_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/db/schema.h"
#include "core/json/text_format.h"
#include "core/services/data_export/prepared_export.h"
#include "core/services/diagnostics/diagnostic_json.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "formats/archive/zip_writer.h"

namespace bq::diagnostics {

namespace fs = std::filesystem;

namespace {

// Table, columns and order are pasted into SQL as they stand, so they must stay constants of the
// program. Where the order has a CASE, finished rows get 1 and the others 0, so unfinished work
// comes first and is the last to be lost to the sample limit: a done queue entry sorts behind an
// open one, however old it is. The alias on substr gives the column its plain name in the JSON.
constexpr DiagnosticSection kSections[] = {
    {"logs", "cloud_sync_logs", "run_id,stage,level,created_at,details_json",
     "created_at DESC,uuid DESC"},
    {"queue", "cloud_sync_queue",
     "uuid,entity_type,entity_uuid,book_uuid,operation,direction,status,priority,attempt_count,"
     "next_attempt_at,locked_at,created_at,updated_at,substr(last_error,1,4096) AS last_error",
     "CASE WHEN status IN ('done','cancelled') THEN 1 ELSE 0 END,created_at,uuid"},
    {"intents", "cloud_sync_intents",
     "id,account_key,earliest_at,requires_scan,reason,status,run_id,created_at,updated_at",
     "CASE WHEN status IN ('completed','superseded') THEN 1 ELSE 0 END,created_at,id"},
    {"leases", "cloud_sync_run_leases",
     "account_key,run_id,acquired_at,heartbeat_at,stale_after,generation", "acquired_at"},
    {"runs", "cloud_sync_run_results", "account_key,run_id,completed_at,result_json",
     "completed_at DESC"},
    {"publications", "cloud_sync_remote_commits",
     "account_key,commit_id,phase,created_at,updated_at",
     "CASE WHEN phase='completed' THEN 1 ELSE 0 END,updated_at DESC"},
    {"providers", "cloud_sync_provider_runtime_state",
     "account_key,blocked_until,throttle_streak,last_error_class,last_retry_after,"
     "last_remote_check_at,requires_user_action,updated_at,last_failure_json",
     "updated_at DESC"},
    {"uploads", "cloud_book_files",
     "book_uuid,status,size_bytes,attempt_count,next_attempt_at,locked_at,run_id,queued_at,"
     "uploaded_at,updated_at,substr(last_error,1,4096) AS last_error",
     "CASE WHEN status='uploaded' THEN 1 ELSE 0 END,queued_at,book_uuid"},
    {"downloads", "cloud_book_buffer",
     "book_uuid,status,attempt_count,next_attempt_at,locked_at,created_at,updated_at,"
     "completed_at,last_error_class,substr(last_error,1,4096) AS last_error",
     "CASE WHEN status='done' THEN 1 ELSE 0 END,created_at,book_uuid"},
    {"covers", "cloud_book_cover_receipts",
     "account_key,book_uuid,pending,attempt_count,next_attempt_at,substr(last_error,1,4096) AS "
     "last_error",
     "pending DESC,next_attempt_at,book_uuid"},
    {"maintenance", "cloud_sync_maintenance_debt",
     "account_key,debt_kind,debt_units,target_at,deadline_at,updated_at", "target_at"},
    {"devices", "cloud_devices",
     "device_uuid,platform,model,app_version,created_at,updated_at,last_seen_at,deleted_at,"
     "sync_status",
     "updated_at DESC,device_uuid"},
};

constexpr std::string_view kCoreVersion = "1.9.3";
// Goes into summary.json for whoever reads the bundle, so a column added to kSections has to be
// weighed against this text.
constexpr std::string_view kScope =
    "Current state and retained history. Timestamps show actual coverage. Free text, payloads, "
    "paths and account identifiers are omitted.";

// Sampling never reads a secret setting; a store that refuses keeps it so.
class NoSecrets final : public secret_store::SecretStore {
 public:
  // An error and not an empty optional, so that a lookup that gets here is not mistaken for a
  // secret that is unset.
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return fail("diagnostics read no secrets");
  }
  Status write(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return fail("diagnostics write no secrets");
  }
  Status remove(std::string_view, std::string_view) override {
    return fail("diagnostics write no secrets");
  }
};

// Counts the whole table, then reads at most kDiagnosticSampleLimit rows. The two statements rely
// on the caller's transaction to agree; without it, a row added in between could give more records
// than the total.
Result<nlohmann::ordered_json> sample_section(db::Connection& conn,
                                              const DiagnosticSection& section) {
  auto count_stmt = BQ_TRY(conn.prepare("SELECT COUNT(*) FROM " + std::string(section.table)));
  if (!BQ_TRY(count_stmt.step())) return fail("COUNT(*) returned no row");
  const int64_t total = BQ_TRY(count_stmt.integer(0));

  auto stmt =
      BQ_TRY(conn.prepare("SELECT " + std::string(section.columns) + " FROM " +
                          std::string(section.table) + " ORDER BY " + std::string(section.order) +
                          " LIMIT " + std::to_string(kDiagnosticSampleLimit)));
  std::vector<std::string> columns;
  // Names come from the prepared statement, so the JSON keys follow the select list and its
  // aliases with no second list to keep in step.
  for (int i = 0; i < stmt.column_count(); ++i) columns.push_back(stmt.column_name(i));
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  while (BQ_TRY(stmt.step())) records.push_back(BQ_TRY(diagnostic_row_to_json(stmt, columns)));

  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["records"] = std::move(records);
  object["total_count"] = total;
  // A table with exactly as many rows as the limit counts as complete.
  object["truncated"] = total > kDiagnosticSampleLimit;
  return object;
}

// ordered_json keeps insertion order, so the keys are added by hand in byte order and a new key
// belongs at its sorted place. A setting that cannot be read fails the whole summary.
Result<nlohmann::ordered_json> build_summary(db::Connection& conn, const DiagnosticEnvironment& env,
                                             uint64_t now) {
  const auto device_uuid = BQ_TRY(db::get_device_uuid(conn));
  NoSecrets secrets;
  const settings::SettingsStore store{conn, secrets};
  const bool enabled = BQ_TRY(settings::read_bool_setting(store, "cloud.sync.enabled"));
  const std::string preset_text =
      BQ_TRY(settings::read_setting_value(store, "cloud.sync.provider_preset"));
  // Stays null for a blank setting, for text that does not parse and for a preset that is not
  // supported.
  nlohmann::ordered_json provider = nullptr;
  if (!is_blank(preset_text)) {
    // A stored value that is no valid preset is shown as none.
    if (auto preset = settings::parse_cloud_provider_preset(preset_text);
        preset && settings::cloud_provider_supported(*preset)) {
      provider = std::string(settings::cloud_provider_preset_name(*preset));
    }
  }

  nlohmann::ordered_json environment = nlohmann::ordered_json::object();
  environment["abi"] = env.abi;
  environment["app_version"] = env.app_version;
  environment["core_version"] = env.core_version;
  environment["device_model"] = env.device_model;
  environment["locale"] = env.locale;
  environment["os_version"] = env.os_version;
  environment["platform"] = env.platform;
  environment["webview_version"] = env.webview_version;

  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  summary["cloud_sync_enabled"] = enabled;
  summary["cloud_sync_provider"] = std::move(provider);
  summary["current_device_uuid"] =
      device_uuid ? nlohmann::ordered_json(*device_uuid) : nlohmann::ordered_json(nullptr);
  summary["environment"] = std::move(environment);
  summary["format_version"] = 2;
  summary["generated_at"] = now;
  summary["sample_limit_per_section"] = kDiagnosticSampleLimit;
  summary["scope"] = std::string(kScope);
  return summary;
}

// Pretty JSON pushed into the open ZIP entry in pieces of about 256 KiB,
// so no whole copy of a document's text is ever held.
class EntrySink {
 public:
  explicit EntrySink(formats::archive::ZipFileWriter& zip) : zip_(zip) {}
  std::string& buffer() { return buffer_; }
  // Called after a whole value is appended, so kChunk is a trigger and not a ceiling: a section of
  // 1 MiB sits in the buffer in full before it goes out.
  Status maybe_flush() { return buffer_.size() >= kChunk ? flush() : Status{}; }
  // Needed once more at the end, since no destructor writes the rest.
  Status flush() {
    if (buffer_.empty()) return {};
    BQ_CHECK(zip_.write_entry(
        std::span(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size())));
    buffer_.clear();
    return {};
  }

 private:
  static constexpr size_t kChunk = 256 * 1024;
  formats::archive::ZipFileWriter& zip_;
  std::string buffer_;
};

// The same text append_pretty_json gives for the whole object, one member
// at a time.
Status write_pretty_object(EntrySink& sink, const nlohmann::ordered_json& object) {
  // An empty object is printed in one go, as the code below would leave a blank line between its
  // braces.
  if (!object.is_object() || object.empty()) {
    json::append_pretty_json(sink.buffer(), object);
    return sink.flush();
  }
  sink.buffer() += "{\n";
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    // The separator goes before each member but the first, so none trails: two members give four
    // lines, and only the first member's line ends in a comma.
    if (!first) sink.buffer() += ",\n";
    first = false;
    sink.buffer() += "  ";
    json::append_json_string(sink.buffer(), key);
    sink.buffer() += ": ";
    // Depth 1 indents nested lines as if the outer object had been printed in the same call.
    json::append_pretty_json(sink.buffer(), value, 1);
    BQ_CHECK(sink.maybe_flush());
  }
  sink.buffer() += "\n}";
  return sink.flush();
}

// Borrows `fd`, which the caller closes. Each entry is begun, filled and finished before the next,
// and the last call completes the archive, since ZIP readers look for the central directory at the
// end.
Status write_archive(int fd, const DiagnosticDocuments& documents) {
  formats::archive::ZipFileWriter zip(fd, formats::archive::ZipEntryTime{});
  formats::archive::ZipEntryOptions options;
  options.deflate = true;
  options.level = 6;
  options.unix_mode = 0644;
  const std::pair<std::string_view, const nlohmann::ordered_json*> entries[] = {
      {"summary.json", &documents.summary}, {"cloud-sync.json", &documents.cloud_sync}};
  for (const auto& [name, document] : entries) {
    BQ_CHECK(zip.begin_entry(name, options));
    EntrySink sink(zip);
    // Ends with a flush, so nothing is left in the sink when the entry is finished.
    BQ_CHECK(write_pretty_object(sink, *document));
    BQ_CHECK(zip.finish_entry());
  }
  return zip.finish();
}

}  // namespace

// One transaction spans the sections and the summary, so counts, rows and settings describe the
// same state. The first read that fails ends the sampling with its error, and no partial documents
// are returned.
Result<DiagnosticDocuments> sample_cloud_sync_diagnostics(db::Connection& conn,
                                                          DiagnosticEnvironment environment,
                                                          uint64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  // Overwrites whatever core version the caller passed in; the parameter is a copy, so the
  // caller's own object is unchanged.
  environment.core_version = std::string(kCoreVersion);
  DiagnosticDocuments documents;
  documents.cloud_sync = nlohmann::ordered_json::object();
  // Sampled in table order, stored under the keys in byte order.
  std::vector<std::pair<std::string_view, nlohmann::ordered_json>> sections;
  for (const DiagnosticSection& section : kSections) {
    sections.emplace_back(section.key, BQ_TRY(sample_section(conn, section)));
  }
  // Insertion order becomes the order in the file, so it is set here: logs is sampled first, yet
  // covers is stored first.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, value] : sections) documents.cloud_sync[std::string(key)] = std::move(value);
  documents.summary = BQ_TRY(build_summary(conn, environment, now));
  BQ_CHECK(tx.commit());
  return documents;
}

// Returns the size of the finished archive. On failure the staged file is removed, while parent
// directories made on the way stay.
Result<WrittenBundle> write_diagnostic_bundle(const DiagnosticDocuments& documents,
                                              const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return fail("diagnostic export target already exists");
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(Error::from_error_code(ec));
  }
  fs::path staged = target;
  // Staying in the target's directory keeps the later move within one file system. "a/b.zip" is
  // staged as "a/b.zip.tmp-" and a fresh uuid.
  staged.replace_extension("zip.tmp-" + new_uuid_string());
  // O_EXCL makes the open fail on a name already taken instead of writing into that file.
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno));
  // The lambda lets any step return early and still reach the close below. The sync comes before
  // the move, so that the final name does not appear over data not yet on disk.
  auto written = [&]() -> Result<uint64_t> {
    BQ_CHECK(write_archive(fd, documents));
    if (const int err = fsync_fd(fd)) return fail(Error::from_errno(err));
    struct stat done {};
    if (::fstat(fd, &done) != 0) return fail(Error::from_errno(errno));
    return static_cast<uint64_t>(done.st_size);
  }();
  ::close(fd);
  if (written) {
    // A failed move is folded into `written`, so both kinds of failure share the cleanup below.
    if (auto placed = replace_file_atomically(staged, target); !placed)
      written = fail(std::move(placed).error());
  }
  if (!written) {
    ::unlink(staged.c_str());
    return fail(written.error());
  }
  return WrittenBundle{display_path(target), *written};
}

// The path handed to the callback must not exist yet, because write_diagnostic_bundle refuses an
// existing target. The size comes back through the captured `bytes`.
Result<uint64_t> save_diagnostic_bundle(const DiagnosticDocuments& documents,
                                        const fs::path& output, const fs::path& data_dir) {
  uint64_t bytes = 0;
  BQ_CHECK(data_export::save_prepared_export(
      output,
      [&](const fs::path& prepared) -> Status {
        bytes = BQ_TRY(write_diagnostic_bundle(documents, prepared)).archive_bytes;
        return {};
      },
      data_dir));
  return bytes;
}

Status remove_legacy_diagnostics_directory(const fs::path& path) {
  // The name is checked because whole trees are deleted below. A path ending in a slash has an
  // empty filename and is refused too.
  if (path.filename() != "diagnostics") return fail("invalid legacy diagnostics directory");
  std::error_code ec;
  // symlink_status does not follow links, so a link named diagnostics is left alone, as is what it
  // points to. A missing path counts as done.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_directory(status)) return {};
  fs::directory_iterator it(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec));
    const std::string name = utf8_lossy(it->path().filename().string());
    if (!name.starts_with("session-")) continue;
    // is_directory follows links, hence the second test: a link to a directory is passed over.
    const bool directory = it->is_directory(ec) && !it->is_symlink(ec);
    if (ec) return fail(Error::from_error_code(ec));
    if (!directory) continue;
    fs::remove_all(it->path(), ec);
    if (ec) return fail(Error::from_error_code(ec));
  }
  // A failed increment turns the iterator into the end, which leaves the loop before the check
  // inside it can run, so that error is caught here.
  if (ec) return fail(Error::from_error_code(ec));
  std::error_code ignored;
  // A directory is removed here only when it is empty, so other files keep the folder in place,
  // and that is no failure.
  fs::remove(path, ignored);
  return {};
}

}  // namespace bq::diagnostics
