/*
 * Fetches the catalog changes since the stored cursor, reduces them to one page and has the host
 * apply that page before anything else acts on it. The page carries the next cursor along with the
 * entries, so both reach the host in the same call. Clean-up of duplicate copies comes after the
 * apply and cannot fail the pass: its failures are only counted and turn the log line into a
 * warning. A failure to load the cursor, to pull or to apply ends the pass at once, with no debt
 * registered and nothing logged.
 */
#include "core/services/cloud_sync/scan/catalog_phase.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/sync/records/catalog_consolidation.h"

namespace bq::cloud_sync {

namespace {

// Given to both consolidation calls as a bound that no number of entries reaches.
constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

// The object a file entry names, when it lies in one of the program's own
// remote locations.
std::optional<std::string> object_path(const sync::records::CloudBookFileCatalogEntry& file) {
  // The file id decides alone when it is set: if it is not accepted, the result is empty and
  // cloud_path is not tried.
  if (file.file_id) return sync::records::accept_remote_object_ref(*file.file_id);
  if (file.cloud_path) return sync::records::accept_remote_object_ref(*file.cloud_path);
  return std::nullopt;
}

// The highlights and bookmarks of the page's deleted books as the log holds
// them, live or removed. None when the page deletes no book, or the log's
// records of them do not read: the deletion is then decided by the
// annotations' times alone.
std::map<std::string, bool> annotations_in_log(
    sync::engine::FileBackedV3Store& engine,
    const std::vector<sync::records::CloudBookCatalogEntry>& books) {
  std::set<std::string> deleted;
  for (const auto& b : books) {
    if (b.deleted_at) deleted.insert(b.book_uuid);
  }
  std::map<std::string, bool> held;
  if (deleted.empty()) return held;
  // A failed read is dropped rather than returned, so the pull goes on with an empty map.
  auto structured = engine.load_structured_entries(std::nullopt);
  if (!structured) return held;
  const auto collect = [&](const auto& entries) {
    for (const auto& e : entries) {
      // True stands for a live annotation and false for a removed one; a uuid that is absent from
      // the map was not found in the log.
      if (deleted.contains(e.book_uuid)) held[e.uuid] = !e.deleted_at;
    }
  };
  collect(structured->highlights);
  collect(structured->bookmarks);
  return held;
}

}  // namespace

Result<CatalogApplyOutcome> apply_cloud_catalog_changes(
    CloudSyncHost& host, sync::engine::FileBackedV3Store& engine, std::string_view account_key,
    bool detailed_logging, const std::set<std::string>& pending_deletes) {
  const std::string log_run_id = host.new_uuid();
  auto cursor = BQ_TRY(host.load_delta_cursor(account_key, "catalog"));
  auto pulled = BQ_TRY(engine.pull_catalog_entries(std::move(cursor)));
  // Counted before the lists are moved out below, so the log reports what was pulled, not what
  // consolidation left.
  const size_t changed_books = pulled.view.books.size();
  const size_t changed_files = pulled.view.files.size();

  sync::apply::CatalogPullPage page;
  page.books = sync::records::consolidate_catalog_books(std::move(pulled.view.books), kAll);
  page.files = sync::records::consolidate_catalog_book_files(std::move(pulled.view.files), kAll);
  page.unreadable = std::move(pulled.view.unreadable);
  page.next_cursor = pulled.fingerprint;
  // A degraded answer is no delta listing: the cursor stays where it was.
  page.no_delta_listing = pulled.partial;
  page.annotations_in_log = annotations_in_log(engine, page.books);

  // The pointers lead into page.files, so that vector must not be changed or moved from until the
  // clean-up loop below is done.
  std::map<std::string, std::vector<const sync::records::CloudBookFileCatalogEntry*>> live_files;
  for (const auto& f : page.files) {
    if (!f.deleted_at) live_files[f.book_uuid].push_back(&f);
  }
  std::set<std::string> restorable;
  for (const auto& b : page.books) {
    if (!b.deleted_at && live_files.contains(b.book_uuid)) restorable.insert(b.book_uuid);
  }

  const int64_t now = host.now_unix_seconds();
  auto summary = BQ_TRY(host.apply_catalog_pull_page(account_key, page, now));

  int64_t registration_failures = 0;
  if (!page.no_delta_listing && !engine.load_problem_error()) {
    for (const auto& b : page.books) {
      if (!restorable.contains(b.book_uuid) || pending_deletes.contains(b.book_uuid)) continue;
      const auto& files = live_files[b.book_uuid];
      // Two live entries are enough. The paths then name every accepted copy, not just the surplus
      // ones: three live entries give up to three paths.
      if (files.size() < 2) continue;
      std::vector<std::string> paths;
      for (const auto* f : files) {
        if (auto path = object_path(*f)) paths.push_back(std::move(*path));
      }
      if (paths.empty()) continue;
      // The page is already applied here, so a failure is counted for this book and the loop goes
      // on.
      if (!host.add_maintenance_debt(paths)) ++registration_failures;
    }
  }

  // A failed registration is logged even without detailed logging; a pull that brought nothing is
  // otherwise silent.
  if (registration_failures > 0 || (detailed_logging && changed_books + changed_files > 0)) {
    nlohmann::ordered_json details;
    details["changed_book_count"] = changed_books;
    details["changed_file_count"] = changed_files;
    details["download_book_count"] = summary.download_book_count;
    details["restorable_book_count"] = restorable.size();
    details["cleanup_registration_failure_count"] = registration_failures;
    sync::local_state::CloudSyncLogEntry entry;
    entry.run_id = log_run_id;
    entry.stage = "cloud_catalog_applied";
    entry.level = registration_failures > 0 ? "warn" : "info";
    entry.message = "Applied cloud catalog changes.";
    entry.details_json = details.dump();
    entry.created_at = host.now_unix_seconds();
    (void)host.append_sync_log(entry);
  }

  CatalogApplyOutcome out;
  out.book_uuids = std::move(summary.removed_book_uuids);
  out.notes = std::move(summary.changed_notes);
  out.ask_book_threads = std::move(summary.changed_threads);
  out.changes = std::move(summary.changes);
  return out;
}

}  // namespace bq::cloud_sync
