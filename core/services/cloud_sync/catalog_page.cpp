/*
 * Applies a catalog page inside one transaction and deletes the files of removed books only after
 * it succeeded. Both entry points share the same path: unreadable records are set aside, the page
 * is applied together with parked records that read now, the parked records are replayed, and
 * local wins are recorded for republishing. The delta variant also keeps the page's cursor in that
 * transaction, so the position never moves ahead of data that was rolled back.
 */
#include "core/services/cloud_sync/catalog_page.h"

#include <limits>

#include "core/services/books/book_removal.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/apply/deferred_replay.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/apply/scope_pages.h"
#include "core/sync/apply/scope_transaction.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/records/catalog_consolidation.h"
#include "core/utils/string_lists.h"

namespace bq::sync::apply {

namespace {

constexpr std::string_view kCatalog = "catalog";
constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

// The page together with the parked catalog records that read now, reduced
// as a page's versions of one entity are, under a savepoint; their rows go
// once they applied. When that apply fails, the parked records stay set
// aside with its reason and the page applies alone, so that they never
// hold the catalog back.
Result<CatalogPullSummary> apply_with_parked_catalog_records(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<records::CloudBookCatalogEntry>& books,
    const std::vector<records::CloudBookFileCatalogEntry>& files, CatalogPageFlags flags,
    int64_t now) {
  ParkedCatalogEntries parked = BQ_TRY(readable_parked_catalog_records(conn, now));
  if (parked.row_uuids.empty()) {
    return apply_catalog_entries(conn, data_dir, books, files, flags, now);
  }
  // The page's entries are copied, as the originals are needed again if the joint apply fails.
  // Consolidation then picks between versions of one book: a parked record at 50 loses to the
  // page's at 60 but wins over one at 40.
  parked.books.insert(parked.books.end(), books.begin(), books.end());
  parked.files.insert(parked.files.end(), files.begin(), files.end());
  auto savepoint = BQ_TRY(db::Savepoint::begin(conn, "parked_catalog"));
  auto summary = apply_catalog_entries(
      conn, data_dir, records::consolidate_catalog_books(std::move(parked.books), kAll),
      records::consolidate_catalog_book_files(std::move(parked.files), kAll), flags, now);
  if (summary) {
    // Deleted inside the savepoint, so a parked row disappears only together with the successful
    // apply of its record.
    for (const std::string& uuid : parked.row_uuids) BQ_CHECK(delete_deferred_record(conn, uuid));
    BQ_CHECK(savepoint.release());
    return summary;
  }
  // Must come before the failures are recorded, or the rollback would undo those too. It also
  // clears what the joint apply had written before the page is applied alone.
  BQ_CHECK(savepoint.rollback());
  // The joint apply gives one error for the whole set, so each parked row gets the same reason,
  // even where another record caused it.
  for (const std::string& uuid : parked.row_uuids) {
    BQ_CHECK(record_deferred_replay_failure(conn, uuid, summary.error().display(), now));
  }
  return apply_catalog_entries(conn, data_dir, books, files, flags, now);
}

// The records that did not read set aside, the catalog applier (with the
// parked catalog records that read now), then the replay of parked records
// (a book that just arrived may be the parent they waited for).
Result<CatalogPullSummary> apply_catalog_records(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<records::CloudBookCatalogEntry>& books,
    const std::vector<records::CloudBookFileCatalogEntry>& files, CatalogPageFlags flags,
    int64_t now, const std::vector<domain::UnreadableSyncRecord>& unreadable = {}) {
  // A record set aside here waits for a later pass: in the tests one stored at 1000 is still there
  // after its own page and is tried again at 2000.
  BQ_TRY(set_aside_unreadable_records(conn, unreadable, now));
  CatalogPullSummary summary =
      BQ_TRY(apply_with_parked_catalog_records(conn, data_dir, books, files, flags, now));
  const DeferredReplayResult replay = BQ_TRY(retry_deferred_remote_records(conn, now));
  // The replay's changes and its locally newer keys join the page's own, so the caller reports one
  // batch and republishes the local wins of both steps.
  domain::merge_change_batch(summary.changes, new_remote_apply_batch(replay));
  append_sorted_unique(summary.local_wins, replay.local_newer_keys);
  return summary;
}

}  // namespace

// Called after the transaction, because a deleted file cannot be brought back by a rollback. The
// result is dropped: a file that could not be removed does not turn an applied page into a
// failure.
void remove_deleted_book_files(const std::filesystem::path& data_dir,
                               const std::vector<library::books::DeletedBook>& removed) {
  if (removed.empty()) return;
  library::books::BookDeletionOutcome plan;
  plan.deleted_books = removed;
  (void)::bq::books::remove_book_derived_files(data_dir, plan);
}

// Applies entries without a cursor or unreadable records; the two hold flags are passed on to the
// applier unchanged.
Result<CatalogPullSummary> apply_catalog_page(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<records::CloudBookCatalogEntry>& books,
    const std::vector<records::CloudBookFileCatalogEntry>& files, bool hold_first, bool hold_second,
    int64_t now) {
  CatalogPageFlags flags;
  flags.hold_first = hold_first;
  flags.hold_second = hold_second;
  auto summary = run_scope_transaction(conn, [&]() -> Result<CatalogPullSummary> {
    CatalogPullSummary s = BQ_TRY(apply_catalog_records(conn, data_dir, books, files, flags, now));
    BQ_CHECK(local_state::record_remote_republish_intent(conn, kCatalog, s.local_wins, now));
    return s;
  });
  if (summary) remove_deleted_book_files(data_dir, summary->removed_books);
  return summary;
}

Result<CatalogPullSummary> apply_catalog_delta_page(db::Connection& conn,
                                                    const std::filesystem::path& data_dir,
                                                    std::string_view account_key,
                                                    const CatalogPullPage& page, int64_t now) {
  CatalogPageFlags flags;
  flags.whole_scope = page.no_delta_listing;
  flags.annotations_in_log = page.annotations_in_log;
  auto summary = run_scope_transaction(conn, [&]() -> Result<CatalogPullSummary> {
    CatalogPullSummary s = BQ_TRY(
        apply_catalog_records(conn, data_dir, page.books, page.files, flags, now, page.unreadable));
    // Inside the transaction, so a page that rolls back leaves no republish request behind.
    BQ_CHECK(local_state::schedule_remote_republish_intent(conn, account_key, kCatalog,
                                                           s.local_wins, now));
    // With a degraded listing the old cursor stays, so the next pull starts from the same
    // position: a saved "cursor-1" is kept even though the page carries "cursor-2".
    if (!page.no_delta_listing) {
      BQ_CHECK(keep_delta_position(conn, account_key, kCatalog, page.next_cursor, now));
    }
    return s;
  });
  // On failure the books are still in the database, so their files must stay on disk.
  if (summary) remove_deleted_book_files(data_dir, summary->removed_books);
  return summary;
}

}  // namespace bq::sync::apply
