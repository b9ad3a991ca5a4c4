/*
 * Answers each question about reading activity with SQL aggregates and writes nothing. The
 * overview runs the same period query for today, week, month and year, then takes the all-time
 * figures from the per-book totals and the active days and streak from the daily rows. Because
 * daily rows and per-book totals are separate tables read by separate statements, the figures
 * agree only as far as the tables do, and only while nothing changes them between the queries.
 */
#include "core/library/reading/reading_stats.h"

#include "core/db/rows/books/book_rows.h"
#include "core/library/reading/book_reading_state.h"
#include "core/utils/error_codes.h"

namespace bq::library::reading {

namespace {

// The outer parentheses matter: the streak query puts this after "local_date = ?1 AND", and
// without them the OR parts would match rows of other dates.
constexpr std::string_view kActiveDaily =
    "(read_seconds > 0 OR estimated_chars > 0 OR session_count > 0)";

// Reads the first column without checking that a row came back, so `sql` must be a query that
// gives one row, such as a plain COUNT or a COALESCE around SUM.
Result<int64_t> count(db::Connection& conn, std::string_view sql) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  BQ_TRY(stmt.step());
  return stmt.integer(0);
}

}  // namespace

Result<ReadingPeriodTotals> reading_period_totals(db::Connection& conn, std::string_view first_date,
                                                  std::string_view last_date, int64_t start,
                                                  int64_t end) {
  ReadingPeriodTotals totals;
  // SUM over no rows is null, hence the COALESCE around each sum. The CASE has no ELSE, so
  // inactive rows give null, which COUNT skips, and DISTINCT counts a book read on three days
  // once.
  auto sums = BQ_TRY(
      conn.prepare("SELECT COALESCE(SUM(read_seconds), 0), COALESCE(SUM(estimated_chars), 0), "
                   "COALESCE(SUM(session_count), 0), COUNT(DISTINCT CASE WHEN read_seconds > 0 OR "
                   "estimated_chars > 0 OR session_count > 0 THEN book_uuid END) "
                   "FROM book_reading_daily_stats WHERE local_date >= ?1 AND local_date <= ?2"));
  sums.bind_all(first_date, last_date);
  BQ_TRY(sums.step());
  totals.read_seconds = BQ_TRY(sums.integer(0));
  totals.estimated_chars = BQ_TRY(sums.integer(1));
  totals.session_count = BQ_TRY(sums.integer(2));
  totals.book_count = BQ_TRY(sums.integer(3));
  // The end is exclusive, so a book finished exactly at `end` belongs to the next period. Finished
  // books count here even if they have no daily row in the period.
  auto finished =
      BQ_TRY(conn.prepare("SELECT COUNT(*) FROM book_stats WHERE finished_at IS NOT NULL AND "
                          "finished_at >= ?1 AND finished_at < ?2"));
  finished.bind_all(start, end);
  BQ_TRY(finished.step());
  totals.finished_book_count = BQ_TRY(finished.integer(0));
  return totals;
}

// The dates must run backwards from the day the streak is to end on. The first inactive date stops
// the count, so an inactive first date gives 0, and the result cannot exceed the number of dates
// passed.
Result<int64_t> count_reading_streak(db::Connection& conn, std::span<const std::string> dates) {
  auto stmt = BQ_TRY(conn.prepare(
      std::string("SELECT EXISTS(SELECT 1 FROM book_reading_daily_stats WHERE local_date = ?1 "
                  "AND ") +
      std::string(kActiveDaily) + ")"));
  int64_t streak = 0;
  for (const std::string& date : dates) {
    // One prepared statement serves every date; it has to be reset before the next date is bound.
    BQ_CHECK(stmt.reset());
    stmt.bind(1, date);
    BQ_TRY(stmt.step());
    if (!BQ_TRY(stmt.boolean(0))) break;
    ++streak;
  }
  return streak;
}

Result<ReadingStatsOverview> reading_stats_overview(db::Connection& conn,
                                                    const ReadingCalendar& calendar) {
  ReadingStatsOverview overview;
  const int64_t end = calendar.tomorrow_start;
  overview.today = BQ_TRY(
      reading_period_totals(conn, calendar.today, calendar.today, calendar.today_start, end));
  overview.this_week = BQ_TRY(reading_period_totals(conn, calendar.week_start, calendar.today,
                                                    calendar.week_start_at, end));
  overview.this_month = BQ_TRY(reading_period_totals(conn, calendar.month_start, calendar.today,
                                                     calendar.month_start_at, end));
  overview.this_year = BQ_TRY(reading_period_totals(conn, calendar.year_start, calendar.today,
                                                    calendar.year_start_at, end));

  // These sums come from book_stats, not from the daily rows. Each row with any activity adds 1 to
  // the book count, and COALESCE turns the null sums of an empty table into zeros.
  auto all = BQ_TRY(conn.prepare(
      "SELECT COALESCE(SUM(total_read_seconds), 0), COALESCE(SUM(total_estimated_chars), 0), "
      "COALESCE(SUM(reading_session_count), 0), "
      "COALESCE(SUM(CASE WHEN total_read_seconds > 0 OR total_estimated_chars > 0 OR "
      "reading_session_count > 0 THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN finished_at IS NOT NULL THEN 1 ELSE 0 END), 0) FROM book_stats"));
  BQ_TRY(all.step());
  overview.all_time.read_seconds = BQ_TRY(all.integer(0));
  overview.all_time.estimated_chars = BQ_TRY(all.integer(1));
  overview.all_time.session_count = BQ_TRY(all.integer(2));
  overview.all_time.book_count = BQ_TRY(all.integer(3));
  overview.all_time.finished_book_count = BQ_TRY(all.integer(4));

  // DISTINCT makes two books read on the same date one active day.
  overview.active_reading_days =
      BQ_TRY(count(conn, std::string("SELECT COUNT(DISTINCT local_date) FROM "
                                     "book_reading_daily_stats WHERE ") +
                             std::string(kActiveDaily)));
  overview.current_streak_days = BQ_TRY(count_reading_streak(conn, calendar.streak_dates));
  return overview;
}

Result<LibraryCollectionSummary> library_collection_summary(db::Connection& conn) {
  LibraryCollectionSummary summary;
  // Every row of `books` counts, whereas the characters below come from book_stats, so a book
  // without a row there adds none.
  summary.book_count = BQ_TRY(count(conn, "SELECT COUNT(*) FROM books"));
  summary.total_readable_chars =
      BQ_TRY(count(conn, "SELECT COALESCE(SUM(total_readable_chars), 0) FROM book_stats"));
  return summary;
}

Result<BookReadingTotals> book_reading_stats_summary(db::Connection& conn,
                                                     std::string_view book_uuid) {
  // The one-row seed with a LEFT JOIN returns a row even when the book has no book_stats row. Such
  // a book gets three zeros, while its active days are still counted from the daily rows.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT COALESCE(s.total_read_seconds, 0), COALESCE(s.total_estimated_chars, 0), "
      "COALESCE(s.reading_session_count, 0), (SELECT COUNT(*) FROM book_reading_daily_stats d "
      "WHERE d.book_uuid = ?1 AND (d.read_seconds > 0 OR d.estimated_chars > 0 OR "
      "d.session_count > 0)) FROM (SELECT 1) seed LEFT JOIN book_stats s ON s.book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  BQ_TRY(stmt.step());
  BookReadingTotals totals;
  totals.total_read_seconds = BQ_TRY(stmt.integer(0));
  totals.total_estimated_chars = BQ_TRY(stmt.integer(1));
  totals.reading_session_count = BQ_TRY(stmt.integer(2));
  totals.active_reading_days = BQ_TRY(stmt.integer(3));
  return totals;
}

Result<BookWithReadingTotals> get_book_with_reading_totals(db::Connection& conn,
                                                           std::string_view book_uuid) {
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  // The lookup has to come first, since the summary gives zeros for an unknown uuid and could not
  // tell a missing book from an unread one.
  if (!book) return fail(Error(error_code::kBookNotFound, std::string(kBookNotFound)));
  BookReadingTotals totals = BQ_TRY(book_reading_stats_summary(conn, book_uuid));
  return BookWithReadingTotals{std::move(*book), totals};
}

}  // namespace bq::library::reading
