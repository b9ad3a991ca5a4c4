/*
 * Stores reading time in slices, one per session and local date, and derives daily and per-book
 * totals from them. Local recordings add to a slice and set it to 'pending'; a claim validates due
 * slices and sets them to 'running'; a merge takes the larger of each counter and lets the later
 * of deletion and change win. The totals are not adjusted in place: after a write,
 * rebuild_book_reading_daily_stats computes them again from the live slices, so it has to run
 * last. With rebuild_now false that duty passes to the caller, as in merge_reading_session_slices.
 */
#include "core/db/rows/reading/reading_slice_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/utils/text.h"

namespace bq::db {

const std::string kReadingSessionSliceColumns = row_columns<CloudReadingSessionSliceEntry>();

namespace {

// The same number stands as a literal in the SQL of record_reading_session_slice.
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
// Counted in bytes, so 512 bytes hold at most 170 characters of three bytes each.
constexpr size_t kMaxIdentifierBytes = 512;
constexpr int64_t kMaxClaim = 500;

// The code is passed as both arguments; the tests read it back through display().
Error validation_error(std::string_view code) {
  return Error(std::string(code), std::string(code));
}

// Guards the upper end only, so callers pass counts already raised to at least 0. With a = max - 1
// and b = 10, a is above max - 10 and the result is max; the test comes before the addition
// because signed overflow is undefined.
int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > kMaxI64 - b) return kMaxI64;
  return a + b;
}

// A present, finite percentage clamped into [0, 1]; anything else is absent.
std::optional<double> clamp_percentage(std::optional<double> value) {
  // Finiteness has to be tested first: comparisons with NaN are false, so std::clamp would hand
  // NaN back.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value, 0.0, 1.0);
}

// An absent value loses to a present one, and two absent values stay absent.
std::optional<double> larger_percentage(std::optional<double> a, std::optional<double> b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

// Two absent values are equal; an absent and a present one are not. The tolerance is relative with
// a floor of 1e-12, and for values in [0, 1] the floor decides: 0.2 and 0.2 * (1 + 5e-13) differ
// by 1e-13 and count as equal.
bool percentages_equal(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return !a && !b;
  const double tolerance = std::max(std::max(std::fabs(*a), std::fabs(*b)) * 1e-12, 1e-12);
  return std::fabs(*a - *b) <= tolerance;
}

// Looks at decoded code points, not bytes, because bytes 0x80 to 0x9F also occur inside ordinary
// characters: U+3000 is E3 80 80 in UTF-8. Invalid units are stepped over and do not count as
// control characters.
bool has_control_character(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    if (unit.valid &&
        (unit.code_point < 0x20 || (unit.code_point >= 0x7F && unit.code_point <= 0x9F))) {
      return true;
    }
    pos += unit.length;
  }
  return false;
}

bool valid_identifier(std::string_view text) {
  return !is_blank(text) && text.size() <= kMaxIdentifierBytes && !has_control_character(text);
}

// Accepts plain ASCII digits without a sign. On failure out may hold a partial number, so it must
// not be used then. The callers allow at most six digits, which keeps the product far from
// overflow.
bool parse_digits(std::string_view text, size_t min_digits, size_t max_digits, int64_t& out) {
  if (text.size() < min_digits || text.size() > max_digits) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// A calendar date in the form "%Y-%m-%d" (month and day of one or two digits).
bool is_calendar_date(std::string_view text) {
  // A leading sign is skipped before the search for dashes, otherwise the minus of a negative year
  // would be taken for the first separator.
  size_t year_start = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    year_start = 1;
  }
  const size_t first_dash = text.find('-', year_start);
  if (first_dash == std::string_view::npos) return false;
  const size_t second_dash = text.find('-', first_dash + 1);
  if (second_dash == std::string_view::npos) return false;
  int64_t year = 0, month = 0, day = 0;
  // A third dash or a trailing space ends up in the day part and fails there: "2024-03-01 " leaves
  // a day of three characters.
  if (!parse_digits(text.substr(year_start, first_dash - year_start), 1, 6, year) ||
      !parse_digits(text.substr(first_dash + 1, second_dash - first_dash - 1), 1, 2, month) ||
      !parse_digits(text.substr(second_dash + 1), 1, 2, day)) {
    return false;
  }
  if (negative) year = -year;
  // The month range must hold before the table lookup below, which uses month - 1 as its index.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 is a leap year, 2023 and 1900 are not, and 2000 is one through the rule of 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int64_t days_in_month = (month == 2 && leap) ? 29 : kDays[month - 1];
  return day <= days_in_month;
}

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of failing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The time that decides between a deletion and a change, used for the stored slice too. A slice
// updated at 2000 and deleted at 3000 counts as 3000.
int64_t incoming_time(const CloudReadingSessionSliceEntry& slice) {
  return std::max(slice.updated_at, slice.deleted_at.value_or(0));
}

// Reads the rows to the end before returning, so callers can write to the same table without a
// SELECT still in progress. The first row that fails to read fails the whole call.
Result<std::vector<CloudReadingSessionSliceEntry>> collect_slices(Statement& stmt) {
  std::vector<CloudReadingSessionSliceEntry> slices;
  while (BQ_TRY(stmt.step())) slices.push_back(BQ_TRY(reading_session_slice_from_row(stmt)));
  return slices;
}

// Touches the synchronisation columns alone. Raising updated_at here would make the slice look
// newer than the identical copy it was just compared with.
Status mark_slice_synced(Connection& conn, std::string_view uuid, int64_t synced_at) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_reading_session_slices SET sync_status = 'synced', locked_at = NULL, "
      "last_synced_at = ?2, last_sync_error = NULL, next_sync_attempt_at = NULL WHERE uuid = ?1"));
  stmt.bind_all(uuid, synced_at);
  return stmt.run();
}

// Sums of the live slices of one book on one date. The percentage stays absent until a slice
// supplies a usable one.
struct DailyGroup {
  int64_t seconds = 0;
  int64_t chars = 0;
  int64_t sessions = 0;
  int64_t last_read_at = 0;
  std::optional<double> percentage;
};

}  // namespace

// Nothing is escaped, so the parts can contain the colon themselves. A slice key still splits
// clearly at its last colon, because a valid date has none.
std::string format_entity_key(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key.append(first);
  key.push_back(':');
  key.append(second);
  return key;
}

// The checks shared by local recordings and complete slices. They run in argument order and the
// first failure is returned, so a caller sees one code even when several fields are bad. Zero is a
// valid timestamp.
Status validate_reading_session_fields(std::string_view session_uuid, std::string_view book_uuid,
                                       std::string_view device_uuid, std::string_view local_date,
                                       int64_t started_at, int64_t updated_at,
                                       std::optional<int64_t> deleted_at) {
  if (!valid_identifier(session_uuid))
    return fail(validation_error("invalid_reading_session_uuid"));
  if (!valid_identifier(book_uuid)) {
    return fail(validation_error("invalid_reading_session_book_uuid"));
  }
  if (!valid_identifier(device_uuid)) {
    return fail(validation_error("invalid_reading_session_device_uuid"));
  }
  if (!is_calendar_date(local_date)) return fail(Error("invalid local date"));
  if (started_at < 0 || updated_at < 0 || (deleted_at && *deleted_at < 0)) {
    return fail(validation_error("invalid_reading_session_slice_timestamp"));
  }
  return {};
}

// Adds the checks that need the whole slice to the field checks. Merging and claiming both call it
// before they write.
Status validate_reading_session_slice(const CloudReadingSessionSliceEntry& slice) {
  BQ_CHECK(validate_reading_session_fields(slice.session_uuid, slice.book_uuid, slice.device_uuid,
                                           slice.local_date, slice.started_at, slice.updated_at,
                                           slice.deleted_at));
  // The limit covers the whole key: with a date of ten characters, the session part can take 501
  // bytes. Control characters need no test, since the uuid must then equal a key made of checked
  // parts or the checked session_uuid.
  if (is_blank(slice.uuid) || slice.uuid.size() > kMaxIdentifierBytes) {
    return fail(validation_error("invalid_reading_session_slice_uuid"));
  }
  // Normally the uuid is the session and date joined. The exception needs all three conditions:
  // one of two device ids, a uuid equal to session_uuid, and one of two prefixes. So "legacy:abc"
  // passes for device "legacy" but not for "dev-2".
  if (slice.uuid != format_entity_key(slice.session_uuid, slice.local_date)) {
    const bool legacy_device = slice.device_uuid == "legacy" || slice.device_uuid == "legacy:v2";
    const bool legacy =
        legacy_device && slice.uuid == slice.session_uuid &&
        (starts_with(slice.uuid, "legacy:") || starts_with(slice.uuid, "legacy-adjustment:"));
    if (!legacy) return fail(validation_error("invalid_reading_session_slice_identity"));
  }
  if (slice.read_seconds < 0 || slice.estimated_chars < 0 || slice.session_count < 0) {
    return fail(validation_error("invalid_reading_session_slice_counts"));
  }
  // Out-of-range values are refused here, while a local recording clamps them. NaN needs the
  // isfinite test because it is neither below 0 nor above 1.
  for (const auto& percentage : {slice.baseline_percentage, slice.max_percentage}) {
    if (percentage && (!std::isfinite(*percentage) || *percentage < 0.0 || *percentage > 1.0)) {
      return fail(validation_error("invalid_reading_session_slice_percentage"));
    }
  }
  return {};
}

// Compares the fields that a merge does not overwrite. The uuid is left out, as the merge has
// already looked up the stored slice by it.
Status check_reading_session_slice_identity(const CloudReadingSessionSliceEntry& stored,
                                            const CloudReadingSessionSliceEntry& incoming) {
  if (stored.session_uuid != incoming.session_uuid || stored.book_uuid != incoming.book_uuid ||
      stored.device_uuid != incoming.device_uuid || stored.local_date != incoming.local_date ||
      stored.started_at != incoming.started_at) {
    return fail(validation_error("reading_session_slice_identity_mismatch"));
  }
  return {};
}

// An empty optional means no such row and an error means the query failed; callers have to tell
// the two apart.
Result<std::optional<CloudReadingSessionSliceEntry>> get_reading_session_slice(
    Connection& conn, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM book_reading_session_slices WHERE uuid = ?1", kReadingSessionSliceColumns)));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<CloudReadingSessionSliceEntry>();
  return std::optional<CloudReadingSessionSliceEntry>(BQ_TRY(reading_session_slice_from_row(stmt)));
}

// One upsert does the work. A new slice starts with counts_as_session 0; an existing one gets the
// new seconds and characters added and keeps its higher percentage. updated_at rises by at least 1
// unless it is at its maximum: stored 1000 with at 1000 gives 1001, with at 1200 gives 1200.
// Status 'pending' also applies to a slice that is 'running', so time added after a claim is
// queued again.
Result<std::optional<CloudReadingSessionSliceEntry>> record_reading_session_slice(
    Connection& conn, std::string_view session_uuid, std::string_view book_uuid,
    std::string_view device_uuid, std::string_view local_date, int64_t at, int64_t read_seconds,
    int64_t estimated_chars, std::optional<double> max_percentage) {
  // The one timestamp serves as start and as update time. Nothing has been written yet when a
  // field is refused.
  BQ_CHECK(validate_reading_session_fields(session_uuid, book_uuid, device_uuid, local_date, at, at,
                                           std::nullopt));
  const std::string uuid = format_entity_key(session_uuid, local_date);
  // The sums may overflow into a REAL inside SQLite; MIN brings them back to
  // the largest integer.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, "
      "local_date, started_at, read_seconds, estimated_chars, counts_as_session, max_percentage, "
      "updated_at, sync_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?6, 'pending') "
      "ON CONFLICT(session_uuid, local_date) DO UPDATE SET "
      "read_seconds = MIN(9223372036854775807, MAX(read_seconds, 0) + excluded.read_seconds), "
      "estimated_chars = MIN(9223372036854775807, "
      "MAX(estimated_chars, 0) + excluded.estimated_chars), "
      "max_percentage = CASE WHEN max_percentage IS NULL THEN excluded.max_percentage "
      "WHEN excluded.max_percentage IS NULL THEN max_percentage "
      "ELSE MAX(max_percentage, excluded.max_percentage) END, "
      "updated_at = CASE WHEN updated_at >= 9223372036854775807 THEN updated_at "
      "ELSE MAX(updated_at + 1, excluded.updated_at) END, "
      "sync_status = 'pending', last_sync_error = NULL, next_sync_attempt_at = NULL "
      "WHERE book_reading_session_slices.deleted_at IS NULL"));
  // A negative character count is bound as 0, so it cannot lower the stored sum.
  stmt.bind_all(uuid, session_uuid, book_uuid, device_uuid, local_date, at, read_seconds,
                std::max<int64_t>(estimated_chars, 0), clamp_percentage(max_percentage));
  // On a deleted slice the WHERE clause turns the update into no change and not an error. The
  // rebuild still runs, and the slice returned below carries its deleted_at.
  BQ_CHECK(stmt.run());
  BQ_CHECK(rebuild_book_reading_daily_stats(conn, book_uuid));
  return get_reading_session_slice(conn, uuid);
}

// Recording 0 seconds creates the slice if needed and rebuilds the statistics, so the addition
// afterwards finds a row to update.
Result<std::optional<CloudReadingSessionSliceEntry>> record_reading_progress_slice(
    Connection& conn, std::string_view session_uuid, std::string_view book_uuid,
    std::string_view device_uuid, std::string_view local_date, int64_t at, int64_t estimated_chars,
    double percentage, double pending_progress) {
  auto slice = BQ_TRY(record_reading_session_slice(conn, session_uuid, book_uuid, device_uuid,
                                                   local_date, at, 0, estimated_chars, percentage));
  // NaN fails this comparison as well, so it never reaches the stored sum.
  if (pending_progress > 0) {
    // pending_progress is in neither the slice columns nor the statistics, so no second rebuild is
    // needed.
    auto stmt = BQ_TRY(conn.prepare(
        "UPDATE book_reading_session_slices SET pending_progress = pending_progress + ?3 "
        "WHERE session_uuid = ?1 AND local_date = ?2 AND deleted_at IS NULL"));
    stmt.bind_all(session_uuid, local_date, pending_progress);
    BQ_CHECK(stmt.run());
  }
  return slice;
}

// Computes everything from the live slices, so running it twice gives the same totals. It reads
// and groups the slices, drops daily rows without a live slice, writes the remaining days and
// finally the book's totals.
Status rebuild_book_reading_daily_stats(Connection& conn, std::string_view book_uuid) {
  auto select = BQ_TRY(conn.prepare_cached(
      "SELECT " + kReadingSessionSliceColumns +
      " FROM book_reading_session_slices "
      "WHERE book_uuid = ?1 AND deleted_at IS NULL ORDER BY local_date, started_at, uuid"));
  select.bind(1, book_uuid);
  const auto slices = BQ_TRY(collect_slices(select));

  std::map<std::string, DailyGroup> groups;
  for (const auto& slice : slices) {
    DailyGroup& group = groups[slice.local_date];
    // A negative stored count adds nothing instead of reducing the other slices of that day.
    group.seconds = saturating_add(group.seconds, std::max<int64_t>(slice.read_seconds, 0));
    group.chars = saturating_add(group.chars, std::max<int64_t>(slice.estimated_chars, 0));
    group.sessions = saturating_add(group.sessions, std::max<int64_t>(slice.session_count, 0));
    group.last_read_at = std::max(group.last_read_at, slice.updated_at);
    group.percentage = larger_percentage(group.percentage, clamp_percentage(slice.max_percentage));
  }

  // The upserts below only touch dates that still have live slices. Without this step, a day whose
  // last slice was deleted would keep its old row.
  auto prune = BQ_TRY(conn.prepare_cached(
      "DELETE FROM book_reading_daily_stats WHERE book_uuid = ?1 AND NOT EXISTS ("
      "SELECT 1 FROM book_reading_session_slices s WHERE s.book_uuid = "
      "book_reading_daily_stats.book_uuid AND s.local_date = book_reading_daily_stats.local_date "
      "AND s.deleted_at IS NULL)"));
  prune.bind(1, book_uuid);
  BQ_CHECK(prune.run());

  int64_t total_seconds = 0, total_chars = 0, total_sessions = 0;
  for (const auto& [date, group] : groups) {
    // The WHERE clause skips rows that already hold these values, so an unchanged day is not
    // written. IS NOT is used because a percentage can be NULL, and <> with NULL would not be
    // true.
    auto upsert = BQ_TRY(conn.prepare_cached(
        "INSERT INTO book_reading_daily_stats (book_uuid, local_date, read_seconds, "
        "estimated_chars, session_count, last_read_at, max_percentage) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(book_uuid, local_date) DO UPDATE SET "
        "read_seconds = excluded.read_seconds, estimated_chars = excluded.estimated_chars, "
        "session_count = excluded.session_count, last_read_at = excluded.last_read_at, "
        "max_percentage = excluded.max_percentage "
        "WHERE read_seconds IS NOT excluded.read_seconds "
        "OR estimated_chars IS NOT excluded.estimated_chars "
        "OR session_count IS NOT excluded.session_count "
        "OR last_read_at IS NOT excluded.last_read_at "
        "OR max_percentage IS NOT excluded.max_percentage"));
    upsert.bind_all(book_uuid, date, group.seconds, group.chars, group.sessions, group.last_read_at,
                    group.percentage);
    BQ_CHECK(upsert.run());
    total_seconds = saturating_add(total_seconds, group.seconds);
    total_chars = saturating_add(total_chars, group.chars);
    total_sessions = saturating_add(total_sessions, group.sessions);
  }

  // Runs without any slices too, which resets the book's totals to 0. The 0 for updated_at applies
  // to a new row; an existing row keeps its updated_at and the other columns not named here.
  auto totals = BQ_TRY(conn.prepare_cached(
      "INSERT INTO book_stats (book_uuid, total_read_seconds, total_estimated_chars, "
      "reading_session_count, updated_at) VALUES (?1, ?2, ?3, ?4, 0) "
      "ON CONFLICT(book_uuid) DO UPDATE SET total_read_seconds = excluded.total_read_seconds, "
      "total_estimated_chars = excluded.total_estimated_chars, "
      "reading_session_count = excluded.reading_session_count"));
  totals.bind_all(book_uuid, total_seconds, total_chars, total_sessions);
  return totals.run();
}

// UNION removes duplicates and covers both sides: books with slices but no totals, and books whose
// totals have outlived their slices.
Status rebuild_all_book_reading_daily_stats(Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT book_uuid FROM book_stats UNION SELECT book_uuid FROM book_reading_session_slices"));
  // The list is complete before the first rebuild, because the rebuilds write to book_stats, which
  // this query reads.
  std::vector<std::string> books;
  while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(stmt.text(0)));
  for (const auto& book : books) BQ_CHECK(rebuild_book_reading_daily_stats(conn, book));
  return {};
}

// Slices already 'running' do not match the query, so a second claim does not return them.
// Deletions are not filtered here.
Result<std::vector<CloudReadingSessionSliceEntry>> claim_reading_session_slices_for_sync(
    Connection& conn, int64_t limit, int64_t now) {
  // The columns carry the alias because books has a uuid column too. The join leaves out slices
  // whose book has no row.
  auto select = BQ_TRY(conn.prepare(
      "SELECT " + row_columns<CloudReadingSessionSliceEntry>("s") +
      " FROM syncable_book_reading_session_slices s JOIN books b ON b.uuid = s.book_uuid "
      "WHERE s.sync_status IN ('pending', 'failed') "
      "AND (s.next_sync_attempt_at IS NULL OR s.next_sync_attempt_at <= ?2) "
      "ORDER BY s.updated_at, s.uuid LIMIT ?1"));
  // A limit of 0 becomes 1 and 10000 becomes 500. The lower bound matters in SQLite, where a
  // negative LIMIT means no limit.
  select.bind_all(std::clamp<int64_t>(limit, 1, kMaxClaim), now);
  auto slices = BQ_TRY(collect_slices(select));
  // All slices are validated before the first is marked. In a single loop, a bad slice would leave
  // the ones before it 'running' although the claim failed.
  for (const auto& slice : slices) BQ_CHECK(validate_reading_session_slice(slice));
  for (const auto& slice : slices) {
    // The attempt is counted when the slice is claimed, whatever comes of it later.
    auto mark = BQ_TRY(conn.prepare(
        "UPDATE book_reading_session_slices SET sync_status = 'running', locked_at = ?2, "
        "sync_attempt_count = sync_attempt_count + 1, last_sync_error = NULL WHERE uuid = ?1"));
    mark.bind_all(slice.uuid, now);
    BQ_CHECK(mark.run());
  }
  return slices;
}

// Settles deletions first, by time, and only then merges counters. The result tells whether the
// statistics may need a rebuild; a change of synchronisation state alone returns false.
Result<bool> merge_remote_reading_session_slice(Connection& conn,
                                                const CloudReadingSessionSliceEntry& incoming,
                                                int64_t synced_at, bool rebuild_now) {
  BQ_CHECK(validate_reading_session_slice(incoming));
  const auto stored = BQ_TRY(get_reading_session_slice(conn, incoming.uuid));
  const bool incoming_deleted = incoming.deleted_at.has_value();
  // There is nothing to delete, and no row is created to remember the deletion.
  if (!stored && incoming_deleted) return false;

  if (stored) {
    BQ_CHECK(check_reading_session_slice_identity(*stored, incoming));
    const bool stored_deleted = stored->deleted_at.has_value();
    // Leaves deleted_at out, so that the deletion state can be compared on its own below.
    const bool same_content =
        stored->uuid == incoming.uuid && stored->read_seconds == incoming.read_seconds &&
        stored->estimated_chars == incoming.estimated_chars &&
        stored->session_count == incoming.session_count &&
        stored->updated_at == incoming.updated_at &&
        percentages_equal(stored->baseline_percentage, incoming.baseline_percentage) &&
        percentages_equal(stored->max_percentage, incoming.max_percentage);
    // Both sides agree, so only the synchronisation state is refreshed and the statistics stay as
    // they are.
    if (same_content && stored->deleted_at == incoming.deleted_at) {
      BQ_CHECK(mark_slice_synced(conn, incoming.uuid, synced_at));
      return false;
    }
    const bool revive_same_content = same_content && stored_deleted && !incoming_deleted;
    // A tie goes to the deletion. A slice live since 2000 is deleted by an incoming deletion at
    // 3000; a deletion at 1500 goes on to the counter merge and leaves it live.
    if (!revive_same_content && incoming_deleted &&
        incoming_time(incoming) >= incoming_time(*stored)) {
      // The counters stay in the row; the rebuild leaves them out because deleted_at is set. MAX
      // keeps updated_at from moving back.
      auto remove = BQ_TRY(conn.prepare(
          "UPDATE book_reading_session_slices SET deleted_at = ?2, "
          "updated_at = MAX(updated_at, ?3), sync_status = 'synced', locked_at = NULL, "
          "last_synced_at = ?4, last_sync_error = NULL WHERE uuid = ?1"));
      remove.bind_all(incoming.uuid, *incoming.deleted_at, incoming.updated_at, synced_at);
      BQ_CHECK(remove.run());
      if (rebuild_now) BQ_CHECK(rebuild_book_reading_daily_stats(conn, stored->book_uuid));
      return true;
    }
    // With a deletion stored at 3000, a live copy from 2000 or 3000 ends here, while one from 4000
    // goes on and revives the slice.
    if (stored_deleted && incoming_time(incoming) <= incoming_time(*stored)) {
      // The local deletion is at least as recent: upload it again.
      auto requeue = BQ_TRY(conn.prepare(
          "UPDATE book_reading_session_slices SET sync_status = 'pending', locked_at = NULL, "
          "last_sync_error = NULL, next_sync_attempt_at = NULL WHERE uuid = ?1"));
      requeue.bind(1, incoming.uuid);
      BQ_CHECK(requeue.run());
      return false;
    }
  }

  const int64_t stored_seconds = stored ? std::max<int64_t>(stored->read_seconds, 0) : 0;
  const int64_t stored_chars = stored ? std::max<int64_t>(stored->estimated_chars, 0) : 0;
  const int64_t stored_sessions = stored ? std::max<int64_t>(stored->session_count, 0) : 0;
  const int64_t in_seconds = std::max<int64_t>(incoming.read_seconds, 0);
  const int64_t in_chars = std::max<int64_t>(incoming.estimated_chars, 0);
  const int64_t in_sessions = std::max<int64_t>(incoming.session_count, 0);
  // The larger value is taken and not the sum, because both sides describe the same reading.
  // Merging a copy again therefore adds nothing: stored 60 with incoming 10 stays 60, with
  // incoming 90 becomes 90.
  const int64_t seconds = std::max(stored_seconds, in_seconds);
  const int64_t chars = std::max(stored_chars, in_chars);
  const int64_t sessions = std::max(stored_sessions, in_sessions);

  const auto in_baseline = clamp_percentage(incoming.baseline_percentage);
  const auto in_max = clamp_percentage(incoming.max_percentage);
  // An absent incoming percentage does not erase a stored one.
  const auto baseline = larger_percentage(
      stored ? clamp_percentage(stored->baseline_percentage) : std::nullopt, in_baseline);
  const auto max_percentage =
      larger_percentage(stored ? clamp_percentage(stored->max_percentage) : std::nullopt, in_max);

  // True when the result is what the sender already holds. If the stored side is ahead in any
  // value, the merged slice becomes 'pending' and is offered for upload.
  const bool synced = seconds == in_seconds && chars == in_chars && sessions == in_sessions &&
                      (!stored || incoming.updated_at >= stored->updated_at) &&
                      percentages_equal(baseline, in_baseline) &&
                      percentages_equal(max_percentage, in_max);
  // A new slice is a change. For a stored one the merged values are compared with the raw stored
  // ones, so a negative counter raised to 0 counts too. With equal values, only the revival of a
  // deleted slice is a change.
  bool changed = true;
  if (stored) {
    const bool same_as_stored = seconds == stored->read_seconds &&
                                chars == stored->estimated_chars &&
                                sessions == stored->session_count &&
                                percentages_equal(baseline, stored->baseline_percentage) &&
                                percentages_equal(max_percentage, stored->max_percentage) &&
                                stored->updated_at >= incoming.updated_at;
    if (same_as_stored) changed = stored->deleted_at.has_value();
  }

  // Runs for an unchanged slice as well, to refresh its synchronisation columns. On conflict the
  // session, book, device, date and start are left alone, since the identity check has shown them
  // equal; deleted_at becomes NULL, which is what revives a slice.
  auto upsert = BQ_TRY(conn.prepare(
      "INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, "
      "local_date, started_at, read_seconds, estimated_chars, counts_as_session, "
      "baseline_percentage, max_percentage, updated_at, deleted_at, sync_status, locked_at, "
      "last_synced_at, last_sync_error, next_sync_attempt_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL, ?13, NULL, ?14, NULL, "
      "NULL) "
      "ON CONFLICT(uuid) DO UPDATE SET read_seconds = excluded.read_seconds, "
      "estimated_chars = excluded.estimated_chars, counts_as_session = excluded.counts_as_session, "
      "baseline_percentage = excluded.baseline_percentage, "
      "max_percentage = excluded.max_percentage, updated_at = MAX(updated_at, "
      "excluded.updated_at), "
      "deleted_at = NULL, sync_status = excluded.sync_status, locked_at = NULL, "
      "last_synced_at = excluded.last_synced_at, last_sync_error = NULL, "
      "next_sync_attempt_at = NULL"));
  upsert.bind_all(incoming.uuid, incoming.session_uuid, incoming.book_uuid, incoming.device_uuid,
                  incoming.local_date, incoming.started_at, seconds, chars, sessions, baseline,
                  max_percentage, incoming.updated_at, synced ? "synced" : "pending", synced_at);
  BQ_CHECK(upsert.run());
  if (rebuild_now && changed) BQ_CHECK(rebuild_book_reading_daily_stats(conn, incoming.book_uuid));
  return changed;
}

// Postpones the rebuilds, so 100 slices of three books cost three rebuilds and not 100. An error
// midway returns before any rebuild, so the caller's transaction is what keeps slices and
// statistics in step.
Result<size_t> merge_reading_session_slices(Connection& conn,
                                            std::span<const CloudReadingSessionSliceEntry> slices,
                                            int64_t synced_at) {
  size_t changed = 0;
  // A set gives each book once and fixes the rebuild order, whatever the order of the slices.
  std::set<std::string> books;
  for (const auto& slice : slices) {
    if (BQ_TRY(merge_remote_reading_session_slice(conn, slice, synced_at, false))) {
      ++changed;
      books.insert(slice.book_uuid);
    }
  }
  for (const auto& book : books) BQ_CHECK(rebuild_book_reading_daily_stats(conn, book));
  return changed;
}

}  // namespace bq::db
