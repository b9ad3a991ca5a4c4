// Read-only summaries of reading activity: period totals and streaks from
// `book_reading_daily_stats`, all-time totals from `book_stats`, the library
// collection figures and one book's reading totals. A day or a book is
// active when its seconds, estimated characters or sessions exceed 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/json/record.h"
#include "core/library/reading/local_calendar.h"

namespace bq::library::reading {

struct ReadingPeriodTotals {
  int64_t read_seconds = 0;
  int64_t estimated_chars = 0;
  int64_t session_count = 0;
  int64_t book_count = 0;
  int64_t finished_book_count = 0;
  bool operator==(const ReadingPeriodTotals&) const = default;
};
BQ_JSON_RECORD(ReadingPeriodTotals, "ReadingPeriodTotals",
               field("read_seconds", &ReadingPeriodTotals::read_seconds),
               field("estimated_chars", &ReadingPeriodTotals::estimated_chars),
               field("session_count", &ReadingPeriodTotals::session_count),
               field("book_count", &ReadingPeriodTotals::book_count),
               field("finished_book_count", &ReadingPeriodTotals::finished_book_count))

struct ReadingStatsOverview {
  ReadingPeriodTotals today;
  ReadingPeriodTotals this_week;
  ReadingPeriodTotals this_month;
  ReadingPeriodTotals this_year;
  ReadingPeriodTotals all_time;
  int64_t active_reading_days = 0;
  int64_t current_streak_days = 0;
};
BQ_JSON_RECORD(ReadingStatsOverview, "ReadingStatsOverview",
               field("today", &ReadingStatsOverview::today),
               field("this_week", &ReadingStatsOverview::this_week),
               field("this_month", &ReadingStatsOverview::this_month),
               field("this_year", &ReadingStatsOverview::this_year),
               field("all_time", &ReadingStatsOverview::all_time),
               field("active_reading_days", &ReadingStatsOverview::active_reading_days),
               field("current_streak_days", &ReadingStatsOverview::current_streak_days))

struct LibraryCollectionSummary {
  int64_t book_count = 0;
  int64_t total_readable_chars = 0;
};
BQ_JSON_RECORD(LibraryCollectionSummary, "LibraryCollectionSummary",
               field("book_count", &LibraryCollectionSummary::book_count),
               field("total_readable_chars", &LibraryCollectionSummary::total_readable_chars))

struct BookReadingTotals {
  int64_t total_read_seconds = 0;
  int64_t total_estimated_chars = 0;
  int64_t reading_session_count = 0;
  int64_t active_reading_days = 0;
  bool operator==(const BookReadingTotals&) const = default;
};

// Daily rows with `local_date` in [first_date, last_date]; books finished in
// [start, end).
Result<ReadingPeriodTotals> reading_period_totals(db::Connection& conn, std::string_view first_date,
                                                  std::string_view last_date, int64_t start,
                                                  int64_t end);

// The number of leading dates that each have an active daily row.
Result<int64_t> count_reading_streak(db::Connection& conn, std::span<const std::string> dates);

// Today, this week (from Monday), this month and this year run from their
// first date (and local midnight) through today (and tomorrow's midnight).
Result<ReadingStatsOverview> reading_stats_overview(db::Connection& conn,
                                                    const ReadingCalendar& calendar);

Result<LibraryCollectionSummary> library_collection_summary(db::Connection& conn);

// Four zeros for a uuid without rows; the book's existence is not checked.
Result<BookReadingTotals> book_reading_stats_summary(db::Connection& conn,
                                                     std::string_view book_uuid);

struct BookWithReadingTotals {
  db::LibraryBook book;
  BookReadingTotals reading_stats;
};

// The book with its reading totals; "book not found" for a missing book.
Result<BookWithReadingTotals> get_book_with_reading_totals(db::Connection& conn,
                                                           std::string_view book_uuid);

}  // namespace bq::library::reading
