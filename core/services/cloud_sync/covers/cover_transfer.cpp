#include "core/services/cloud_sync/covers/cover_transfer.h"

#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/covers/cover_scheduling.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/intents.h"

namespace bq::cloud_sync {

namespace {

namespace ls = sync::local_state;

// Covers are read a few at a time, and the step goes on with the next few
// while the run's time for covers lasts; what is left is due in the next
// cover run.
constexpr int64_t kCoverBatch = 4;
constexpr std::chrono::seconds kCoverTimeBudget{10};

// The next due covers, leaving out those this run has tried already (a
// cover whose apply had nothing to change may stay due).
Result<std::vector<std::string>> due_books(db::Connection& conn, std::string_view account_key,
                                           int64_t now, const std::set<std::string>& tried) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT r.book_uuid FROM cloud_book_cover_receipts r JOIN book_cover_selections s ON "
      "s.book_uuid=r.book_uuid JOIN books b ON b.uuid=r.book_uuid WHERE r.book_uuid NOT IN "
      "(SELECT book_uuid FROM excluded_book_ids) AND r.account_key=?1 AND r.pending=1 AND "
      "r.next_attempt_at<=?2 ORDER BY r.next_attempt_at,r.book_uuid LIMIT ?3"));
  stmt.bind_all(account_key, now, kCoverBatch + static_cast<int64_t>(tried.size()));
  std::vector<std::string> books;
  while (BQ_TRY(stmt.step())) {
    std::string book = BQ_TRY(stmt.text(0));
    if (!tried.contains(book)) books.push_back(std::move(book));
    if (static_cast<int64_t>(books.size()) == kCoverBatch) break;
  }
  return books;
}

// Records a failed attempt unless the account or the book's choice moved on
// meanwhile (the new choice then gets its own attempt).
Status record_failure(db::Connection& conn, std::string_view account_key,
                      std::string_view book_uuid, const std::optional<ls::CoverSelection>& before,
                      bool invalid_image, int64_t now) {
  const auto current_key = BQ_TRY(ls::configured_sync_account_key(conn));
  if (!current_key || *current_key != account_key) return {};
  const auto after = BQ_TRY(ls::read_cover_selection(conn, book_uuid));
  if (after != before) return {};
  BQ_CHECK(ls::run_bound(
      conn,
      "INSERT INTO cloud_book_cover_receipts(account_key,book_uuid,next_attempt_at,attempt_count,"
      "last_error) SELECT ?1,uuid,?3+5,1,'cover_transfer_failed' FROM books WHERE uuid=?2 ON "
      "CONFLICT(account_key,book_uuid) DO UPDATE SET next_attempt_at=?3+MIN(60,5*(1 << "
      "MIN(attempt_count,4))), attempt_count=attempt_count+1,last_error='cover_transfer_failed'",
      account_key, book_uuid, now));
  if (!invalid_image) return {};
  // A picture no device can decode (an SVG that cannot be drawn, bytes of
  // no image) is never sent: the other devices show the book without a
  // picture, as this library does. The receipt waits no more, so that the
  // cover step is done and no pass is left waiting for it; a new cover
  // chosen for the book is sent as any other (save_book_cover_selection
  // puts it back in the queue).
  return ls::run_bound(conn,
                       "UPDATE cloud_book_cover_receipts SET next_attempt_at=?3,"
                       "last_error='cover_invalid_image',pending=0 WHERE account_key=?1 AND "
                       "book_uuid=?2",
                       account_key, book_uuid, std::numeric_limits<int64_t>::max());
}

}  // namespace

Result<domain::CoreDomainChangeBatch> transfer_pending_covers(const CoverApplyContext& context,
                                                              ContentObjectStore& store,
                                                              std::string_view account_key,
                                                              int64_t now) {
  const auto start = std::chrono::steady_clock::now();
  std::set<std::string> tried;
  domain::CoreDomainChangeBatch changes;
  for (bool first = true;; first = false) {
    const auto books = BQ_TRY(with_app_database(
        context.database, [&](db::Connection& conn) -> Result<std::vector<std::string>> {
          const auto current_key = BQ_TRY(ls::configured_sync_account_key(conn));
          if (!current_key || *current_key != account_key) {
            return fail(std::string(kCoverAccountChanged));
          }
          if (first) {
            const bool observed =
                BQ_TRY(db::query_optional(conn,
                                          "SELECT EXISTS(SELECT 1 FROM brindlequay_data_migrations "
                                          "WHERE migration_key=?1)",
                                          &db::Statement::boolean,
                                          "cover-observed:" + std::string(account_key)))
                    .value_or(false);
            if (observed) BQ_CHECK(ls::bootstrap_cover_receipts(conn, now));
          }
          return due_books(conn, account_key, now, tried);
        }));
    if (books.empty()) break;
    for (const std::string& book : books) {
      tried.insert(book);
      const auto before = BQ_TRY(with_app_database(context.database, [&](db::Connection& conn) {
        return ls::read_cover_selection(conn, book);
      }));
      auto applied = apply_remote_cover(context, store, account_key, book, now);
      if (applied) {
        if (*applied) changes.library_book_uuids.push_back(book);
        continue;
      }
      const bool invalid_image = is_invalid_cover_image(applied.error());
      BQ_CHECK(with_app_database(context.database, [&](db::Connection& conn) {
        return record_failure(conn, account_key, book, before, invalid_image, now);
      }));
    }
    if (std::chrono::steady_clock::now() - start >= kCoverTimeBudget) break;
  }
  return changes;
}

}  // namespace bq::cloud_sync
