// Reading statistics of a restore: per-book totals and daily figures merged
// by their own rules, then the session slices merged (or, for archives
// without slices, slices made from the archive's daily figures and the part
// of its totals they do not explain), and finally daily figures and totals
// computed again from the slices.
#include <fmt/format.h>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/db/rows/sync/restore_row_mappings.h"
#include "core/services/data_export/restore/restore_merge.h"
#include "core/utils/unix_clock.h"

namespace bq::services::data_export::restore {

namespace {

// Names the target columns of an INSERT in list order. The callers hand the same list to
// build_restore_select_list, so each name and each selected expression belong together; two
// different lists would put values into the wrong columns.
std::string join_names(const FixedSelectList& list) {
  std::string out;
  for (const auto& [column, fallback] : list) {
    if (!out.empty()) out += ", ";
    out += sql_name(column);
  }
  return out;
}

// One "daily" slice per restored daily row, then one "adjustment" slice per
// restored book whose totals exceed the sums of its days. Identities are
// built from the figures, so a second restore of the same archive inserts
// nothing.
constexpr std::string_view kLegacyDailySlices = R"sql(
WITH d AS (
  SELECT book_uuid, local_date,
         COALESCE(last_read_at, 0) AS l, MAX(read_seconds, 0) AS r, MAX({estimate}, 0) AS e,
         MAX(session_count, 0) AS s,
         CASE WHEN max_percentage IS NULL THEN NULL ELSE MIN(MAX(max_percentage, 0.0), 1.0) END AS p
  FROM restored.book_reading_daily_stats)
INSERT OR IGNORE INTO main.book_reading_session_slices
  (uuid, session_uuid, book_uuid, device_uuid, local_date, started_at, read_seconds,
   estimated_chars, counts_as_session, baseline_percentage, max_percentage, updated_at,
   sync_status)
SELECT 'legacy:archive:daily:' || book_uuid || ':' || l || ':' || r || ':' || e || ':' || s || ':'
         || printf('%.17g', COALESCE(p, -1)) || ':' || local_date,
       'legacy:archive:daily:' || book_uuid || ':' || l || ':' || r || ':' || e || ':' || s || ':'
         || printf('%.17g', COALESCE(p, -1)),
       book_uuid, 'legacy:archive', local_date, l, r, e, s, 0, p, l, 'pending'
FROM d WHERE book_uuid IN (SELECT uuid FROM main.books)
)sql";

// The part of a book's totals that its days leave open becomes one slice, dated to its last day or
// to 1970-01-01 when it has no days. With 5000 seconds in total and 4200 over the days it carries
// 800. One figure in excess is enough for a row; the differences are clamped, so a figure whose
// days sum to more than its total contributes 0. MAX with two arguments is SQLite's scalar
// function, with one the aggregate.
constexpr std::string_view kLegacyAdjustmentSlices = R"sql(
WITH d AS (
  SELECT book_uuid, SUM(MAX(read_seconds, 0)) AS sum_r, SUM(MAX({estimate}, 0)) AS sum_e,
         SUM(MAX(session_count, 0)) AS sum_s,
         MAX(MIN(MAX(COALESCE(max_percentage, 0.0), 0.0), 1.0)) AS max_p,
         MAX(local_date) AS last_date
  FROM restored.book_reading_daily_stats GROUP BY book_uuid),
t AS (
  SELECT b.book_uuid, COALESCE(b.last_read_at, 0) AS l,
         COALESCE({t1}, 0) AS t1, COALESCE({t2}, 0) AS t2, COALESCE({t3}, 0) AS t3,
         MIN(MAX(COALESCE({lp}, 0.0), 0.0), 1.0) AS c,
         COALESCE(d.sum_r, 0) AS sum_r, COALESCE(d.sum_e, 0) AS sum_e,
         COALESCE(d.sum_s, 0) AS sum_s, COALESCE(d.max_p, 0.0) AS max_p,
         COALESCE(d.last_date, '1970-01-01') AS last_date
  FROM restored.book_stats AS b LEFT JOIN d ON d.book_uuid = b.book_uuid)
INSERT OR IGNORE INTO main.book_reading_session_slices
  (uuid, session_uuid, book_uuid, device_uuid, local_date, started_at, read_seconds,
   estimated_chars, counts_as_session, baseline_percentage, max_percentage, updated_at,
   sync_status)
SELECT 'legacy:archive:adjustment:' || book_uuid || ':' || l || ':' || MAX(t1, 0) || ':'
         || MAX(t2, 0) || ':' || MAX(t3, 0) || ':' || printf('%.17g', c) || ':' || last_date,
       'legacy:archive:adjustment:' || book_uuid || ':' || l || ':' || MAX(t1, 0) || ':'
         || MAX(t2, 0) || ':' || MAX(t3, 0) || ':' || printf('%.17g', c),
       book_uuid, 'legacy:archive', last_date, l, MAX(t1 - sum_r, 0), MAX(t2 - sum_e, 0),
       MAX(t3 - sum_s, 0), 0, c, l, 'pending'
FROM t
WHERE (t1 > sum_r OR t2 > sum_e OR t3 > sum_s OR c > max_p)
  AND book_uuid IN (SELECT uuid FROM main.books)
)sql";

// For archives whose slices carry no characters: one "chars" slice per
// restored day with characters, then one "chars-adjustment" slice per book
// whose total exceeds the sum of its days. They bring the characters back
// without reading time or sessions; their identities come from the figures,
// so a second restore inserts nothing.
constexpr std::string_view kLegacyCharsSlices = R"sql(
WITH d AS (
  SELECT book_uuid, local_date, COALESCE(last_read_at, 0) AS l, MAX(estimated_chars, 0) AS e
  FROM restored.book_reading_daily_stats)
INSERT OR IGNORE INTO main.book_reading_session_slices
  (uuid, session_uuid, book_uuid, device_uuid, local_date, started_at, read_seconds,
   estimated_chars, counts_as_session, baseline_percentage, max_percentage, updated_at,
   sync_status)
SELECT 'legacy:archive:chars:' || book_uuid || ':' || l || ':' || e || ':' || local_date,
       'legacy:archive:chars:' || book_uuid || ':' || l || ':' || e,
       book_uuid, 'legacy:archive', local_date, l, 0, e, 0, NULL, NULL, l, 'pending'
FROM d WHERE e > 0 AND book_uuid IN (SELECT uuid FROM main.books)
)sql";

// The split of the adjustment above for characters alone: a total of 12000 with 9000 over the days
// leaves 3000. If the daily table has no character column, {estimate} is 0 and the whole total
// lands in this slice.
constexpr std::string_view kLegacyCharsAdjustmentSlices = R"sql(
WITH d AS (
  SELECT book_uuid, SUM(MAX({estimate}, 0)) AS sum_e, MAX(local_date) AS last_date
  FROM restored.book_reading_daily_stats GROUP BY book_uuid),
t AS (
  SELECT b.book_uuid, COALESCE(b.last_read_at, 0) AS l, COALESCE({t2}, 0) AS t2,
         COALESCE(d.sum_e, 0) AS sum_e, COALESCE(d.last_date, '1970-01-01') AS last_date
  FROM restored.book_stats AS b LEFT JOIN d ON d.book_uuid = b.book_uuid)
INSERT OR IGNORE INTO main.book_reading_session_slices
  (uuid, session_uuid, book_uuid, device_uuid, local_date, started_at, read_seconds,
   estimated_chars, counts_as_session, baseline_percentage, max_percentage, updated_at,
   sync_status)
SELECT 'legacy:archive:chars-adjustment:' || book_uuid || ':' || l || ':' || MAX(t2, 0) || ':'
         || last_date,
       'legacy:archive:chars-adjustment:' || book_uuid || ':' || l || ':' || MAX(t2, 0),
       book_uuid, 'legacy:archive', last_date, l, 0, MAX(t2 - sum_e, 0), 0, NULL, NULL, l,
       'pending'
FROM t WHERE t2 > sum_e AND book_uuid IN (SELECT uuid FROM main.books)
)sql";

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The fallback is spliced in as SQL, not as a name: "0" lets a figure the archive lacks count as
// nothing, where naming the missing column would make the whole statement fail.
std::string column_or(const std::vector<std::string>& columns, std::string_view column,
                      std::string_view fallback) {
  return has_column(columns, column) ? sql_name(column) : std::string(fallback);
}

// Characters of an archive whose slices lack them, from its daily figures
// and totals; nothing unless both tables were restored.
Status backfill_legacy_estimated_chars(db::Connection& conn) {
  if (!BQ_TRY(table_exists(conn, "restored", "book_reading_daily_stats")) ||
      !BQ_TRY(table_exists(conn, "restored", "book_stats"))) {
    return {};
  }
  const auto daily = BQ_TRY(table_columns(conn, "restored", "book_reading_daily_stats"));
  const auto stats = BQ_TRY(table_columns(conn, "restored", "book_stats"));
  std::string sql;
  // This statement names estimated_chars directly, without a placeholder, so it can only run when
  // the column exists. The semicolon separates it from the adjustment, as both go to one exec.
  if (has_column(daily, "estimated_chars")) {
    sql += kLegacyCharsSlices;
    sql += ";";
  }
  sql += replace_all(std::string(kLegacyCharsAdjustmentSlices), "{estimate}",
                     column_or(daily, "estimated_chars", "0"));
  sql = replace_all(sql, "{t2}",
                    has_column(stats, "total_estimated_chars") ? "b.total_estimated_chars" : "0");
  return conn.exec(sql);
}

}  // namespace

// Merges the totals in one upsert whose SET clause is put together group by group, each with its
// own rule for a book that both sides hold. No transaction is opened here, so undoing earlier work
// after a failure is up to the caller.
Status merge_restored_book_stats(db::Connection& conn) {
  BQ_CHECK(require_columns(conn, "restored", "book_stats", {"book_uuid", "updated_at"}));
  const auto restored = BQ_TRY(table_columns(conn, "restored", "book_stats"));
  // Each second value is the SQL used for a column the archive lacks. Without
  // user_state_updated_at the row's own updated_at steps in, so rating, comment and finish date
  // still carry a time to compare with the library's.
  const FixedSelectList fixed = {
      {"book_uuid", "NULL"},
      {"last_read_at", "NULL"},
      {"last_cfi", "NULL"},
      {"last_href", "NULL"},
      {"last_chapter_label", "NULL"},
      {"last_percentage", "NULL"},
      {"total_read_seconds", "0"},
      {"total_estimated_chars", "0"},
      {"reading_session_count", "0"},
      {"total_readable_chars", "NULL"},
      {"finished_at", "NULL"},
      {"user_rating", "NULL"},
      {"user_comment", "NULL"},
      {"user_state_updated_at", "\"updated_at\""},
      {"updated_at", "0"},
  };
  std::string set;
  const auto add = [&](std::string assignment) {
    if (!set.empty()) set += ", ";
    set += assignment;
  };
  // These five fields describe one position and come from the same side, the one with the later
  // updated_at, so a location is not paired with the other side's percentage. On equal times the
  // archive wins, and its NULLs then replace the library's values too.
  for (std::string_view c :
       {"last_read_at", "last_cfi", "last_href", "last_chapter_label", "last_percentage"}) {
    add(fmt::format(
        "{0} = CASE WHEN excluded.updated_at >= book_stats.updated_at THEN excluded.{0} "
        "ELSE book_stats.{0} END",
        c));
  }
  // The greater figure is kept instead of the sum, because both sides may count the same reading:
  // 3600 and 5000 seconds give 5000, and restoring again changes nothing.
  for (std::string_view c :
       {"total_read_seconds", "total_estimated_chars", "reading_session_count"}) {
    add(fmt::format("{0} = MAX(book_stats.{0}, excluded.{0})", c));
  }
  // The library's own value stays; the archive only fills a NULL.
  add("total_readable_chars = COALESCE(book_stats.total_readable_chars, "
      "excluded.total_readable_chars)");
  // What the user entered follows its own time, so a newer rating survives an archive with a later
  // reading position. A NULL time counts as 0; if both are NULL, the archive's values are taken.
  for (std::string_view c : {"finished_at", "user_rating", "user_comment"}) {
    add(fmt::format(
        "{0} = CASE WHEN COALESCE(excluded.user_state_updated_at, 0) >= "
        "COALESCE(book_stats.user_state_updated_at, 0) THEN excluded.{0} ELSE book_stats.{0} END",
        c));
  }
  add("user_state_updated_at = MAX(COALESCE(book_stats.user_state_updated_at, 0), "
      "COALESCE(excluded.user_state_updated_at, 0))");
  // SQLite evaluates the right-hand sides against the row as it was before the update, so raising
  // updated_at here does not influence the comparisons above, whatever the order of the
  // assignments.
  add("updated_at = MAX(book_stats.updated_at, excluded.updated_at)");
  // WHERE true is there for SQLite's parser: after a SELECT without WHERE it would take ON
  // CONFLICT for the ON of a join.
  return conn.exec(
      fmt::format("INSERT INTO main.book_stats ({}) SELECT {} FROM restored.book_stats WHERE true "
                  "ON CONFLICT(book_uuid) DO UPDATE SET {}",
                  join_names(fixed), build_restore_select_list(restored, fixed), set));
}

// Merges per book and day by the greater figure: 600 and 900 seconds on one day give 900. SQLite's
// two-argument MAX returns NULL if either argument is NULL, hence the COALESCE around time and
// percentage; two NULLs end up as 0, while a day only the archive holds keeps its NULL.
Status merge_restored_daily_stats(db::Connection& conn) {
  BQ_CHECK(
      require_columns(conn, "restored", "book_reading_daily_stats", {"book_uuid", "local_date"}));
  const auto restored = BQ_TRY(table_columns(conn, "restored", "book_reading_daily_stats"));
  const FixedSelectList fixed = {
      {"book_uuid", "NULL"},      {"local_date", "NULL"}, {"read_seconds", "0"},
      {"estimated_chars", "0"},   {"session_count", "0"}, {"last_read_at", "NULL"},
      {"max_percentage", "NULL"},
  };
  return conn.exec(fmt::format(
      "INSERT INTO main.book_reading_daily_stats ({}) SELECT {} FROM "
      "restored.book_reading_daily_stats WHERE true ON CONFLICT(book_uuid, local_date) DO UPDATE "
      "SET read_seconds = MAX(book_reading_daily_stats.read_seconds, excluded.read_seconds), "
      "estimated_chars = MAX(book_reading_daily_stats.estimated_chars, excluded.estimated_chars), "
      "session_count = MAX(book_reading_daily_stats.session_count, excluded.session_count), "
      "last_read_at = MAX(COALESCE(book_reading_daily_stats.last_read_at, 0), "
      "COALESCE(excluded.last_read_at, 0)), "
      "max_percentage = MAX(COALESCE(book_reading_daily_stats.max_percentage, 0), "
      "COALESCE(excluded.max_percentage, 0))",
      join_names(fixed), build_restore_select_list(restored, fixed)));
}

// The archive's own slices take precedence. Daily figures then serve for nothing but missing
// characters, since turning them into full slices as well would count the same reading twice.
Status merge_restored_reading_sessions(db::Connection& conn) {
  const bool has_slices = BQ_TRY(table_exists(conn, "restored", "book_reading_session_slices"));
  const bool has_daily = BQ_TRY(table_exists(conn, "restored", "book_reading_daily_stats"));
  if (has_slices) {
    const std::string select = BQ_TRY(db::restored_reading_session_slice_select(conn));
    auto stmt = BQ_TRY(conn.prepare(select));
    std::vector<db::CloudReadingSessionSliceEntry> slices;
    while (BQ_TRY(stmt.step())) slices.push_back(BQ_TRY(db::reading_session_slice_from_row(stmt)));
    BQ_CHECK(db::merge_reading_session_slices(conn, slices, unix_now_secs()));
    const auto slice_columns =
        BQ_TRY(table_columns(conn, "restored", "book_reading_session_slices"));
    if (has_daily && !has_column(slice_columns, "estimated_chars")) {
      BQ_CHECK(backfill_legacy_estimated_chars(conn));
    }
  } else if (has_daily) {
    const auto daily = BQ_TRY(table_columns(conn, "restored", "book_reading_daily_stats"));
    const std::string estimate = column_or(daily, "estimated_chars", "0");
    BQ_CHECK(conn.exec(replace_all(std::string(kLegacyDailySlices), "{estimate}", estimate)));
    if (BQ_TRY(table_exists(conn, "restored", "book_stats"))) {
      const auto stats = BQ_TRY(table_columns(conn, "restored", "book_stats"));
      std::string sql = replace_all(std::string(kLegacyAdjustmentSlices), "{estimate}", estimate);
      // The prefix is the alias of restored.book_stats inside the statement. A missing total
      // becomes 0, which cannot exceed a sum of clamped days, so that figure alone does not cause
      // an adjustment.
      const auto of_b = [&](std::string_view column, std::string_view fallback) {
        return has_column(stats, column) ? "b." + sql_name(column) : std::string(fallback);
      };
      sql = replace_all(sql, "{t1}", of_b("total_read_seconds", "0"));
      sql = replace_all(sql, "{t2}", of_b("total_estimated_chars", "0"));
      sql = replace_all(sql, "{t3}", of_b("reading_session_count", "0"));
      sql = replace_all(sql, "{lp}", of_b("last_percentage", "NULL"));
      BQ_CHECK(conn.exec(sql));
    }
  } else {
    // No slices were added, so there is nothing to compute again.
    return {};
  }
  // Has to come last: it works from the slices, and an earlier call would leave those inserted
  // above out of the daily figures.
  return db::rebuild_all_book_reading_daily_stats(conn);
}

}  // namespace bq::services::data_export::restore
