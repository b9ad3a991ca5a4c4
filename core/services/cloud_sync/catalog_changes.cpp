/*
 * Turns one engine pull into a single catalog page and hands it to apply_catalog_delta_page, which
 * commits it in its own transaction. The live files of each book are worked out from the same
 * page, both to count restorable books and to find books with several copies. Registration and
 * logging come after that commit, so a failure in either leaves the applied catalog in place and
 * does not fail the pass.
 */
#include "core/services/cloud_sync/catalog_changes.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "core/services/cloud_sync/catalog_page.h"
#include "core/sync/local_state/maintenance_debt.h"
#include "core/sync/local_state/pull_state.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/records/catalog_consolidation.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"

namespace bq::sync::apply {

namespace {

constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

// The object a file entry names: its file id, else its cloud path, when it
// lies in one of the program's own remote locations.
std::optional<std::string> object_path(const records::CloudBookFileCatalogEntry& file) {
  // A file id that is present decides alone: when it is not accepted, the cloud path is not tried.
  if (file.file_id) return records::accept_remote_object_ref(*file.file_id);
  if (file.cloud_path) return records::accept_remote_object_ref(*file.cloud_path);
  return std::nullopt;
}

}  // namespace

Result<CatalogChangesOutcome> apply_cloud_catalog_changes(
    db::Connection& conn, const std::filesystem::path& data_dir, engine::FileBackedV3Store& engine,
    std::string_view account_key, bool detailed_logging,
    const std::set<std::string>& pending_deletes, int64_t now) {
  const std::string run_id = new_uuid_string();
  auto cursor = BQ_TRY(local_state::load_provider_delta_cursor(conn, account_key, "catalog"));
  auto pulled = BQ_TRY(engine.pull_catalog_entries(std::move(cursor)));
  // Taken before consolidation moves the lists away, so the logged counts are of entries as
  // pulled: two versions of one book count twice.
  const size_t changed_books = pulled.view.books.size();
  const size_t changed_files = pulled.view.files.size();

  CatalogPullPage page;
  page.books = records::consolidate_catalog_books(std::move(pulled.view.books), kAll);
  page.files = records::consolidate_catalog_book_files(std::move(pulled.view.files), kAll);
  page.next_cursor = pulled.fingerprint;
  // A degraded answer is no delta listing: the cursor stays where it was.
  page.no_delta_listing = pulled.partial;

  // Books with a live entry and at least one live file.
  std::map<std::string, std::vector<const records::CloudBookFileCatalogEntry*>> live_files;
  // The map holds pointers into page.files, so that vector must not change until the registration
  // loop below is done.
  for (const auto& f : page.files) {
    if (!f.deleted_at) live_files[f.book_uuid].push_back(&f);
  }
  std::set<std::string> restorable;
  for (const auto& b : page.books) {
    if (!b.deleted_at && live_files.contains(b.book_uuid)) restorable.insert(b.book_uuid);
  }

  CatalogPullSummary summary =
      BQ_TRY(apply_catalog_delta_page(conn, data_dir, account_key, page, now));

  int32_t registration_failures = 0;
  if (!page.no_delta_listing && !engine.load_problem_error()) {
    for (const auto& b : page.books) {
      if (!restorable.contains(b.book_uuid) || pending_deletes.contains(b.book_uuid)) continue;
      // A restorable book has a key in the map, so this lookup inserts nothing.
      const auto& files = live_files[b.book_uuid];
      if (files.size() < 2) continue;
      std::vector<std::string> paths;
      // Every live copy with an accepted path is passed on, not just the surplus ones. With three
      // live files, one of them without an accepted path, two paths are registered.
      for (const auto* f : files) {
        if (auto path = object_path(*f)) paths.push_back(std::move(*path));
      }
      if (paths.empty()) continue;
      // Counted once per book, however many paths it has; the loop goes on to the next book.
      if (!local_state::record_maintenance_debt(conn, paths, now)) ++registration_failures;
    }
  }

  if (registration_failures > 0 || (detailed_logging && changed_books + changed_files > 0)) {
    nlohmann::ordered_json details;
    details["changed_book_count"] = changed_books;
    details["changed_file_count"] = changed_files;
    details["download_book_count"] = summary.download_book_count;
    details["restorable_book_count"] = restorable.size();
    details["cleanup_registration_failure_count"] = registration_failures;
    local_state::CloudSyncLogEntry entry;
    entry.run_id = run_id;
    entry.stage = "cloud_catalog_applied";
    entry.level = registration_failures > 0 ? "warn" : "info";
    entry.message = "Applied cloud catalog changes.";
    entry.details_json = details.dump(2);
    // Read from the clock when the line is written, so it can be later than the `now` the page was
    // applied with.
    entry.created_at = static_cast<int64_t>(unix_now_secs());
    (void)local_state::append_cloud_sync_log(conn, std::move(entry));
  }

  CatalogChangesOutcome out;
  out.book_uuids = summary.removed_book_uuids;
  out.notes = std::move(summary.changed_notes);
  out.ask_book_threads = std::move(summary.changed_threads);
  out.changes = std::move(summary.changes);
  return out;
}

}  // namespace bq::sync::apply
