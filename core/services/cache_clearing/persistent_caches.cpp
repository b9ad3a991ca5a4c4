/*
 * Removes on-disk caches category by category and reports for each what went and what went wrong.
 * The entry point first refuses if synchronisation work is pending beside a cloud cache, then runs
 * one helper after another; each returns its own category, with errors held as text so that the
 * next helper still runs. Totals are summed from those categories at the end, and a second
 * function turns the report into JSON. The history helper differs from the rest: it deletes
 * database rows and then compacts the file, so it needs a connection with no open transaction.
 */
#include "core/services/cache_clearing/persistent_caches.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/services/covers/thumbnail_maintenance.h"
#include "core/services/online_library/covers.h"
#include "core/services/reader_resource/runtime_leases.h"
#include "core/sync/local_state/book_files/cloud_cache_dirs.h"
#include "core/sync/local_state/bookkeeping_reset.h"
#include "core/sync/local_state/intent_claims.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/path_usage.h"

namespace bq::cache_clearing {

namespace fs = std::filesystem;

namespace {

// Free pages below this total do not justify a rewrite of the whole database. With 4096-byte pages
// the limit is 2048 free pages: 2047 skip the compaction, 2048 go on to the disk space check.
constexpr uint64_t kCompactionMinFreeBytes = 8ull * 1024 * 1024;
constexpr uint64_t kCompactionHeadroom = 64ull * 1024 * 1024;
// In seconds, like the completion times it is compared with: one day.
constexpr int64_t kRunResultAge = 86400;
constexpr int64_t kPruneBatch = 512;
// Looked at only between batches, so a batch that has begun may run past it.
constexpr auto kPruneBudget = std::chrono::seconds(5);

CacheClearCategory category(std::string kind) {
  CacheClearCategory c;
  c.kind = std::move(kind);
  return c;
}

void add_usage(CacheClearCategory& c, const covers::DirectoryUsage& usage) {
  c.removed_files += usage.files;
  c.removed_dirs += usage.directories;
  c.removed_bytes += usage.bytes;
}

// Measures and removes base/name whole; a missing directory counts zero.
CacheClearCategory clear_cache_directory(const fs::path& dir, std::string kind) {
  CacheClearCategory c = category(std::move(kind));
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone is still found here and
  // removed below.
  if (::lstat(dir.c_str(), &st) != 0) return c;
  // The usage has to be taken first, since nothing is left to measure after the removal. It enters
  // the category only once remove_all has succeeded, so a removal that breaks off halfway reports
  // its error with zero counts.
  auto usage = measure_path_usage(dir);
  if (!usage) {
    c.error = usage.error().chain();
    return c;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) {
    c.error = Error::from_error_code(ec).context("cannot remove " + display_path(dir)).chain();
    return c;
  }
  c.removed_files = usage->files;
  c.removed_dirs = usage->directories;
  c.removed_bytes = usage->bytes;
  return c;
}

// The cloud cache is first moved aside in one rename, so that nothing sees
// it half removed; what a failed removal leaves goes back under its name.
// "cloud-sync" moves with it but is no cache (it holds the staging area of
// a running pass): the guard puts it back unchanged.
CacheClearCategory clear_cloud_cache(const fs::path& data_dir) {
  constexpr std::string_view kKind = "cloud_file_cache";
  auto staged = sync::local_state::cloud_cache_dirs(data_dir);
  if (!staged) {
    CacheClearCategory c = category(std::string(kKind));
    c.error = staged.error().chain();
    return c;
  }
  // Each move pairs the usual path with the place the directory lies in now, so the removal must
  // work on the second. The returned category is built before `staged` goes out of scope, which
  // means the guard acts only after the removal has ended.
  for (const auto& [home, staging] : staged->moves) {
    if (home.filename() == "cloud-cache") return clear_cache_directory(staging, std::string(kKind));
  }
  return category(std::string(kKind));
}

CacheClearCategory clear_kindle_history(const fs::path& data_dir) {
  CacheClearCategory c = category("kindle_import_history");
  const fs::path dir = data_dir / "kindle" / "clippings" / "raw";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return c;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    c.error = Error::from_error_code(ec).context("cannot read " + display_path(dir)).chain();
    return c;
  }
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Matching is case-sensitive and the part between prefix and extension may be empty:
    // "MyClippings-.txt" is taken, "MyClippings-2024.JSON" is left.
    const bool wanted = name.size() > 11 && name.starts_with("MyClippings-") &&
                        (name.ends_with(".txt") || name.ends_with(".json"));
    // is_regular_file follows links, so a link to a file would pass it; the separate is_symlink
    // test keeps such links in place.
    if (!wanted || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const uint64_t size = entry.file_size(ec);
    // A failure ends the loop, but the category keeps the counts of the files already removed.
    if (!fs::remove(entry.path(), ec) || ec) {
      c.error =
          Error::from_error_code(ec).context("cannot remove " + display_path(entry.path())).chain();
      return c;
    }
    ++c.removed_files;
    c.removed_bytes += size;
  }
  return c;
}

// Zero for a file that cannot be examined lets the database size be summed even when there is no
// "-wal" file beside it.
uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Result<int64_t> pragma_integer(db::Connection& conn, std::string_view sql) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  if (!BQ_TRY(stmt.step())) return 0;
  return stmt.integer(0);
}

// The error text of the category, or none when it ends cleanly.
Result<std::optional<std::string>> prune_sync_history(db::Connection& conn, uint64_t& shrunk) {
  // SQLite refuses VACUUM inside a transaction, so this is settled before any row is deleted.
  if (conn.in_transaction())
    return std::optional<std::string>("cache maintenance requires an idle transaction");
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // SQLite gives an empty file name for an in-memory or temporary database. The sizes then count
  // as zero and the compaction is skipped, while the rows are still pruned.
  std::string db_path;
  {
    auto stmt = BQ_TRY(conn.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'"));
    if (BQ_TRY(stmt.step())) db_path = BQ_TRY(stmt.text(0));
  }
  // Committed pages may still sit in the write-ahead log, so the main file alone would not show
  // the real size.
  const auto size_now = [&] {
    return db_path.empty() ? 0 : file_size_or_zero(db_path) + file_size_or_zero(db_path + "-wal");
  };
  const uint64_t before = size_now();
  // A steady clock keeps the time budget unaffected when the system time is changed; `now` above
  // needs the system clock because it is compared with stored times.
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> accounts;
  {
    // The account list is read to its end and the statement closed before the deletions below
    // change the same history.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT DISTINCT account_key FROM cloud_sync_intents WHERE status IN ('completed', "
        "'superseded')"));
    while (BQ_TRY(stmt.step())) accounts.push_back(BQ_TRY(stmt.text(0)));
  }
  {
    // A result goes when it is over a day old and no live lease names its run. With now = 200000
    // the cutoff is 113600: a result completed at 113599 goes, one at 113600 stays. A lease is
    // live while its heartbeat plus its stale_after lies beyond now.
    auto stmt = BQ_TRY(conn.prepare(
        "DELETE FROM cloud_sync_run_results WHERE completed_at < ?1 AND NOT EXISTS (SELECT 1 FROM "
        "cloud_sync_run_leases l WHERE l.account_key = cloud_sync_run_results.account_key AND "
        "l.run_id = cloud_sync_run_results.run_id AND l.heartbeat_at + l.stale_after > ?2)"));
    stmt.bind(1, now - kRunResultAge).bind(2, now);
    BQ_CHECK(stmt.run());
  }
  for (const auto& account : accounts) {
    // Works in batches until one reports nothing more pruned. The budget is checked after a batch,
    // so even a slow call makes some progress and a retry continues from there. Running out of
    // time returns a message, which the caller stores as the category's error, and skips the
    // compaction.
    while (BQ_TRY(sync::local_state::prune_cloud_sync_intent_history(conn, account, now,
                                                                     kPruneBatch)) > 0) {
      if (std::chrono::steady_clock::now() - started >= kPruneBudget) {
        return std::optional<std::string>(
            "cache history cleanup made progress; retry to finish the remaining backlog");
      }
    }
  }
  const int64_t free_pages = BQ_TRY(pragma_integer(conn, "PRAGMA main.freelist_count"));
  const int64_t page_size = BQ_TRY(pragma_integer(conn, "PRAGMA main.page_size"));
  if (db_path.empty() || static_cast<uint64_t>(free_pages) * static_cast<uint64_t>(page_size) <
                             kCompactionMinFreeBytes) {
    return std::optional<std::string>();
  }
  const int64_t page_count = BQ_TRY(pragma_integer(conn, "PRAGMA main.page_count"));
  // VACUUM can need up to twice the database size in free space, for the temporary copy and the
  // journal or log. A database of 25600 pages of 4096 bytes is 100 MiB, so 264 MiB are asked for.
  // The 128-bit product cannot wrap, and the result is capped to fit 64 bits.
  const unsigned __int128 wanted =
      static_cast<unsigned __int128>(page_count) * page_size * 2 + kCompactionHeadroom;
  const uint64_t needed = wanted > std::numeric_limits<uint64_t>::max()
                              ? std::numeric_limits<uint64_t>::max()
                              : static_cast<uint64_t>(wanted);
  struct statvfs vfs {};
  if (::statvfs(db_path.c_str(), &vfs) != 0) return fail(Error::from_errno(errno));
  // f_bavail counts in units of f_frsize; f_bsize stands in where the system leaves that at zero.
  const uint64_t available =
      static_cast<uint64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize) * vfs.f_bavail;
  if (available < needed) {
    return std::optional<std::string>(
        "not enough free disk space to safely compact the database; history pages remain "
        "reusable");
  }
  BQ_CHECK(conn.exec("VACUUM main"));
  // In WAL mode the compacted pages reach the main file, and the log shrinks, only with a
  // checkpoint. The first result column is nonzero when the checkpoint was blocked; the sizes are
  // then not compared and `shrunk` stays 0.
  auto checkpoint = BQ_TRY(conn.prepare("PRAGMA main.wal_checkpoint(TRUNCATE)"));
  if (BQ_TRY(checkpoint.step()) && BQ_TRY(checkpoint.integer(0)) != 0) {
    return std::optional<std::string>(
        "database compacted; an active reader deferred WAL reclamation, retry when idle");
  }
  const uint64_t after = size_now();
  // Other writers may have made the files grow meanwhile, so the unsigned difference is held at
  // zero.
  shrunk = before > after ? before - after : 0;
  return std::optional<std::string>();
}

// Folds three outcomes into one category: a failed call, a message about unfinished work, and
// success. Only success reports bytes, and these are the shrinkage of the database files; deleted
// rows are not counted anywhere.
CacheClearCategory clear_sync_history(db::Connection& conn) {
  CacheClearCategory c = category("sync_terminal_history");
  uint64_t shrunk = 0;
  auto outcome = prune_sync_history(conn, shrunk);
  if (!outcome) {
    c.error = outcome.error().chain();
  } else if (*outcome) {
    c.error = **outcome;
  } else {
    c.removed_bytes = shrunk;
  }
  return c;
}

CacheClearCategory clear_thumbnails(const fs::path& cache_dir) {
  CacheClearCategory c = category("book_cover_thumbnails");
  std::vector<std::string> errors;
  // Both steps run even if the first fails, so one category can carry the usage of one step and
  // the error of the other.
  for (const auto& step :
       {covers::clear_cover_thumbnail_cache, covers::remove_legacy_cover_thumbnails}) {
    auto usage = step(cache_dir);
    if (usage) {
      add_usage(c, *usage);
    } else {
      errors.push_back(usage.error().chain());
    }
  }
  if (!errors.empty()) {
    std::string joined = errors[0];
    for (size_t i = 1; i < errors.size(); ++i) joined += "; " + errors[i];
    c.error = joined;
  }
  return c;
}

Result<PathUsage> measure_reader_resource_caches(const fs::path& cache_dir) {
  PathUsage sum;
  for (const char* name : {"reader-resource-v1", "reader-resource-v2"}) {
    const auto usage = BQ_TRY(measure_path_usage(cache_dir / name));
    sum.files += usage.files;
    sum.directories += usage.directories;
    sum.bytes += usage.bytes;
  }
  return sum;
}

CacheClearCategory clear_reader_resources(const fs::path& cache_dir) {
  CacheClearCategory c = category("reader_resource_cache");
  // The amounts come from measuring before and after the clearing, so whatever it leaves in place
  // is not counted as removed: 10 files before and 3 after give 7. If the directories grew
  // meanwhile, the difference is 0.
  const auto before = measure_reader_resource_caches(cache_dir);
  if (!before) {
    c.error = before.error().chain();
    return c;
  }
  if (auto cleared = reader_resource::clear_reader_runtime_cache(cache_dir); !cleared) {
    c.error = cleared.error().chain();
    return c;
  }
  const auto after = measure_reader_resource_caches(cache_dir);
  if (!after) {
    c.error = after.error().chain();
    return c;
  }
  const auto minus = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
  c.removed_files = minus(before->files, after->files);
  c.removed_dirs = minus(before->directories, after->directories);
  c.removed_bytes = minus(before->bytes, after->bytes);
  return c;
}

}  // namespace

Result<CacheClearReport> clear_persistent_caches(db::Connection& conn, const fs::path& data_dir,
                                                 const std::optional<fs::path>& cache_dir) {
  std::error_code ec;
  // This check must stay ahead of every removal, because a refusal promises that nothing has been
  // touched.
  if (fs::exists(data_dir / "cloud-cache", ec)) {
    const int64_t pending = BQ_TRY(sync::local_state::get_cloud_sync_backlog_total(conn));
    if (pending > 0) {
      return fail(Error(error_code::kCloudSyncHasPendingWork,
                        "cloud_sync_has_pending_work:" + std::to_string(pending))
                      .with_field("count", std::to_string(pending)));
    }
  }
  CacheClearReport report;
  // The order of these calls is the order of the categories in the report and in the JSON reply.
  report.categories.push_back(data_export::cleanup_data_export_staging(data_dir));
  report.categories.push_back(clear_kindle_history(data_dir));
  report.categories.push_back(clear_cache_directory(data_dir / "reader-cache", "text_epub_cache"));
  report.categories.push_back(clear_cloud_cache(data_dir));
  report.categories.push_back(clear_sync_history(conn));
  if (cache_dir) {
    report.categories.push_back(clear_thumbnails(*cache_dir));
    report.categories.push_back(clear_reader_resources(*cache_dir));
    const fs::path covers = *cache_dir / online_library::kCoverCacheDirName;
    // The removal is handed over as a callback, so it runs under the control of the cover module,
    // and the category is added from inside it.
    online_library::clear_cover_cache(covers, [&] {
      report.categories.push_back(clear_cache_directory(covers, "online_library_covers"));
    });
  }
  bool any_ok = false;
  std::string failures;
  // Failed categories still add their counts, since some removed files before they stopped. A
  // single category without an error makes the whole call succeed.
  for (const auto& c : report.categories) {
    report.removed_files += c.removed_files;
    report.removed_dirs += c.removed_dirs;
    report.removed_bytes += c.removed_bytes;
    if (!c.error) {
      any_ok = true;
      continue;
    }
    if (!failures.empty()) failures += "; ";
    failures += c.kind + ": " + *c.error;
  }
  if (!any_ok) return fail("failed to clear persistent caches: " + failures);
  return report;
}

nlohmann::ordered_json cache_clear_report_json(const CacheClearReport& report) {
  nlohmann::ordered_json out;
  out["removed_files"] = report.removed_files;
  out["removed_dirs"] = report.removed_dirs;
  out["removed_bytes"] = report.removed_bytes;
  out["categories"] = nlohmann::ordered_json::array();
  for (const auto& c : report.categories) {
    nlohmann::ordered_json item;
    item["kind"] = c.kind;
    item["removed_files"] = c.removed_files;
    item["removed_dirs"] = c.removed_dirs;
    item["removed_bytes"] = c.removed_bytes;
    // A default-constructed JSON value is null, so the key is present in every item.
    item["error"] = c.error ? nlohmann::ordered_json(*c.error) : nlohmann::ordered_json();
    out["categories"].push_back(std::move(item));
  }
  return out;
}

}  // namespace bq::cache_clearing
