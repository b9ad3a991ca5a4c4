/*
 * Brings an existing database up to the current form: old setting rows, the sync intents table and
 * stored reading, queue and sync rows. The settings steps and the table rebuild look at the
 * present state and change only what still has an old or incomplete form. The data migrations
 * instead leave a mark in brindlequay_data_migrations and are skipped once it exists, each running
 * with its mark in one savepoint. Legacy settings have to be converted before the registry fills
 * in defaults, since a default row already under a target key would make the conversion skip it.
 */
#include "core/db/migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/db/schema.h"
#include "core/db/schema_objects.h"
#include "core/domain/appearance_defaults.h"
#include "core/domain/cloud_object_refs.h"
#include "core/domain/reader_theme.h"
#include "core/domain/reader_theme_json.h"
#include "core/domain/setting_values_validation.h"
#include "core/domain/settings_registry.h"
#include "core/json/nesting.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::db {

namespace {

// Nesting is measured on the text before it is parsed; a theme 128 levels deep is still read, one
// with 129 counts as empty.
constexpr size_t kMaxStoredThemeDepth = 128;

struct SettingRow {
  std::string value;
  int64_t updated_at = 0;
};

// A missing row gives an empty optional, which callers can tell from a row whose value is an empty
// text.
Result<std::optional<SettingRow>> read_setting_row(Connection& conn, std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare("SELECT value, updated_at FROM settings WHERE key = ?1"));
  stmt.bind_all(key);
  if (!BQ_TRY(stmt.step())) return std::optional<SettingRow>();
  return std::optional<SettingRow>(SettingRow{BQ_TRY(stmt.text(0)), BQ_TRY(stmt.integer(1))});
}

Result<bool> setting_exists(Connection& conn, std::string_view key) {
  return BQ_TRY(read_setting_row(conn, key)).has_value();
}

// A plain INSERT, so a key that already exists makes it fail; derive_setting checks for the target
// first.
Status insert_setting(Connection& conn, std::string_view key, std::string_view value,
                      int64_t updated_at) {
  auto stmt =
      BQ_TRY(conn.prepare("INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)"));
  stmt.bind_all(key, value, updated_at);
  return stmt.run();
}

// A new row gets updated_at 0; an existing row keeps its own.
Status upsert_setting_keep_time(Connection& conn, std::string_view key, std::string_view value) {
  auto stmt =
      BQ_TRY(conn.prepare("INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, 0) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  stmt.bind_all(key, value);
  return stmt.run();
}

// Deleting a key that has no row succeeds too, so the folds can call this without looking first.
Status delete_setting(Connection& conn, std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare("DELETE FROM settings WHERE key = ?1"));
  stmt.bind_all(key);
  return stmt.run();
}

// The old boolean texts: "1" or "true" after trimming, in any ASCII case.
bool is_loose_true(std::string_view text) {
  std::string lower(trim_unicode_whitespace(text));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "1" || lower == "true";
}

// Stricter than is_loose_true: " TRUE " is true there and false here, as nothing is trimmed and
// case counts.
bool is_exact_true(std::string_view text) { return text == "1" || text == "true"; }

// Inserts `target` from the legacy row `source` unless the target exists.
Status derive_setting(Connection& conn, std::string_view source, std::string_view target,
                      std::string_view when_true, std::string_view when_false) {
  auto old_row = BQ_TRY(read_setting_row(conn, source));
  // An existing target is left alone whatever its value, so a later run can't overwrite a choice
  // made since. Without a legacy row nothing is inserted either.
  if (!old_row || BQ_TRY(setting_exists(conn, target))) return {};
  // The new row takes over the time of the old one, so the conversion doesn't look like a fresh
  // change. The old row stays, which lets one source feed several targets.
  return insert_setting(conn, target, is_loose_true(old_row->value) ? when_true : when_false,
                        old_row->updated_at);
}

// The stored theme as a JSON tree; anything that is not a readable object
// counts as an empty object.
nlohmann::json stored_theme_object(const std::optional<SettingRow>& row) {
  if (!row || bq::json::max_json_depth(row->value) > kMaxStoredThemeDepth)
    return nlohmann::json::object();
  // With exceptions turned off, broken text gives a discarded value, which the next line catches.
  nlohmann::json tree = nlohmann::json::parse(row->value, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) return nlohmann::json::object();
  return tree;
}

// A member of another type counts as missing: "doubleColumn": "yes" gives false, and so does a
// typography that is not an object.
bool typography_has_bool(const nlohmann::json& theme, const char* member) {
  auto typography = theme.find("typography");
  if (typography == theme.end() || !typography->is_object()) return false;
  auto value = typography->find(member);
  return value != typography->end() && value->is_boolean();
}

constexpr std::string_view kThemeKey = "reader.theme.v1";

// Moves the separate JavaScript switch into the stored theme. It edits the raw tree, so members
// that this code does not know survive the rewrite. A boolean already in the theme wins over the
// legacy row.
Status fold_allow_javascript_setting(Connection& conn) {
  auto theme_row = BQ_TRY(read_setting_row(conn, kThemeKey));
  nlohmann::json theme = stored_theme_object(theme_row);
  auto current = theme.find("allowJavaScript");
  if (current == theme.end() || !current->is_boolean()) {
    auto legacy = BQ_TRY(read_setting_row(conn, "reader.allow_javascript"));
    // Without a legacy row, or with a text other than "1" or "true", the member becomes false.
    theme["allowJavaScript"] = legacy && is_exact_true(legacy->value);
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw on it.
    BQ_CHECK(upsert_setting_keep_time(
        conn, kThemeKey, theme.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
  // Runs only after the theme was stored or needed no change, so a failed write leaves the legacy
  // value to be read again.
  return delete_setting(conn, "reader.allow_javascript");
}

// Does the same for the column setting, whose meaning is inverted: the legacy row disables what
// the theme member enables. Unlike the fold above it goes through the typed theme, so the row is
// rewritten in the form serialize_reader_theme produces.
Status fold_double_column_setting(Connection& conn) {
  auto theme_row = BQ_TRY(read_setting_row(conn, kThemeKey));
  nlohmann::json tree = stored_theme_object(theme_row);
  if (!typography_has_bool(tree, "doubleColumn")) {
    auto legacy = BQ_TRY(read_setting_row(conn, "reader.disable_double_column"));
    domain::ReaderTheme theme = domain::default_reader_theme_values();
    if (theme_row) {
      // A stored theme that can't be parsed leaves the default theme in place instead of failing
      // the migration.
      if (auto parsed = domain::parse_reader_theme(theme_row->value)) theme = *parsed;
    }
    // A theme that holds disableDoubleColumn keeps the value the parsed theme has. Otherwise the
    // legacy row decides: "1" gives false, while "0" or no row gives true.
    if (!typography_has_bool(tree, "disableDoubleColumn"))
      theme.typography.double_column = !(legacy && is_exact_true(legacy->value));
    std::string text = BQ_TRY(domain::serialize_reader_theme(theme));
    BQ_CHECK(upsert_setting_keep_time(conn, kThemeKey, text));
  }
  return delete_setting(conn, "reader.disable_double_column");
}

// Columns found only in the older table; rebuild_legacy_sync_intents takes a single one of them as
// proof of the old form.
constexpr std::string_view kLegacyIntentColumns[] = {"urgency", "target_at", "deadline_at",
                                                     "request_pool", "estimated_requests"};

// The current form of `cloud_sync_intents` under a temporary name, filled
// from the older table, which it then replaces.
std::string rebuild_intents_sql() {
  // The first DROP clears a leftover temporary table, on which CREATE would fail. Columns are
  // copied by name, so the legacy ones are left behind. The old table has to go before the rename
  // can take its name, and SQLite drops its indexes and triggers along with it.
  return "\nDROP TABLE IF EXISTS cloud_sync_intents_scheduler_new;\n"
         "CREATE TABLE cloud_sync_intents_scheduler_new (" +
         table_body({sync_intents_columns()}) + R"sql();
INSERT INTO cloud_sync_intents_scheduler_new (id, account_key, scopes_json, entity_keys_json, earliest_at,
    requires_scan, coalesce_key, reason, evidence_json, status, run_id, created_at, updated_at)
  SELECT id, account_key, scopes_json, entity_keys_json, earliest_at, requires_scan, coalesce_key, reason,
    evidence_json, status, run_id, created_at, updated_at FROM cloud_sync_intents;
DROP TABLE cloud_sync_intents;
ALTER TABLE cloud_sync_intents_scheduler_new RENAME TO cloud_sync_intents;
)sql";
}

// Daily statistics of older releases become slices of this device. Rows of
// books that no longer exist are passed over: the slices' foreign key would
// refuse them and fail the migration at every start.
constexpr std::string_view kDailySlicesSql = R"sql(
INSERT OR IGNORE INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, local_date,
    started_at, read_seconds, estimated_chars, counts_as_session, baseline_percentage, max_percentage,
    updated_at, sync_status)
SELECT 'legacy:v3:' || ?1 || ':daily:' || d.book_uuid || ':' || d.local_date,
       'legacy:v3:' || ?1 || ':daily:' || d.book_uuid,
       d.book_uuid, ?1, d.local_date, COALESCE(d.last_read_at, 0),
       MAX(d.read_seconds, 0), MAX(d.estimated_chars, 0), MAX(d.session_count, 0), 0,
       CASE WHEN d.max_percentage IS NULL THEN NULL ELSE MIN(MAX(d.max_percentage, 0.0), 1.0) END,
       COALESCE(d.last_read_at, 0), 'pending'
FROM book_reading_daily_stats d
WHERE EXISTS (SELECT 1 FROM books b WHERE b.uuid = d.book_uuid)
)sql";

// Covers what a book's totals hold beyond its daily rows, as one slice per book. With 1000 total
// seconds and 700 in daily rows the slice gets 300; with 500 against 700 it gets 0. A higher
// last_percentage alone is enough to create a slice. It is dated on the book's last daily row, or
// 1970-01-01 without one. The uuid is built from device, book and date, so OR IGNORE skips a slice
// that is already there.
constexpr std::string_view kAdjustmentSlicesSql = R"sql(
WITH daily AS (
  SELECT book_uuid,
         SUM(MAX(read_seconds, 0)) AS read_seconds,
         SUM(MAX(estimated_chars, 0)) AS estimated_chars,
         SUM(MAX(session_count, 0)) AS session_count,
         MAX(MIN(MAX(COALESCE(max_percentage, 0.0), 0.0), 1.0)) AS max_percentage,
         MAX(local_date) AS last_date
  FROM book_reading_daily_stats GROUP BY book_uuid
), totals AS (
  SELECT s.book_uuid, COALESCE(s.last_read_at, 0) AS last_read_at, s.last_percentage,
         COALESCE(s.total_read_seconds, 0) AS total_read_seconds,
         COALESCE(s.total_estimated_chars, 0) AS total_estimated_chars,
         COALESCE(s.reading_session_count, 0) AS reading_session_count,
         COALESCE(d.read_seconds, 0) AS daily_read_seconds,
         COALESCE(d.estimated_chars, 0) AS daily_estimated_chars,
         COALESCE(d.session_count, 0) AS daily_session_count,
         COALESCE(d.max_percentage, 0.0) AS daily_max_percentage,
         COALESCE(d.last_date, '1970-01-01') AS slice_date
  FROM book_stats s LEFT JOIN daily d ON d.book_uuid = s.book_uuid
  WHERE EXISTS (SELECT 1 FROM books b WHERE b.uuid = s.book_uuid)
)
INSERT OR IGNORE INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, local_date,
    started_at, read_seconds, estimated_chars, counts_as_session, baseline_percentage, max_percentage,
    updated_at, sync_status)
SELECT 'legacy:v3:' || ?1 || ':adjustment:' || t.book_uuid || ':' || t.slice_date,
       'legacy:v3:' || ?1 || ':adjustment:' || t.book_uuid,
       t.book_uuid, ?1, t.slice_date, t.last_read_at,
       MAX(t.total_read_seconds - t.daily_read_seconds, 0),
       MAX(t.total_estimated_chars - t.daily_estimated_chars, 0),
       CASE WHEN t.reading_session_count > t.daily_session_count
            THEN t.reading_session_count - t.daily_session_count ELSE 0 END,
       0,
       CASE WHEN t.last_percentage IS NULL THEN NULL ELSE MIN(MAX(t.last_percentage, 0.0), 1.0) END,
       t.last_read_at, 'pending'
FROM totals t
WHERE t.total_read_seconds > t.daily_read_seconds
   OR t.total_estimated_chars > t.daily_estimated_chars
   OR t.reading_session_count > t.daily_session_count
   OR MIN(MAX(COALESCE(t.last_percentage, 0.0), 0.0), 1.0) > t.daily_max_percentage
)sql";

// Adds the characters by which a day's statistics exceed the live slices of that book and day:
// 1200 against 900 gives a slice of 300, equal numbers give none. Deleted slices don't count, and
// a day without slices counts as 0. Seconds and sessions are 0 and the percentages NULL, so the
// slice adds characters only.
constexpr std::string_view kEstimatedCharsSql = R"sql(
WITH live AS (
  SELECT book_uuid, local_date, SUM(MAX(estimated_chars, 0)) AS estimated_chars
  FROM book_reading_session_slices WHERE deleted_at IS NULL GROUP BY book_uuid, local_date
)
INSERT OR IGNORE INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, local_date,
    started_at, read_seconds, estimated_chars, counts_as_session, baseline_percentage, max_percentage,
    updated_at, sync_status)
SELECT 'legacy:chars:v4:' || ?1 || ':' || d.book_uuid || ':' || d.local_date,
       'legacy:chars:v4:' || ?1 || ':' || d.book_uuid,
       d.book_uuid, ?1, d.local_date, 0, 0,
       d.estimated_chars - COALESCE(l.estimated_chars, 0), 0, NULL, NULL,
       COALESCE(d.last_read_at, 0), 'pending'
FROM book_reading_daily_stats d
LEFT JOIN live l ON l.book_uuid = d.book_uuid AND l.local_date = d.local_date
WHERE d.estimated_chars > COALESCE(l.estimated_chars, 0)
  AND EXISTS (SELECT 1 FROM books b WHERE b.uuid = d.book_uuid)
)sql";

// Copies live slices stored under the shared device names 'legacy' and 'legacy:v2' to this device.
// The kind is read from the uuid prefix; the lengths 18 and 21 are those of the compared texts and
// must change with them. The new uuid has the same pattern as in kDailySlicesSql and
// kAdjustmentSlicesSql, so a slice already made there for the same kind, book and date is kept and
// not doubled.
constexpr std::string_view kOriginCopySql = R"sql(
INSERT OR IGNORE INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, local_date,
    started_at, read_seconds, estimated_chars, counts_as_session, baseline_percentage, max_percentage,
    updated_at, deleted_at, sync_status)
SELECT 'legacy:v3:' || ?1 || ':' || s.kind || s.book_uuid || ':' || s.local_date,
       'legacy:v3:' || ?1 || ':' || s.kind || s.book_uuid,
       s.book_uuid, ?1, s.local_date, s.started_at,
       MAX(s.read_seconds, 0), MAX(s.estimated_chars, 0), MAX(s.counts_as_session, 0),
       s.baseline_percentage, s.max_percentage, s.updated_at, NULL, 'pending'
FROM (SELECT *,
             CASE WHEN substr(uuid, 1, 18) = 'legacy-adjustment:' OR substr(uuid, 1, 21) = 'legacy:v2:adjustment:'
                  THEN 'adjustment:' ELSE 'daily:' END AS kind
      FROM book_reading_session_slices
      WHERE deleted_at IS NULL AND device_uuid IN ('legacy', 'legacy:v2')) s
)sql";

// Marks the copied originals as deleted. The time is later than the row's last update even if the
// clock is behind: updated_at 2000 with a clock of 1500 gives 2001. Both columns get the same
// number because SQLite evaluates the right-hand sides with the old row. The sync fields are
// cleared so that the deletion is pending without an old lock, error or wait.
constexpr std::string_view kOriginTombstoneSql = R"sql(
UPDATE book_reading_session_slices
SET deleted_at = MAX(?1, updated_at + 1), updated_at = MAX(?1, updated_at + 1), sync_status = 'pending',
    locked_at = NULL, last_synced_at = NULL, last_sync_error = NULL, next_sync_attempt_at = NULL
WHERE deleted_at IS NULL AND device_uuid IN ('legacy', 'legacy:v2')
)sql";

// The failure class a provider's state keeps in one spelling: earlier
// versions also stored it with other cases, padded, without its underscores
// or under an older name, and compared every spelling on each read.
constexpr std::string_view kFailureClassSpellingSql = R"sql(
UPDATE cloud_sync_provider_runtime_state
SET last_error_class = CASE lower(trim(last_error_class))
    WHEN 'ratelimited' THEN 'request_limited'
    WHEN 'networkunavailable' THEN 'network_unavailable'
    WHEN 'temporarilyunavailable' THEN 'temporarily_unavailable'
    WHEN 'timeoutknownnotsent' THEN 'timeout_known_not_sent'
    WHEN 'timeoutunknownoutcome' THEN 'timeout_unknown_outcome'
    WHEN 'invalid_remote_data' THEN 'remote_data_unrecoverable'
    ELSE lower(trim(last_error_class)) END
WHERE last_error_class IS NOT NULL
)sql";

// The class of a book upload's failure, kept beside its text: earlier
// versions kept the text alone and read a full store's refusal (the remote
// error's kind in it) or a book file gone from it on every run.
constexpr std::string_view kBookUploadFailureClassSql = R"sql(
UPDATE cloud_book_files
SET last_error_class = CASE
    WHEN instr(last_error, 'StorageQuotaExceeded') > 0
      OR instr(lower(last_error), 'cloud_error_class=storage_full') > 0 THEN 'storage_full'
    WHEN substr(last_error, 1, 28) = 'read upload source metadata '
      OR substr(last_error, 1, 29) = 'upload source is not a file: ' THEN 'book_file_missing'
    END
WHERE last_error IS NOT NULL AND last_error_class IS NULL
)sql";

// The class of a book download's failure, kept beside its text: earlier
// versions kept the text alone and read the class from the code it began
// with ("<code>: ..." or the bare code) whenever the row was looked at.
constexpr std::string_view kBookDownloadFailureClassSql = R"sql(
UPDATE cloud_book_buffer
SET last_error_class = CASE
    WHEN instr(last_error, ':') > 0 THEN substr(last_error, 1, instr(last_error, ':') - 1)
    ELSE last_error END
WHERE last_error IS NOT NULL AND last_error_class IS NULL
  AND CASE WHEN instr(last_error, ':') > 0 THEN substr(last_error, 1, instr(last_error, ':') - 1)
      ELSE last_error END IN ('remote_file_missing', 'icloud_download_pending',
          'icloud_download_timeout', 'icloud_document_read_failed',
          'icloud_file_integrity_mismatch')
)sql";

// Prepares and runs one statement, with the arguments bound in order from ?1. Called without
// arguments it suits SQL that has no parameters.
template <class... Args>
Status run_bound(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind_all(args...);
  return stmt.run();
}

// Completion time of the first migration, taken by SQLite itself.
constexpr int64_t kSqliteClock = -1;

// One step that is to run once per database.
struct DataMigration {
  // Stored in the database as the mark of completion; a changed key would make the step run again
  // where it is already done.
  std::string_view key;
  std::string_view savepoint;
  // Receives the device and the clock, and may ignore either.
  std::function<Status(Connection&, std::string_view device, int64_t now)> body;
  int64_t completed_at;  // kSqliteClock or a Unix time
};

// Runs the step unless its mark exists. The body, the mark and the rebuild of the daily statistics
// share one savepoint, released only after all three have succeeded, so a step is not marked as
// done without its changes.
Status run_data_migration(Connection& conn, const DataMigration& migration, std::string_view device,
                          int64_t now) {
  auto done = BQ_TRY(query_optional(
      conn, "SELECT EXISTS(SELECT 1 FROM brindlequay_data_migrations WHERE migration_key = ?1)",
      &Statement::boolean, migration.key));
  if (done.value_or(false)) return {};

  auto savepoint = BQ_TRY(Savepoint::begin(conn, std::string(migration.savepoint)));
  BQ_CHECK(migration.body(conn, device, now));
  // The sentinel -1 can't be mistaken for a completion time here, because the other steps pass the
  // current Unix time.
  if (migration.completed_at == kSqliteClock) {
    BQ_CHECK(run_bound(conn,
                       "INSERT INTO brindlequay_data_migrations (migration_key, completed_at) "
                       "VALUES (?1, CAST(strftime('%s', 'now') AS INTEGER))",
                       migration.key));
  } else {
    BQ_CHECK(run_bound(
        conn,
        "INSERT INTO brindlequay_data_migrations (migration_key, completed_at) VALUES (?1, ?2)",
        migration.key, migration.completed_at));
  }
  // Follows every step that runs, including those that leave the slices alone.
  if (auto rebuilt = rebuild_all_book_reading_daily_stats(conn); !rebuilt) {
    const Error& error = rebuilt.error();
    // A rebuild error of another kind is recast under the SQLite code, with its full text and
    // native code kept, so that callers see one code for a failed rebuild.
    if (error.code != kSqliteErrorCode) {
      Error db_error(std::string(kSqliteErrorCode), error.display());
      db_error.native_code = error.native_code;
      return fail(std::move(db_error));
    }
    return fail(error);
  }
  return savepoint.release();
}

}  // namespace

// Without an earlier settings table the launch choice is not written here, which leaves its key
// free for a default.
Status migrate_legacy_settings(Connection& conn, bool had_settings_table) {
  if (had_settings_table) {
    auto start_from_library = BQ_TRY(read_setting_row(conn, "app.start_from_library"));
    // Only the exact text "1" selects the library; "true", another text or a missing row gives
    // "reading".
    const bool library = start_from_library && start_from_library->value == "1";
    BQ_CHECK(run_bound(conn,
                       "INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES (?1, ?2, 0)",
                       "app.open_on_launch", library ? "library" : "reading"));
  }
  BQ_CHECK(derive_setting(conn, "cloud.local_books.ask_on_import",
                          "cloud.local_books.import_sync_mode", "ask", "sync"));
  // One legacy row feeds both fonts. Each target is checked by itself, so a title font already
  // chosen does not stop the content font from being derived.
  BQ_CHECK(derive_setting(conn, "app.disable_page_serif", "app.title_font", "system",
                          "source_han_serif"));
  BQ_CHECK(derive_setting(conn, "app.disable_page_serif", "app.book_content_font", "system",
                          "source_han_serif"));
  return {};
}

// Both folds rewrite the same theme row. The second reads it anew, so it builds on what the first
// has stored.
Status fold_legacy_reader_theme_settings(Connection& conn) {
  BQ_CHECK(fold_allow_javascript_setting(conn));
  return fold_double_column_setting(conn);
}

// Gives each registered setting a row and brings its stored value into normal form. The three
// statements are prepared once and reused for the whole registry, which is why each is reset
// before it is bound again: SQLite refuses to bind a statement that has been stepped and not
// reset.
Status apply_settings_registry(Connection& conn) {
  auto insert = BQ_TRY(
      conn.prepare("INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES (?1, ?2, 0)"));
  auto select = BQ_TRY(conn.prepare("SELECT value FROM settings WHERE key = ?1"));
  auto update = BQ_TRY(conn.prepare("UPDATE settings SET value = ?1 WHERE key = ?2"));
  for (const auto& definition : domain::settings_registry()) {
    insert.bind_all(definition.key, definition.default_value);
    BQ_CHECK(insert.run());
    BQ_CHECK(insert.reset());

    select.bind_all(definition.key);
    // OR IGNORE also passes over a row that breaks a NOT NULL or CHECK constraint, so a refused
    // default shows up only here.
    if (!BQ_TRY(select.step()))
      return fail(Error(fmt::format("setting {} missing after insert", definition.key)));
    // Reads the value that was there before, or the default just inserted. It is held in its own
    // string because the reset ends the row.
    std::string stored = BQ_TRY(select.text(0));
    BQ_CHECK(select.reset());

    std::string normalized = domain::normalize_stored_setting(definition, stored);
    // Only a changed text is written, and updated_at is left as it was, so normalizing does not
    // count as a newer edit.
    if (normalized != stored) {
      update.bind_all(normalized, definition.key);
      BQ_CHECK(update.run());
      BQ_CHECK(update.reset());
    }
  }
  return {};
}

Status rebuild_legacy_sync_intents(Connection& conn) {
  auto columns = BQ_TRY(table_column_names(conn, "cloud_sync_intents"));
  const bool legacy = std::any_of(columns.begin(), columns.end(), [](const std::string& column) {
    return std::find(std::begin(kLegacyIntentColumns), std::end(kLegacyIntentColumns), column) !=
           std::end(kLegacyIntentColumns);
  });
  // A table in the current form returns here, so calling this again changes nothing.
  if (!legacy) return {};
  // The script drops the old table before the new one takes its name; the savepoint keeps a
  // failure between the two from leaving the database without the table.
  auto savepoint = BQ_TRY(Savepoint::begin(conn, "cloud_sync_simple_scheduler"));
  BQ_CHECK(conn.exec(rebuild_intents_sql()));
  return savepoint.release();
}

// Book deletions were once queued as operation 'remote_delete', direction
// 'upload', a shape that no claim reads: such a deletion would never reach
// the remote copy. Each is rewritten to the shape the claim takes, with the
// object ids of the book's uploaded file.
Status rewrite_legacy_book_remote_deletes(Connection& conn) {
  struct Legacy {
    std::string uuid, book_uuid, status;
  };
  // The rows are collected first and the SELECT ends with the block, because the updates below
  // change the very columns it filters on.
  std::vector<Legacy> rows;
  {
    auto stmt = BQ_TRY(
        conn.prepare("SELECT uuid, entity_uuid, status FROM cloud_sync_queue WHERE entity_type = "
                     "'cloud_book' AND operation = 'remote_delete' AND direction = 'upload'"));
    while (BQ_TRY(stmt.step())) {
      rows.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.text(2))});
    }
  }
  for (const Legacy& row : rows) {
    nlohmann::ordered_json payload;
    payload["book_uuid"] = row.book_uuid;
    // A deletion that is already done gets the new shape with the book's uuid alone; the object
    // ids are looked up only for one still to be carried out.
    if (row.status != "done") {
      std::vector<std::string> values;
      auto files = BQ_TRY(
          conn.prepare("SELECT file_id, cloud_path FROM cloud_book_files WHERE book_uuid = ?1 AND "
                       "status = 'uploaded'"));
      files.bind(1, row.book_uuid);
      while (BQ_TRY(files.step())) {
        // File id and cloud path both go in as candidates; a NULL column is skipped, and a book
        // may have several uploaded files or none.
        for (int column : {0, 1}) {
          if (auto value = BQ_TRY(files.optional_text(column))) values.push_back(std::move(*value));
        }
      }
      payload["cloud_object_ids"] = domain::collect_cloud_object_ids(values);
    }
    // The priority is raised to at least 100: 20 becomes 100, 150 stays. The status is not
    // touched, and the rewritten row no longer matches the SELECT above.
    BQ_CHECK(run_bound(
        conn,
        "UPDATE cloud_sync_queue SET operation = 'delete_book', direction = "
        "'remote_delete', priority = MAX(priority, 100), payload_json = ?2 "
        "WHERE uuid = ?1",
        row.uuid, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  return {};
}

// Steps of an S3 account once read its account id (the JSON array of
// endpoint, bucket and prefix) as no id at all, and kept their bookkeeping
// (cover receipts, intents, debts, their own migration marks) under the
// key of an account without one, which the run never uses. Those rows move
// to the key of the S3 account the settings hold; a row the account
// already has under its own key wins, except that a cover still waiting to
// be sent stays waiting.
Status move_s3_rows_to_account_key(Connection& conn) {
  constexpr std::string_view kOldKey = "s3:device-account";
  // Gives a key only if the preset is 's3' and the account id is not blank; both are trimmed
  // before the test.
  const auto account = BQ_TRY(
      query_optional(conn,
                     "SELECT 's3:' || trim(a.value) FROM settings a JOIN settings p ON p.key = "
                     "'cloud.sync.provider_preset' AND trim(p.value) = 's3' WHERE a.key = "
                     "'cloud.sync.provider_account_id' AND trim(a.value) <> ''",
                     &Statement::text));
  if (!account) return {};
  // Has to come before the move: where both keys have a receipt for a book, the old row is deleted
  // below and its pending flag would go with it.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_book_cover_receipts SET pending = 1 WHERE account_key = ?1 AND "
                     "book_uuid IN (SELECT book_uuid FROM cloud_book_cover_receipts WHERE "
                     "account_key = ?2 AND pending = 1)",
                     *account, kOldKey));
  // Tables are found by their account_key column, so a new table with that column is included
  // without a change here. The names are collected first so that no schema query is open during
  // the updates.
  std::vector<std::string> tables;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) c WHERE m.type = 'table' "
        "AND c.name = 'account_key' ORDER BY m.name"));
    while (BQ_TRY(stmt.step())) tables.push_back(BQ_TRY(stmt.text(0)));
  }
  for (const std::string& table : tables) {
    // The names come from this database's own schema, plain identifiers.
    const std::string quoted = "\"" + table + "\"";
    // Where the account already has the same row, OR IGNORE leaves the old one under its old key,
    // and the DELETE that follows removes it. In the opposite order nothing would be left to move.
    BQ_CHECK(run_bound(
        conn,
        fmt::format("UPDATE OR IGNORE {} SET account_key = ?1 WHERE account_key = ?2", quoted),
        *account, kOldKey));
    BQ_CHECK(
        run_bound(conn, fmt::format("DELETE FROM {} WHERE account_key = ?1", quoted), kOldKey));
  }
  // Migration marks carry the account at the end of their key, so the ending is replaced:
  // "x:s3:device-account" becomes "x:s3:A" for the account "s3:A". The leading colon makes the
  // match start at a separator.
  const std::string suffix = ":" + std::string(kOldKey);
  BQ_CHECK(run_bound(conn,
                     "UPDATE OR IGNORE brindlequay_data_migrations SET migration_key = "
                     "substr(migration_key, 1, length(migration_key) - length(?2)) || ':' || ?1 "
                     "WHERE substr(migration_key, -length(?2)) = ?2",
                     *account, suffix));
  // Removes the marks that could not be renamed because the account already had its own.
  return run_bound(conn,
                   "DELETE FROM brindlequay_data_migrations WHERE substr(migration_key, "
                   "-length(?1)) = ?1",
                   suffix);
}

Status run_data_migrations(Connection& conn, std::string_view device_uuid) {
  // Read once, so the steps that record this time all share it.
  const int64_t now = static_cast<int64_t>(unix_now_secs());
  // The steps run in the order of this array, not by the version in their keys: v4 comes before
  // v3.
  const DataMigration migrations[] = {
      {"reading-session-slices-v1", "migrate_reading_session_slices",
       [](Connection& c, std::string_view device, int64_t) -> Status {
         BQ_CHECK(run_bound(c, kDailySlicesSql, device));
         return run_bound(c, kAdjustmentSlicesSql, device);
       },
       kSqliteClock},
      {"reading-session-slices-v4-estimated-chars", "migrate_reading_slice_estimated_chars",
       [](Connection& c, std::string_view device, int64_t) {
         return run_bound(c, kEstimatedCharsSql, device);
       },
       now},
      {"reading-session-slices-v3-origin-identity", "migrate_reading_session_slice_origin_identity",
       [](Connection& c, std::string_view device, int64_t clock) -> Status {
         // The copy must come first: it reads only live rows, and after the tombstones there would
         // be none left to copy.
         BQ_CHECK(run_bound(c, kOriginCopySql, device));
         return run_bound(c, kOriginTombstoneSql, clock);
       },
       now},
      {"cloud-book-remote-delete-shape-v1", "rewrite_legacy_book_remote_deletes",
       [](Connection& c, std::string_view, int64_t) {
         return rewrite_legacy_book_remote_deletes(c);
       },
       now},
      {"s3-account-key-v1", "move_s3_rows_to_account_key",
       [](Connection& c, std::string_view, int64_t) { return move_s3_rows_to_account_key(c); },
       now},
      {"sync-failure-class-spelling-v1", "store_failure_classes_in_one_spelling",
       [](Connection& c, std::string_view, int64_t) {
         // " RateLimited " is trimmed and lowered to 'ratelimited' and stored as
         // 'request_limited'; a spelling not listed is kept in its trimmed, lower-case form.
         return run_bound(c, kFailureClassSpellingSql);
       },
       now},
      {"book-upload-failure-class-v1", "store_book_upload_failure_classes",
       [](Connection& c, std::string_view, int64_t) {
         // A text that fits none of the patterns leaves the class NULL, as the CASE has no ELSE.
         return run_bound(c, kBookUploadFailureClassSql);
       },
       now},
      {"book-download-failure-class-v1", "store_book_download_failure_classes",
       [](Connection& c, std::string_view, int64_t) {
         // "remote_file_missing: gone" gives 'remote_file_missing'. A beginning outside the listed
         // codes leaves the row as it is, so ordinary error text is not taken for a class.
         return run_bound(c, kBookDownloadFailureClassSql);
       },
       now},
  };
  // The first failure ends the run. Steps finished before it keep their marks and are skipped next
  // time, so work resumes at the one that failed.
  for (const auto& migration : migrations)
    BQ_CHECK(run_data_migration(conn, migration, device_uuid, now));
  return {};
}

}  // namespace bq::db
