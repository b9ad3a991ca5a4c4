#include "core/services/cloud_sync/catalog_page.h"

#include "core/services/books/book_removal.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/apply/scope_pages.h"
#include "core/sync/apply/scope_transaction.h"
#include "core/sync/local_state/intent_scheduling.h"

namespace bq::sync::apply {

namespace {

constexpr std::string_view kCatalog = "catalog";

// The records that did not read set aside, the catalog applier, then the
// replay of parked records (a book that just arrived may be the parent they
// waited for).
Result<CatalogPullSummary> apply_catalog_records(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<records::CloudBookCatalogEntry>& books,
    const std::vector<records::CloudBookFileCatalogEntry>& files, CatalogPageFlags flags,
    int64_t now, const std::vector<domain::UnreadableSyncRecord>& unreadable = {}) {
  BQ_TRY(set_aside_unreadable_records(conn, unreadable, now));
  CatalogPullSummary summary =
      BQ_TRY(apply_catalog_entries(conn, data_dir, books, files, flags, now));
  const DeferredReplayResult replay = BQ_TRY(retry_deferred_remote_records(conn, now));
  domain::merge_change_batch(summary.changes, new_remote_apply_batch(replay));
  merge_local_wins(summary.local_wins, replay.local_newer_keys);
  return summary;
}

}  // namespace

void remove_deleted_book_files(const std::filesystem::path& data_dir,
                               const std::vector<library::books::DeletedBook>& removed) {
  if (removed.empty()) return;
  library::books::BookDeletionOutcome plan;
  plan.deleted_books = removed;
  (void)::bq::books::remove_book_derived_files(data_dir, plan);
}

Result<CatalogPullSummary> apply_catalog_page(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<records::CloudBookCatalogEntry>& books,
    const std::vector<records::CloudBookFileCatalogEntry>& files, bool hold_first, bool hold_second,
    int64_t now) {
  auto summary = run_scope_transaction(conn, [&]() -> Result<CatalogPullSummary> {
    CatalogPullSummary s = BQ_TRY(apply_catalog_records(
        conn, data_dir, books, files, CatalogPageFlags{hold_first, hold_second, false}, now));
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
  auto summary = run_scope_transaction(conn, [&]() -> Result<CatalogPullSummary> {
    CatalogPullSummary s = BQ_TRY(apply_catalog_records(
        conn, data_dir, page.books, page.files,
        CatalogPageFlags{false, false, page.no_delta_listing}, now, page.unreadable));
    BQ_CHECK(local_state::schedule_remote_republish_intent(conn, account_key, kCatalog,
                                                           s.local_wins, now));
    if (!page.no_delta_listing) {
      BQ_CHECK(keep_delta_position(conn, account_key, kCatalog, page.next_cursor, now));
    }
    return s;
  });
  if (summary) remove_deleted_book_files(data_dir, summary->removed_books);
  return summary;
}

}  // namespace bq::sync::apply
