/*
 * Builds the streak, volume, goal and habit figures from stored reading rows and a calendar
 * prepared by the caller. The order matters: the sums of each day are read first because the daily
 * goal and the streak days share them, and the year's months come next because the recent months
 * and the yearly goal are taken from them. Day totals and weekdays come from
 * book_reading_daily_stats, while time buckets and devices come from book_reading_session_slices,
 * so the two groups need not add up to the same number of seconds. A statement that fails ends the
 * build with its error instead of a partly filled result.
 */
#include "core/library/reading/home_reading_stats.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/db/schema.h"
#include "core/domain/setting_values.h"
#include "core/domain/settings_registry.h"
#include "core/utils/text.h"

namespace bq::library::reading {

namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
// The order is part of the contract: time_bucket_of returns entries by index, the per-bucket sums
// use the same indexes, and the result lists the buckets in this order.
constexpr std::array<std::string_view, 4> kBuckets = {"late_night", "morning", "afternoon",
                                                      "evening"};
constexpr std::string_view kGoalKey = "reading.goal.v1";
constexpr std::string_view kUnknownDevice = "Unknown device";
// How this installation describes itself when it has no device row yet.
constexpr std::string_view kThisDevicePlatform = "linux";

// Adds without signed overflow, stopping at the largest value. A negative b counts as 0, which
// also keeps kMaxI64 - b from overflowing. Adding -5 to 10 gives 10.
int64_t add_saturating(int64_t a, int64_t b) {
  b = std::max<int64_t>(b, 0);
  return a > kMaxI64 - b ? kMaxI64 : a + b;
}

// The sums of one local date over its books. The zero defaults matter, because a map lookup that
// creates a missing day must read as a day without reading.
struct DailySums {
  int64_t read_seconds = 0;
  int64_t estimated_chars = 0;
  int64_t session_count = 0;
  int64_t book_count = 0;
  std::optional<int64_t> last_read_at;
};

// A stored setting wins over the registry's default. With neither, the parser receives empty text,
// so the outcome is then the parser's decision.
Result<domain::ReadingGoalSettings> load_reading_goal_settings(db::Connection& conn) {
  std::string text;
  if (auto row = BQ_TRY(db::read_setting_row(conn, kGoalKey))) {
    text = row->value;
  } else if (const auto* definition = domain::setting_definition_for_key(kGoalKey)) {
    text = std::string(definition->default_value);
  }
  return domain::parse_reading_goal_settings(text);
}

// A target of 0 or less means the goal is switched off: current is still reported, the rest keeps
// its defaults. Otherwise, 900 of 1800 gives remaining 900 and progress 0.5, and 2700 of 1800
// gives remaining 0, progress 1.0 and completed.
GoalProgress goal_progress(int64_t current, int64_t target) {
  GoalProgress goal;
  goal.current = current;
  if (target <= 0) return goal;
  goal.target = target;
  goal.enabled = true;
  goal.remaining = std::max<int64_t>(target - current, 0);
  goal.completed = current >= target;
  goal.progress = std::min(1.0, static_cast<double>(current) / static_cast<double>(target));
  return goal;
}

// Returns the display name and the normalised kind. The device's row comes first, then this
// installation's own description when the uuid is its own, and last a generic name with kind
// "other". A device without a row therefore still appears in the list.
Result<std::pair<std::string, std::string>> resolve_stats_device(
    db::Connection& conn, const std::string& device_uuid,
    const std::optional<std::string>& current_device_uuid) {
  if (auto device = BQ_TRY(db::get_cloud_device(conn, device_uuid))) {
    // A name made up of whitespace is empty after trimming and gets the generic name.
    std::string name(trim_unicode_whitespace(device->device_name));
    if (name.empty()) name = std::string(kUnknownDevice);
    return std::pair{name, normalize_stats_device_kind(device->device_kind.value_or(""))};
  }
  if (current_device_uuid && *current_device_uuid == device_uuid) {
    const std::optional<std::string> platform{std::string(kThisDevicePlatform)};
    const auto kind = db::derive_device_kind(platform, std::nullopt, std::nullopt);
    return std::pair{std::string(kThisDevicePlatform),
                     normalize_stats_device_kind(kind.value_or(""))};
  }
  return std::pair{std::string(kUnknownDevice), std::string("other")};
}

}  // namespace

// Each limit belongs to the later bucket: 21599 is "late_night" and 21600 is "morning". The value
// is not range-checked, so a negative one lands in the first bucket and one past the end of the
// day in the last.
std::string_view time_bucket_of(int64_t seconds_of_day) {
  if (seconds_of_day < 21600) return kBuckets[0];
  if (seconds_of_day < 43200) return kBuckets[1];
  if (seconds_of_day < 64800) return kBuckets[2];
  return kBuckets[3];
}

// The match is exact and case-sensitive, so "Phone" and an empty kind both become "other".
std::string normalize_stats_device_kind(std::string_view kind) {
  for (std::string_view known : {"eink", "phone", "tablet", "laptop", "desktop"}) {
    if (kind == known) return std::string(kind);
  }
  return "other";
}

// The calendar's window must hold at least one day, since its front is read without a check. As
// the statements share no transaction here, a write from elsewhere between two of them can show in
// one card and not in another, unless the caller holds one.
Result<HomeReadingStats> build_home_reading_stats(db::Connection& conn,
                                                  const ReadingCalendar& calendar) {
  HomeReadingStats stats;
  const std::string& today = calendar.today;

  // The sums of each day in the calendar window, read once: today's goal and
  // the streak days both take theirs from here.
  std::map<std::string, DailySums> daily;
  {
    // The CASE has no ELSE, so a book whose row holds only zeros yields NULL and is left out of
    // the distinct count. Dates are compared as text, which follows calendar order for
    // zero-padded, year-first dates.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT local_date, COALESCE(SUM(read_seconds), 0), COALESCE(SUM(estimated_chars), 0), "
        "COALESCE(SUM(session_count), 0), COUNT(DISTINCT CASE WHEN read_seconds > 0 OR "
        "estimated_chars > 0 OR session_count > 0 THEN book_uuid END), MAX(last_read_at) "
        "FROM book_reading_daily_stats WHERE local_date >= ?1 AND local_date <= ?2 "
        "GROUP BY local_date"));
    // The upper bound is today, so a window day after today finds no sums and keeps its zeros.
    stmt.bind_all(calendar.window.front().local_date, today);
    while (BQ_TRY(stmt.step())) {
      DailySums& sums = daily[BQ_TRY(stmt.text(0))];
      sums.read_seconds = BQ_TRY(stmt.integer(1));
      sums.estimated_chars = BQ_TRY(stmt.integer(2));
      sums.session_count = BQ_TRY(stmt.integer(3));
      sums.book_count = BQ_TRY(stmt.integer(4));
      sums.last_read_at = BQ_TRY(stmt.optional_integer(5));
    }
  }

  // This year's months: characters read and books finished in each.
  stats.volume.year = calendar.year;
  {
    // The month keys travel as one JSON array, so a single bound parameter serves a list of any
    // length.
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& month : calendar.months) keys.push_back(month.key);
    std::map<std::string, int64_t> chars;
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT substr(d.local_date, 1, 7) AS month_key, COALESCE(SUM(d.estimated_chars), 0) "
        "FROM book_reading_daily_stats d WHERE substr(d.local_date, 1, 7) IN "
        "(SELECT value FROM json_each(?1)) GROUP BY month_key"));
    stmt.bind(1, keys.dump());
    while (BQ_TRY(stmt.step())) chars[BQ_TRY(stmt.text(0))] = BQ_TRY(stmt.integer(1));
    auto finished =
        BQ_TRY(conn.prepare("SELECT COUNT(*) FROM book_stats WHERE finished_at IS NOT NULL AND "
                            "finished_at >= ?1 AND finished_at < ?2"));
    for (const auto& month : calendar.months) {
      // The statement is reused for every month and has to be reset before new bounds are bound.
      BQ_CHECK(finished.reset());
      // The range includes the start and excludes the end, so a book finished exactly when a month
      // begins is counted in that month alone, provided one month's end is the next one's start.
      finished.bind_all(month.start, month.end);
      BQ_TRY(finished.step());
      // A month without daily rows is missing from chars, and the lookup then creates it as 0.
      stats.volume.months.push_back(
          {month.key, month.index, BQ_TRY(finished.integer(0)), chars[month.key]});
    }
  }

  // The recent months come from the year's months. The daily goal measures
  // today's reading time, the yearly goal the books finished this year.
  const domain::ReadingGoalSettings goal = BQ_TRY(load_reading_goal_settings(conn));
  // The outer loop runs over the keys, so the recent months keep the order of the keys. A key that
  // matches no month of the year adds nothing.
  for (const std::string& key : calendar.recent_month_keys) {
    for (const auto& month : stats.volume.months) {
      if (month.month == key) stats.volume.recent_months.push_back(month);
    }
  }
  // The lookup adds a zero entry when today has no rows. The streak days below then find that
  // entry, which reads the same as a missing one.
  const int64_t today_seconds = std::max<int64_t>(daily[today].read_seconds, 0);
  // Minutes become seconds, 30 giving 1800. The comparison comes before the multiplication because
  // a count above kMaxI64 / 60 would overflow it.
  const int64_t daily_target = goal.daily_read_minutes > static_cast<uint64_t>(kMaxI64 / 60)
                                   ? kMaxI64
                                   : static_cast<int64_t>(goal.daily_read_minutes) * 60;
  int64_t finished_this_year = 0;
  for (const auto& month : stats.volume.months) {
    finished_this_year = add_saturating(finished_this_year, month.finished_book_count);
  }
  const int64_t yearly_target = goal.yearly_finished_book_count > static_cast<uint64_t>(kMaxI64)
                                    ? kMaxI64
                                    : static_cast<int64_t>(goal.yearly_finished_book_count);
  stats.goal.local_date = today;
  stats.goal.year = calendar.year;
  stats.goal.daily = goal_progress(today_seconds, daily_target);
  stats.goal.yearly = goal_progress(finished_this_year, yearly_target);

  // The streak counts back from today to the first day without reading;
  // every day of the window carries its sums.
  {
    // Any of the three figures makes a day count, so a day with characters but no seconds keeps
    // the streak alive. This is the same test that book_count uses above.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT EXISTS(SELECT 1 FROM book_reading_daily_stats WHERE local_date = ?1 AND "
        "(read_seconds > 0 OR estimated_chars > 0 OR session_count > 0))"));
    for (const std::string& date : calendar.streak_dates) {
      BQ_CHECK(stmt.reset());
      stmt.bind(1, date);
      BQ_TRY(stmt.step());
      // The first empty date ends the count. If that is the first date in the list, the streak is
      // 0, however long the run before it was.
      if (!BQ_TRY(stmt.boolean(0))) break;
      ++stats.streak.current_streak_days;
    }
  }
  stats.streak.current_month = calendar.month_start;
  for (const auto& day : calendar.window) {
    HomeStreakDay entry;
    entry.local_date = day.local_date;
    entry.day = day.day;
    if (auto it = daily.find(day.local_date); it != daily.end()) {
      entry.read_seconds = it->second.read_seconds;
      entry.estimated_chars = it->second.estimated_chars;
      entry.session_count = it->second.session_count;
      entry.book_count = it->second.book_count;
      entry.last_read_at = it->second.last_read_at;
    }
    stats.streak.days.push_back(std::move(entry));
  }

  // Habits over the last kHabitPeriodDays days: each day's reading time, the
  // totals and averages, and the weekday read most.
  const Date today_date = BQ_TRY(parse_local_date(today));
  // Today is part of the period, hence the minus one: 2026-03-04 less 89 days is 2025-12-05.
  const Date period_start{std::chrono::sys_days(today_date) -
                          std::chrono::days(kHabitPeriodDays - 1)};
  HomeHabit& habit = stats.habit;
  habit.period_start_date = format_local_date(period_start);
  habit.period_end_date = today;
  std::map<std::string, int64_t> habit_seconds;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT local_date, COALESCE(SUM(read_seconds), 0) FROM book_reading_daily_stats "
        "WHERE local_date >= ?1 AND local_date <= ?2 GROUP BY local_date"));
    stmt.bind_all(habit.period_start_date, today);
    while (BQ_TRY(stmt.step())) {
      // A negative daily sum is stored as 0 so that it cannot lower the totals or the averages.
      habit_seconds[BQ_TRY(stmt.text(0))] = std::max<int64_t>(BQ_TRY(stmt.integer(1)), 0);
    }
  }
  std::array<int64_t, 7> weekday_seconds{};
  // Walks every date rather than the rows found, so days without reading appear as zeros. The
  // steps are whole calendar days, which clock changes do not affect.
  for (int64_t i = 0; i < kHabitPeriodDays; ++i) {
    const std::chrono::sys_days day = std::chrono::sys_days(period_start) + std::chrono::days(i);
    const std::string text = format_local_date(Date{day});
    const int64_t seconds = habit_seconds[text];
    habit.days.push_back({text, seconds});
    habit.total_read_seconds = add_saturating(habit.total_read_seconds, seconds);
    if (seconds > 0) ++habit.active_day_count;
    // The ISO number runs from 1 for Monday to 7 for Sunday, so the array index is one less.
    const unsigned weekday = std::chrono::weekday(day).iso_encoding();
    weekday_seconds[weekday - 1] = add_saturating(weekday_seconds[weekday - 1], seconds);
  }
  // Divides by the full period, idle days included, and drops the fraction. 72000 seconds read on
  // a single day give 800 here and 72000 for the active-day average.
  habit.average_daily_read_seconds = habit.total_read_seconds / kHabitPeriodDays;
  habit.average_active_day_read_seconds =
      habit.active_day_count > 0 ? habit.total_read_seconds / habit.active_day_count : 0;
  for (unsigned w = 1; w <= 7; ++w) {
    habit.weekdays.push_back({w, weekday_seconds[w - 1]});
    // The comparison is strict, so on a tie the earlier weekday stays. If Monday and Friday both
    // have 600 seconds, the result is 1; with no reading it stays unset.
    if (weekday_seconds[w - 1] > 0 &&
        (!habit.preferred_weekday ||
         weekday_seconds[w - 1] > weekday_seconds[*habit.preferred_weekday - 1])) {
      habit.preferred_weekday = w;
    }
  }

  // Time buckets by the local start time of each slice.
  std::array<int64_t, 4> bucket_seconds{};
  std::array<int64_t, 4> bucket_sessions{};
  {
    // Slices of sessions prefixed "legacy:" and those without a positive start time are kept out
    // of the buckets. The device query below has no such condition, so their seconds still count
    // there.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT started_at, counts_as_session, read_seconds FROM book_reading_session_slices "
        "WHERE local_date >= ?1 AND local_date <= ?2 AND deleted_at IS NULL AND started_at > 0 "
        "AND substr(session_uuid, 1, 7) != 'legacy:'"));
    stmt.bind_all(habit.period_start_date, today);
    while (BQ_TRY(stmt.step())) {
      auto seconds_of_day = local_seconds_of_day(BQ_TRY(stmt.integer(0)));
      // Without a usable local time the slice adds neither seconds nor sessions to a bucket.
      if (!seconds_of_day) continue;
      const std::string_view bucket = time_bucket_of(*seconds_of_day);
      // The search always succeeds, because time_bucket_of returns entries of kBuckets.
      const size_t index = static_cast<size_t>(std::find(kBuckets.begin(), kBuckets.end(), bucket) -
                                               kBuckets.begin());
      bucket_sessions[index] = add_saturating(bucket_sessions[index], BQ_TRY(stmt.integer(1)));
      bucket_seconds[index] = add_saturating(bucket_seconds[index], BQ_TRY(stmt.integer(2)));
    }
  }
  // Chosen by seconds, not by sessions, and a tie goes to the earlier bucket. Sessions without any
  // seconds leave it unset.
  std::optional<size_t> preferred_bucket;
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    habit.time_buckets.push_back({std::string(kBuckets[i]), bucket_seconds[i], bucket_sessions[i]});
    if (bucket_seconds[i] > 0 &&
        (!preferred_bucket || bucket_seconds[i] > bucket_seconds[*preferred_bucket])) {
      preferred_bucket = i;
    }
  }
  if (preferred_bucket) habit.preferred_time_bucket = std::string(kBuckets[*preferred_bucket]);

  // The devices read on in the period, most reading time first; the first
  // one is the preferred device.
  {
    const auto current_device = BQ_TRY(db::get_device_uuid(conn));
    const auto ordinals = BQ_TRY(db::cloud_device_name_ordinals(conn));
    // The left join keeps devices that have no cloud_devices row and drops those whose row is
    // marked deleted. Filtering on d.deleted_at alone would not tell the reader that both cases
    // are meant to be covered.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT s.device_uuid, COALESCE(SUM(s.read_seconds), 0) FROM book_reading_session_slices "
        "s LEFT JOIN cloud_devices d ON d.device_uuid = s.device_uuid WHERE s.local_date >= ?1 "
        "AND s.local_date <= ?2 AND s.deleted_at IS NULL AND s.read_seconds > 0 AND "
        "(d.device_uuid IS NULL OR d.deleted_at IS NULL) GROUP BY s.device_uuid "
        "ORDER BY s.device_uuid"));
    stmt.bind_all(habit.period_start_date, today);
    while (BQ_TRY(stmt.step())) {
      const std::string device_uuid = BQ_TRY(stmt.text(0));
      const int64_t seconds = BQ_TRY(stmt.integer(1));
      if (seconds <= 0) continue;
      auto [name, kind] = BQ_TRY(resolve_stats_device(conn, device_uuid, current_device));
      HabitDevice device{std::nullopt, std::move(name), std::move(kind), seconds};
      // The ordinal is set just for devices the map knows; the others keep it absent.
      if (auto it = ordinals.find(device_uuid); it != ordinals.end()) {
        device.device_name_ordinal = static_cast<uint32_t>(it->second);
      }
      habit.devices.push_back(std::move(device));
    }
    // Equal times are ordered by name. The sort is stable, so devices equal in both keep the uuid
    // order of the query and the preferred device does not change between runs on the same data.
    std::stable_sort(habit.devices.begin(), habit.devices.end(),
                     [](const HabitDevice& a, const HabitDevice& b) {
                       if (a.read_seconds != b.read_seconds) return a.read_seconds > b.read_seconds;
                       return a.device_name < b.device_name;
                     });
    if (!habit.devices.empty()) {
      habit.preferred_device_kind = habit.devices.front().device_kind;
      habit.preferred_device_name = habit.devices.front().device_name;
    }
  }
  return stats;
}

}  // namespace bq::library::reading
