#include "core/library/reading/reading_home.h"

#include <random>

#include "core/db/rows/books/book_rows.h"
#include "core/library/books/library_readers.h"
#include "core/library/reading/book_reading_state.h"
#include "core/utils/text.h"

namespace bq::library::reading {

namespace {

Result<std::vector<db::LibraryBook>> collect_books(db::Statement& stmt) {
  std::vector<db::LibraryBook> books;
  while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(db::book_from_row(stmt, 0)));
  return books;
}

}  // namespace

Result<bool> read_hide_finished_books(db::Connection& conn) {
  return books::read_bool_setting(conn, kHideFinishedBooksKey);
}

Result<std::vector<db::LibraryBook>> list_recently_read_books(db::Connection& conn, int64_t limit) {
  const bool hide_finished = BQ_TRY(read_hide_finished_books(conn));
  const int64_t clamped = std::clamp<int64_t>(limit, 1, 50);
  auto stmt = BQ_TRY(conn.prepare(
      std::string(db::kBookQuery) +
      " INNER JOIN book_stats rs ON rs.book_uuid = b.uuid WHERE s.last_read_at IS NOT NULL AND "
      "(?2 = 0 OR s.finished_at IS NULL) AND NOT EXISTS (SELECT 1 FROM reading_home_suppressions "
      "h WHERE h.book_uuid = b.uuid) ORDER BY s.last_read_at DESC, b.uuid DESC LIMIT ?1"));
  stmt.bind_all(clamped, hide_finished);
  return collect_books(stmt);
}

Result<std::optional<db::LibraryBook>> pick_random_unfinished_book(db::Connection& conn) {
  const bool hide_finished = BQ_TRY(read_hide_finished_books(conn));
  // Ordering the whole library by RANDOM() reads every book: a third of a
  // second at 100,000 books. Drawing row ids at random and keeping the first
  // that names an unfinished book picks each unfinished book with the same
  // chance, in a few index lookups while the ids are dense. When the draws
  // find none (sparse ids, or few or no unfinished books) the full query
  // decides, which also returns a finished book when every book is finished.
  constexpr int kDraws = 32;
  const auto highest = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT COALESCE(max(rowid), 0) FROM books", &db::Statement::integer));
  if (const int64_t top = highest.value_or(0); top > 0) {
    std::mt19937_64 draw{std::random_device{}()};
    std::uniform_int_distribution<int64_t> pick(1, top);
    static const std::string by_rowid =
        std::string(db::kBookQuery) + " WHERE b.rowid = ?1 AND s.finished_at IS NULL";
    auto stmt = BQ_TRY(conn.prepare_cached(by_rowid));
    for (int i = 0; i < kDraws; ++i) {
      stmt.bind(1, pick(draw));
      auto books = BQ_TRY(collect_books(stmt));
      if (!books.empty()) return std::optional<db::LibraryBook>(std::move(books.front()));
      BQ_CHECK(stmt.reset());
    }
  }
  auto stmt = BQ_TRY(conn.prepare(std::string(db::kBookQuery) +
                                  " WHERE (?1 = 0 OR s.finished_at IS NULL) ORDER BY CASE WHEN "
                                  "s.finished_at IS NULL THEN 0 ELSE 1 END, RANDOM() LIMIT 1"));
  stmt.bind(1, hide_finished);
  auto books = BQ_TRY(collect_books(stmt));
  if (books.empty()) return std::optional<db::LibraryBook>();
  return std::optional<db::LibraryBook>(std::move(books.front()));
}

Result<domain::CoreDomainChangeBatch> hide_book_from_recent_reading(db::Connection& conn,
                                                                    std::string_view book_uuid,
                                                                    int64_t now) {
  const std::string_view trimmed = trim_unicode_whitespace(book_uuid);
  if (trimmed.empty()) return fail(std::string(kBookUuidCannotBeEmpty));
  BQ_CHECK(require_book(conn, trimmed));
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT OR IGNORE INTO reading_home_suppressions (book_uuid, hidden_at) VALUES (?1, ?2)"));
  stmt.bind_all(trimmed, now);
  BQ_CHECK(stmt.run());
  auto batch = domain::new_change_batch();
  batch.reading_home_changed = conn.changes() > 0;
  return batch;
}

}  // namespace bq::library::reading
