#include "core/services/data_export/restore/restore_archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include "core/db/rows/sync/restore_row_mappings.h"
#include "core/services/data_export/export_helpers.h"
#include "core/services/data_export/export_records.h"
#include "core/services/data_export/export_snapshot.h"
#include "core/services/data_export/restore/change_notice.h"
#include "core/services/data_export/restore/restore_files.h"
#include "core/services/data_export/restore/restore_merge.h"
#include "core/services/data_export/restore/restore_staging.h"
#include "core/services/theme_packages/theme_assets.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "formats/archive/archive.h"

namespace bq::services::data_export::restore {

namespace fs = std::filesystem;
namespace ar = formats::archive;
namespace archive_records = ::bq::data_export;

namespace {

constexpr uint64_t kSpaceMargin = 64ull << 20;
// The manifest and the file map are read whole; a real file map of a large
// library stays far below this.
constexpr uint64_t kMaxDocumentBytes = 256ull << 20;
// The text of one file-map entry, with paths of any length the file system
// allows, stays far below this.
constexpr uint64_t kMaxFileMapEntryBytes = 64ull << 10;

// The reader's checks stay (names, repeats, ratio, declared sizes, CRC);
// the total is bounded by the free space instead of a fixed figure.
constexpr ar::ArchiveLimits kRestoreArchiveLimits{
    .max_source_bytes = std::numeric_limits<uint64_t>::max(),
    .max_entries = 1'000'000,
    .max_entry_output_bytes = 1ull << 40,
    .max_total_output_bytes = std::numeric_limits<uint64_t>::max(),
};

Result<uint64_t> statvfs_free_space(const fs::path& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) {
    return fail(Error::from_errno(errno).context("cannot read free space of " + dir.string()));
  }
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// The reader theme asset session, shared, for the whole restore.
Result<theme_packages::ThemeAssetLockFile> lock_theme_asset_session(const fs::path& data_dir) {
  theme_packages::ThemeAssetLocks locks =
      BQ_TRY(theme_packages::acquire_theme_asset_locks(data_dir));
  int rc;
  do {
    rc = ::flock(locks.session.fd(), LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(Error::from_errno(errno).context("lock theme asset session"));
  return std::move(locks.session);
}

const ar::ArchiveEntry* find_file(const ar::ArchiveIndex& archive, std::string_view name) {
  const ar::ArchiveEntry* entry = ar::find_entry_by_name(archive, name);
  return entry != nullptr && !entry->is_directory ? entry : nullptr;
}

Error missing_entry(std::string_view name, std::optional<Error> cause = std::nullopt) {
  const std::string message = fmt::format("missing restore archive entry {}", name);
  return cause ? cause->context(message) : Error(message);
}

template <class T>
Result<T> read_document(const ar::ArchiveIndex& archive, std::string_view name,
                        Result<T> (*read)(std::string_view),
                        uint64_t max_bytes = kMaxDocumentBytes) {
  const ar::ArchiveEntry* entry = find_file(archive, name);
  if (entry == nullptr) return fail(missing_entry(name));
  if (auto e = ar::entry_decode_error(*entry)) return fail(missing_entry(name, std::move(*e)));
  const std::string invalid = fmt::format("invalid restore archive json {}", name);
  if (entry->uncompressed_size > max_bytes) {
    return fail(Error(fmt::format("document of {} bytes is too large", entry->uncompressed_size))
                    .context(invalid));
  }
  auto bytes = ar::materialize_entry(archive, entry->index);
  if (!bytes) return fail(bytes.error().context(invalid));
  auto value = read(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value) return fail(value.error().context(invalid));
  return std::move(value).value();
}

// Synchronisation work that a run holds at this moment: claimed queue items,
// uploads and downloads under way, and records being pushed. Work that only
// waits (unsent rows, failed or blocked items, intents not yet claimed) is
// not in flight: the restore keeps every library row and marks what it
// merges for sending, so the next run sends it all.
constexpr std::string_view kSyncWorkInFlight[] = {
    "SELECT COUNT(*) FROM cloud_sync_queue WHERE status = 'running'",
    "SELECT COUNT(*) FROM cloud_book_files WHERE status = 'uploading'",
    "SELECT COUNT(*) FROM cloud_book_buffer WHERE status IN ('running', 'downloading', "
    "'restoring')",
    "SELECT COUNT(*) FROM cloud_sync_entity_states WHERE status = 'running'",
    "SELECT COUNT(*) FROM cloud_sync_intents WHERE status = 'running'",
    "SELECT COUNT(*) FROM user_fonts WHERE sync_status = 'running' OR file_sync_status = "
    "'uploading'",
};
// Synchronised rows outside the record tables of the export.
constexpr std::string_view kSyncedStateTables[] = {"synced_settings"};

Result<int64_t> count_sync_work_in_flight(db::Connection& conn) {
  int64_t total = 0;
  const auto add = [&](std::string_view sql) -> Status {
    auto stmt = BQ_TRY(conn.prepare(sql));
    BQ_CHECK(stmt.step());
    total += BQ_TRY(stmt.integer(0));
    return {};
  };
  for (std::string_view sql : kSyncWorkInFlight) BQ_CHECK(add(sql));
  const auto add_running = [&](std::string_view table) {
    return add(fmt::format("SELECT COUNT(*) FROM {} WHERE sync_status = 'running'",
                           archive_records::quote_sql_identifier(table)));
  };
  for (std::string_view table : kSyncedStateTables) BQ_CHECK(add_running(table));
  for (std::string_view table : archive_records::kSyncStateTables) {
    if (table != "user_fonts") BQ_CHECK(add_running(table));
  }
  return total;
}

Status refuse_pending_sync_work(db::Connection& conn) {
  // Without a provider and account nothing can be in flight: imports queue
  // catalogue uploads whether or not synchronisation was ever set up.
  if (!BQ_TRY(sync_is_configured(conn))) return {};
  const int64_t pending = BQ_TRY(count_sync_work_in_flight(conn));
  if (pending > 0) {
    return fail(Error(error_code::kCloudSyncHasPendingWork,
                      fmt::format("cloud_sync_has_pending_work:{}", pending))
                    .with_field("count", std::to_string(pending)));
  }
  return {};
}

Status check_free_space(const ar::ArchiveIndex& archive, const ar::ArchiveEntry& database,
                        const fs::path& data_dir, const RestoreOptions& options) {
  uint64_t declared = 0;
  for (const auto& entry : archive.entries()) {
    declared = entry.uncompressed_size > std::numeric_limits<uint64_t>::max() - declared
                   ? std::numeric_limits<uint64_t>::max()
                   : declared + entry.uncompressed_size;
  }
  const uint64_t needed = restore_space_needed(declared, database.uncompressed_size);
  const uint64_t available =
      BQ_TRY(options.free_space ? options.free_space(data_dir) : statvfs_free_space(data_dir));
  if (needed > available) {
    return fail(fmt::format(
        "not enough free space to restore this archive: it needs {} bytes, {} are available",
        needed, available));
  }
  return {};
}

Status extract_database(const ar::ArchiveIndex& archive, const ar::ArchiveEntry& entry,
                        const fs::path& copy_path) {
  std::error_code ec;
  fs::create_directories(copy_path.parent_path(), ec);
  const int fd = ::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(
        Error::from_errno(errno).context("cannot create restored file " + copy_path.string()));
  }
  auto copied = ar::materialize_entry_to(
      archive, entry.index, nullptr, nullptr, [&](std::span<const std::uint8_t> chunk) -> Status {
        if (const int err = write_all_fd(fd, chunk); err != 0) {
          return fail(Error::from_errno(err).context("cannot write " + copy_path.string()));
        }
        return {};
      });
  ::close(fd);
  if (!copied) return fail(copied.error());
  return {};
}

// Removes the copy and its side files when the restore ends.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove(path, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
  }
};

}  // namespace

uint64_t restore_space_needed(uint64_t declared_bytes, uint64_t database_bytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t needed = declared_bytes;
  needed = database_bytes > kMax - needed ? kMax : needed + database_bytes;
  return kSpaceMargin > kMax - needed ? kMax : needed + kSpaceMargin;
}

Result<RestoreDocuments> read_restore_documents(const ar::ArchiveIndex& archive) {
  RestoreDocuments documents;
  // A ZIP without the manifest (a book, another program's archive) is not an export.
  if (find_file(archive, archive_records::kManifestEntryName) == nullptr) {
    return fail(
        Error(error_code::kRestoreArchiveUnsupported, "unsupported Brindlequay export archive"));
  }
  documents.manifest = BQ_TRY(read_document<archive_records::DataExportManifest>(
      archive, archive_records::kManifestEntryName, &archive_records::read_export_manifest));
  const auto& manifest = documents.manifest;
  if (manifest.app != archive_records::kExportAppName ||
      manifest.format_version != archive_records::kExportFormatVersion) {
    return fail(
        Error(error_code::kRestoreArchiveUnsupported, "unsupported Brindlequay export archive"));
  }
  // The export writes one archive entry per file it lists; a longer list
  // names files the archive does not hold. Its text is bounded by the same
  // count before it is read.
  const uint64_t archive_files = static_cast<uint64_t>(
      std::count_if(archive.entries().begin(), archive.entries().end(),
                    [](const ar::ArchiveEntry& e) { return !e.is_directory; }));
  documents.file_map = BQ_TRY(read_document<std::vector<archive_records::DataExportFileMapEntry>>(
      archive, manifest.file_map_path, &archive_records::read_export_file_map,
      std::min(kMaxDocumentBytes, (archive_files + 1) * kMaxFileMapEntryBytes)));
  if (documents.file_map.size() > archive_files) {
    return fail(
        fmt::format("invalid restore archive: its file map lists {} files, the archive "
                    "holds {}",
                    documents.file_map.size(), archive_files));
  }
  return documents;
}

// What the interface names a damaged export or a file that is not one by.
Error damaged_archive(const Error& cause) {
  Error damaged("restore_archive_damaged",
                "restore archive is damaged or incomplete: " + cause.display());
  damaged.cause = std::make_shared<const Error>(cause);
  return damaged;
}

// An archive whose database SQLite cannot read, or finds damaged, is a
// damaged archive, not a failure of the restore.
Status prepare_restored_copy(db::Connection& copy) {
  const auto unreadable = [](const Error& e) {
    const int primary = e.native_code & 0xff;
    return e.code == db::kSqliteErrorCode &&
           (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT);
  };
  if (auto stripped = strip_restored_schema_code(copy); !stripped) {
    if (unreadable(stripped.error())) return fail(damaged_archive(stripped.error()));
    return stripped;
  }
  auto checked = archive_records::check_restored_database(copy, "restore archive");
  if (!checked) return fail(damaged_archive(checked.error()));
  return checked;
}

Result<RestoreOutcome> restore_app_data_archive(db::Connection& conn, const fs::path& data_dir,
                                                const fs::path& archive_path, int64_t now,
                                                const RestoreOptions& options) {
  const auto theme_lock = BQ_TRY(lock_theme_asset_session(data_dir));

  auto opened = ar::open_archive(archive_path, kRestoreArchiveLimits, /*book_mode=*/false);
  if (!opened) {
    if (opened.error().phase == "open") {
      return fail(opened.error().context("cannot open restore archive " + archive_path.string()));
    }
    // Not a ZIP at all, or one cut short: the interface says the file is damaged or is not an
    // export, not that something went wrong.
    return fail(damaged_archive(opened.error().with_code_prefix()));
  }
  const ar::ArchiveIndex& archive = *opened;

  auto documents = BQ_TRY(read_restore_documents(archive));
  const auto& manifest = documents.manifest;
  const auto& file_map = documents.file_map;

  BQ_CHECK(refuse_pending_sync_work(conn));
  const LibraryChangeSnapshot before = BQ_TRY(snapshot_library_tables(conn));

  const ar::ArchiveEntry* database = find_file(archive, manifest.database_path);
  if (database == nullptr) return fail(missing_entry(manifest.database_path));
  // Nothing is written before the archive's declared contents are known to fit.
  BQ_CHECK(check_free_space(archive, *database, data_dir, options));

  const fs::path copy_path = data_dir / "tmp" / fmt::format("brindlequay-restore-{}.db", now);
  RemoveOnExit remove_copy{copy_path};
  BQ_CHECK(extract_database(archive, *database, copy_path));

  RestoreStaging staging = RestoreStaging::create(data_dir, now);
  FileReconciliation files;
  uint64_t restored_books = 0;
  {
    db::Connection copy = BQ_TRY(db::Connection::open(copy_path));
    BQ_CHECK(prepare_restored_copy(copy));
    files = BQ_TRY(reconcile_restore_files(file_map, copy, conn, data_dir, archive, staging));
    BQ_CHECK(archive_records::check_restored_database(copy,
                                                      "restore archive after file reconciliation"));
    auto count = BQ_TRY(copy.prepare("SELECT COUNT(*) FROM books"));
    BQ_CHECK(count.step());
    restored_books = static_cast<uint64_t>(std::max<int64_t>(BQ_TRY(count.integer(0)), 0));
  }

  BQ_CHECK(staging.install(*options.env));
  BQ_CHECK(merge_restored_database(conn, copy_path, now, staging.name()));
  staging.disarm();
  const std::string staging_name = staging.name();
  {
    // Dropping the disarmed record removes the staging directory; the
    // commit record goes after it.
    RestoreStaging done = std::move(staging);
  }
  if (auto forgot = forget_restore_commit(conn, staging_name); !forgot) {
    // Harmless: the next start removes commit records without a directory.
    log::warn("restore commit record stays: {}", forgot.error().chain());
  }

  const LibraryChangeSnapshot after = BQ_TRY(snapshot_library_tables(conn));
  RestoreOutcome outcome;
  outcome.notice = restore_change_notice(before, after);
  outcome.restored_books = restored_books;
  outcome.restored_files = files.restored_files;
  outcome.warning_count = files.warning_count;
  outcome.skipped_books = std::move(files.skipped_books);
  outcome.skipped_book_count = files.skipped_book_count;
  return outcome;
}

}  // namespace bq::services::data_export::restore
