/*
 * Keeps requests for sync work as rows of `cloud_sync_intents` and reads the settings that say
 * which account they belong to. A local change first resolves the configured account key, and
 * without one it ends there with nothing recorded; otherwise it goes on to the scheduler. Storing
 * a request looks for a pending row of the same account and coalesce key, merges into it or
 * inserts a new one, and returns the row as read back. Lookup and write happen under the write
 * lock, with a few retries if another connection creates the same pending row first.
 */
#include "core/sync/local_state/intents.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/db/rows/row_errors.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/settings_registry.h"
#include "core/domain/storage_presets.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// Strips only space, tab, newline and carriage return, unlike the Unicode trimming used for
// account ids and intent fields. The result points into the argument, which must outlive it.
std::string_view trim_ascii_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Writes compact JSON with non-ASCII text left as it is. The `replace` handler substitutes invalid
// UTF-8, where the default one would throw.
std::string json_list(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Shared by each SELECT whose rows go to `sync_intent_from_row`, so that they agree on the
// columns; a new column belongs here and in that mapping.
constexpr std::string_view kIntentColumns =
    "id, account_key, scopes_json, entity_keys_json, earliest_at, requires_scan, coalesce_key, "
    "reason, evidence_json, status, run_id, created_at, updated_at";

Result<std::vector<CloudSyncIntent>> read_intents(db::Statement& stmt) {
  std::vector<CloudSyncIntent> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::sync_intent_from_row(stmt)));
  return out;
}

// The unique index on pending intents: another connection created the same
// pending intent between our lookup and our write.
bool is_pending_intent_race(const Error& error) {
  // SQLite names the columns of a violated unique index in its message. Requiring both keeps other
  // failures, such as a clash on `id`, from being retried.
  const std::string text = error.chain();
  return text.find("cloud_sync_intents.account_key") != std::string::npos &&
         text.find("cloud_sync_intents.coalesce_key") != std::string::npos;
}

// Reading the row back matters after a merge, because the due time and the evidence are computed
// inside the UPDATE and aren't known here. `missing` is the error text if the row is gone.
Result<CloudSyncIntent> reload_intent(db::Connection& conn, const std::string& id,
                                      std::string_view missing) {
  auto row = BQ_TRY(load_cloud_sync_intent(conn, id));
  if (!row) return fail(std::string(missing));
  return std::move(*row);
}

Result<CloudSyncIntent> upsert_intent_once(db::Connection& conn, const CloudSyncIntentRequest& r,
                                           int64_t now) {
  const std::string account(trim_unicode_whitespace(r.account_key));
  const std::string coalesce(trim_unicode_whitespace(r.coalesce_key));
  const std::string reason(trim_unicode_whitespace(r.reason));
  if (account.empty()) return fail("account_key is required");
  if (coalesce.empty()) return fail("coalesce_key is required");
  if (reason.empty()) return fail("reason is required");
  const std::string evidence = normalize_intent_evidence(r.evidence_json);

  // One statement serves two lookups: `?3` is first `pending`, then `running`. The order puts the
  // oldest row in front, and that is the one a merge goes into.
  auto select = BQ_TRY(conn.prepare_cached(
      fmt::format("SELECT {} FROM cloud_sync_intents WHERE account_key = ?1 AND coalesce_key = "
                  "?2 AND status = ?3 ORDER BY created_at, id",
                  kIntentColumns)));
  select.bind_all(account, coalesce, "pending");
  auto pending = BQ_TRY(read_intents(select));
  if (!pending.empty()) {
    const CloudSyncIntent& stored = pending.front();
    // `MIN` means a merge can bring work forward but never delay it: 9000 merged with 1000 gives
    // 1000. Reason and evidence come from the newer request, except that a `retry_status` that
    // isn't null survives: {"retry_status":"x"} merged with {"source":"y"} keeps both members.
    // `json()` inserts the old value as JSON rather than as quoted text.
    auto update = BQ_TRY(conn.prepare_cached(
        "UPDATE cloud_sync_intents SET scopes_json = ?2, entity_keys_json = ?3, "
        "earliest_at = MIN(earliest_at, ?4), requires_scan = ?5, reason = ?6, "
        "evidence_json = CASE WHEN json_valid(evidence_json) AND json_valid(?7) "
        "AND json_type(evidence_json, '$.retry_status') IS NOT NULL "
        "AND json_type(evidence_json, '$.retry_status') != 'null' "
        "THEN json_set(?7, '$.retry_status', json(evidence_json -> '$.retry_status')) "
        "ELSE ?7 END, updated_at = ?8 WHERE id = ?1"));
    // Once a pending row requires a scan it stays so, whatever later requests say.
    update.bind_all(stored.id, json_list(merge_intent_key_sets(stored.scopes, r.scopes)),
                    json_list(merge_intent_key_sets(stored.entity_keys, r.entity_keys)),
                    r.earliest_at, stored.requires_scan || r.requires_scan, reason, evidence, now);
    BQ_CHECK(update.run());
    return reload_intent(conn, stored.id, "merged cloud sync intent disappeared");
  }

  // With nothing pending, a new row is built from the request and widened below by the intents
  // already running. A running intent for key `a` and a request for `b` give a pending row for
  // both, while the running row itself is left untouched.
  std::vector<std::string> scopes = normalize_intent_key_set(r.scopes);
  std::vector<std::string> keys = normalize_intent_key_set(r.entity_keys);
  int64_t earliest = r.earliest_at;
  bool scan = r.requires_scan;
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  BQ_CHECK(select.reset());
  select.bind_all(account, coalesce, "running");
  for (const CloudSyncIntent& running : BQ_TRY(read_intents(select))) {
    scopes = merge_intent_key_sets(std::move(scopes), running.scopes);
    keys = merge_intent_key_sets(std::move(keys), running.entity_keys);
    earliest = std::min(earliest, running.earliest_at);
    scan = scan || running.requires_scan;
  }
  const std::string id = new_uuid_string();
  // `run_id` stays NULL, and both timestamps start at the same `now`. This is the write that can
  // hit the unique index on pending intents.
  auto insert = BQ_TRY(conn.prepare_cached(
      "INSERT INTO cloud_sync_intents(id, account_key, scopes_json, entity_keys_json, "
      "earliest_at, requires_scan, coalesce_key, reason, evidence_json, status, run_id, "
      "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'pending', NULL, ?10, "
      "?10)"));
  insert.bind_all(id, account, json_list(scopes), json_list(keys), earliest, scan, coalesce, reason,
                  evidence, now);
  BQ_CHECK(insert.run());
  return reload_intent(conn, id, "created cloud sync intent disappeared");
}

}  // namespace

std::vector<std::string> normalize_intent_key_set(std::vector<std::string> items) {
  normalize_string_list(items);
  return items;
}

std::vector<std::string> merge_intent_key_sets(std::vector<std::string> left,
                                               const std::vector<std::string>& right) {
  // Simple concatenation is enough, since normalising sorts the result and removes duplicates.
  left.insert(left.end(), right.begin(), right.end());
  return normalize_intent_key_set(std::move(left));
}

std::string normalize_intent_evidence(std::string_view evidence) {
  const std::string_view trimmed = trim_unicode_whitespace(evidence);
  // Any valid JSON passes, not only objects; empty or malformed text becomes an empty object, so
  // the stored column always parses.
  if (trimmed.empty() || !nlohmann::json::accept(trimmed)) return "{}";
  return std::string(trimmed);
}

Result<CloudSyncIntent> upsert_cloud_sync_intent(db::Connection& conn,
                                                 const CloudSyncIntentRequest& request,
                                                 int64_t now) {
  return db::under_write_lock(conn, [&]() -> Result<CloudSyncIntent> {
    constexpr int kAttempts = 4;
    // The loop has no condition and ends through the return: on success, on an error other than
    // the race, or after the fourth attempt. A retry repeats the lookup, so it can find the row
    // that won the race and merge into it.
    for (int attempt = 1;; ++attempt) {
      auto outcome = upsert_intent_once(conn, request, now);
      if (outcome || attempt == kAttempts || !is_pending_intent_race(outcome.error())) {
        return outcome;
      }
    }
  });
}

Result<std::optional<CloudSyncIntent>> load_cloud_sync_intent(db::Connection& conn,
                                                              std::string_view id) {
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("SELECT {} FROM cloud_sync_intents WHERE id = ?1", kIntentColumns)));
  stmt.bind(1, id);
  // An unknown id is a success holding an empty optional; errors are left for database or mapping
  // failures.
  if (!BQ_TRY(stmt.step())) return std::optional<CloudSyncIntent>();
  return std::optional<CloudSyncIntent>(BQ_TRY(db::sync_intent_from_row(stmt)));
}

Result<int64_t> rebase_intents_written_ahead(db::Connection& conn, std::string_view account_key,
                                             int64_t now) {
  // The wait is the old `earliest_at` minus the old `updated_at`, as SQL evaluates every
  // right-hand side before assigning. With now 1000, a row written at 5000 and due at 5060 moves
  // to 1060; one already due when written moves to 1000 at the latest. A row written at 1600 is
  // exactly on the margin and stays. Setting `updated_at` to now keeps a second call from moving
  // the row again.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "UPDATE cloud_sync_intents SET earliest_at = MIN(earliest_at, ?2 + MAX(0, earliest_at - "
      "updated_at)), created_at = MIN(created_at, ?2), updated_at = ?2 WHERE account_key = ?1 "
      "AND status = 'pending' AND updated_at > ?3"));
  stmt.bind_all(trim_unicode_whitespace(account_key), now,
                saturating_add(now, kIntentWrittenAheadMargin));
  BQ_CHECK(stmt.run());
  // `changes` reports the latest write on the connection, so no other statement may run in
  // between.
  return static_cast<int64_t>(conn.changes());
}

Result<std::vector<CloudSyncIntent>> list_pending_cloud_sync_intents(db::Connection& conn,
                                                                     std::string_view account_key) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM cloud_sync_intents WHERE account_key = ?1 AND status = "
                  "'pending' ORDER BY earliest_at, created_at, id",
                  kIntentColumns)));
  stmt.bind(1, trim_unicode_whitespace(account_key));
  return read_intents(stmt);
}

Result<std::optional<std::string>> read_text_setting(db::Connection& conn, std::string_view key) {
  auto row = BQ_TRY(db::read_setting_row(conn, key));
  if (!row) return std::optional<std::string>();
  // Parsing is told not to throw. Bare text such as `webdav` isn't valid JSON and is taken as it
  // stands, but a bare `123` parses as a number and yields none.
  auto parsed = nlohmann::json::parse(row->value, nullptr, false);
  if (parsed.is_discarded()) {
    return std::optional<std::string>(std::string(trim_ascii_blanks(row->value)));
  }
  if (parsed.is_string()) {
    return std::optional<std::string>(std::string(trim_ascii_blanks(parsed.get<std::string>())));
  }
  return std::optional<std::string>();
}

Result<bool> read_bool_setting(db::Connection& conn, std::string_view key) {
  std::string value;
  // The registry default applies only when the row is missing. A stored empty value, or an unknown
  // key without a row, ends in the failure below, and so does `true`, since only the digits count.
  if (auto row = BQ_TRY(db::read_setting_row(conn, key))) {
    value = row->value;
  } else if (const auto* definition = domain::setting_definition_for_key(key)) {
    value = std::string(definition->default_value);
  }
  if (value == "1") return true;
  if (value == "0") return false;
  return fail("invalid bool setting value for " + std::string(key));
}

Result<bool> is_book_excluded(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(
      conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM excluded_book_ids WHERE book_uuid = ?1)"));
  stmt.bind(1, book_uuid);
  // `SELECT EXISTS` returns one row whether or not the book is found, so only an error needs
  // checking here.
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

Result<std::optional<std::string>> read_sync_account_id(db::Connection& conn) {
  const auto row = BQ_TRY(db::read_setting_row(conn, "cloud.sync.provider_account_id"));
  if (!row) return std::optional<std::string>();
  std::string id(trim_unicode_whitespace(row->value));
  const auto parsed = nlohmann::json::parse(id, nullptr, false);
  // Only a JSON string is unwrapped; an array, a number or text that doesn't parse keeps its
  // trimmed form. `read_text_setting` would return none for the array, so it can't stand in for
  // this.
  if (parsed.is_string()) id = std::string(trim_unicode_whitespace(parsed.get<std::string>()));
  if (id.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

Result<std::optional<std::string>> configured_sync_account_key(db::Connection& conn) {
  const auto text = BQ_TRY(read_text_setting(conn, "cloud.sync.provider_preset"));
  const auto preset = text ? cloud_provider_preset_from_setting(*text) : std::nullopt;
  // `preset` is empty whenever `text` is, so testing it first makes the dereference of `text`
  // valid.
  if (!preset || !domain::is_cloud_sync_provider_implemented(*text)) {
    return std::optional<std::string>();
  }
  const auto account = BQ_TRY(read_sync_account_id(conn));
  // A missing id is passed on as none, and `cloud_account_key` then picks the provider's device
  // account.
  return std::optional<std::string>(cloud_account_key(
      *preset, account ? std::optional<std::string_view>(*account) : std::nullopt));
}

Result<std::optional<db::CloudSyncIntentRow>> record_local_change_intent(db::Connection& conn,
                                                                         LocalChangeIntent intent) {
  const auto account_key = BQ_TRY(configured_sync_account_key(conn));
  // Leaving before the scheduler means that edits made without a provider are not queued for one
  // chosen later.
  if (!account_key) return std::optional<db::CloudSyncIntentRow>();
  return schedule_cloud_sync_intent(conn, *account_key, std::move(intent));
}

}  // namespace bq::sync::local_state
