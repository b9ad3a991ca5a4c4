/*
 * Answers whether local work has reached the remote side by running SQL reads over status columns
 * and the upload queue. An entity key is split into type and id, then goes either through a table
 * of simple row lookups or to a dedicated check for books, fonts and reading positions; a scope is
 * settled when a count of its open rows is zero. Almost throughout, 'blocked' counts as finished
 * beside 'synced' or 'uploaded', so that work which cannot proceed does not hold a run open. The
 * remaining functions find follow-up work that is due, choose retry delays and sort error codes.
 */
#include "core/sync/local_state/settlement/coverage_probes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/sync/local_state/local_only_views.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::local_state {

namespace {

// Ties an entity type to the table that holds its sync_status and the column its id is matched
// against. Table and column go into SQL text unescaped, so they have to stay literals.
struct RowProbe {
  std::string_view entity_type;
  std::string_view table;
  std::string_view column;
};

// Several spellings of a type may point at one table, as "device", "cloud_device" and
// "cloud-device" do. The declared size must match the number of entries: a larger one compiles,
// but leaves empty probes at the end that match a key such as ":x" and build a broken statement.
constexpr std::array<RowProbe, 20> kRowProbes{{
    {"note", "notes", "uuid"},
    {"note_block", "note_blocks", "block_uuid"},
    {"device", "cloud_devices", "device_uuid"},
    {"cloud_device", "cloud_devices", "device_uuid"},
    {"cloud-device", "cloud_devices", "device_uuid"},
    {"setting", "synced_settings", "key"},
    {"bookmark", "book_bookmarks", "uuid"},
    {"book_tag", "book_tags", "uuid"},
    {"highlight", "book_highlights", "uuid"},
    {"book_folder", "book_folders", "uuid"},
    {"book_folder_membership", "book_folder_memberships", "book_uuid"},
    {"translation_block", "book_translation_blocks", "uuid"},
    {"book_tts_progress", "book_tts_progress", "book_uuid"},
    {"reading_session_slice", "book_reading_session_slices", "uuid"},
    {"ask_book_thread", "ask_book_threads", "uuid"},
    {"ask_book_message", "ask_book_messages", "message_uuid"},
    {"user_account", "user_accounts", "account_uuid"},
    {"user-account", "user_accounts", "account_uuid"},
    {"user_ai_profile", "user_ai_profile_snapshots", "profile_key"},
    {"user-ai-profile", "user_ai_profile_snapshots", "profile_key"},
}};

// Runs a query that yields one boolean and reads a missing row as false. A check that selects
// straight from a table therefore reports an unknown id as not settled, without an error.
template <class... Args>
Result<bool> query_flag(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto value = BQ_TRY(db::query_optional<bool>(conn, sql, &db::Statement::boolean, args...));
  return value.value_or(false);
}

template <class... Args>
Result<int64_t> query_count(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto value = BQ_TRY(db::query_optional<int64_t>(conn, sql, &db::Statement::integer, args...));
  return value.value_or(0);
}

// The row's own status decides when there is one. Without a row the queue is asked, and the record
// is durable once no queued, running or failed entry names it: a deleted bookmark whose deletion
// is still 'queued' gives false, and gives true after that entry is 'done' or 'blocked'.
Result<bool> row_probe_durable(db::Connection& conn, const RowProbe& probe, std::string_view id) {
  auto status = BQ_TRY(probe_entity_sync_status(conn, probe.table, probe.column, id));
  if (status) return *status == "synced" || *status == "blocked";
  // Queue entries for a device are looked up under "cloud_device", so the short spelling has to be
  // mapped before the query or it would miss them.
  const std::string_view queue_type =
      probe.entity_type == "device" ? std::string_view("cloud_device") : probe.entity_type;
  return query_flag(conn,
                    "SELECT NOT EXISTS( SELECT 1 FROM cloud_sync_queue WHERE entity_type = ?1 AND "
                    "entity_uuid = ?2 AND status IN ('queued', 'running', 'failed') )",
                    std::string(queue_type), std::string(id));
}

// Adds up the open rows of the account tables, so zero means settled. A font can be open for its
// row or for its file: one that is 'synced' but whose file is not yet 'uploaded' or 'blocked'
// counts as 1, while a deleted font needs only its row finished.
constexpr std::string_view kAccountCount =
    "SELECT (SELECT COUNT(*) FROM user_accounts WHERE sync_status NOT IN ('synced', 'blocked')) + "
    "(SELECT COUNT(*) FROM user_ai_profile_snapshots WHERE sync_status NOT IN ('synced', "
    "'blocked')) + (SELECT COUNT(*) FROM cloud_devices WHERE sync_status NOT IN ('synced', "
    "'blocked')) + (SELECT COUNT(*) FROM synced_settings WHERE sync_status NOT IN ('synced', "
    "'blocked')) + (SELECT COUNT(*) FROM syncable_book_reading_positions WHERE sync_status NOT IN "
    "('synced', 'blocked')) + (SELECT COUNT(*) FROM syncable_book_reading_session_slices WHERE "
    "sync_status NOT IN ('synced', 'blocked')) + (SELECT COUNT(*) FROM user_fonts WHERE "
    "sync_status NOT IN ('synced', 'blocked') OR (deleted_at IS NULL AND file_sync_status NOT IN "
    "('uploaded', 'blocked')))";
// Translation blocks count only when their own status is 'done'; one still being translated does
// not keep the scope open.
constexpr std::string_view kStructuredCount =
    "SELECT (SELECT COUNT(*) FROM syncable_book_bookmarks WHERE sync_status NOT IN ('synced', "
    "'blocked')) + (SELECT COUNT(*) FROM syncable_book_highlights WHERE sync_status NOT IN "
    "('synced', 'blocked')) + (SELECT COUNT(*) FROM syncable_book_translation_blocks WHERE status "
    "= 'done' AND sync_status NOT IN ('synced', 'blocked')) + (SELECT COUNT(*) FROM "
    "syncable_book_tts_progress WHERE sync_status NOT IN ('synced', 'blocked')) + (SELECT "
    "COUNT(*) FROM book_folders WHERE sync_status NOT IN ('synced', 'blocked')) + (SELECT "
    "COUNT(*) FROM syncable_book_folder_memberships WHERE sync_status NOT IN ('synced', "
    "'blocked')) + (SELECT COUNT(*) FROM syncable_book_tags WHERE sync_status NOT IN ('synced', "
    "'blocked'))";
constexpr std::string_view kNotesCount =
    "SELECT (SELECT COUNT(*) FROM syncable_notes WHERE sync_status NOT IN ('synced', 'blocked')) "
    "+ (SELECT COUNT(*) FROM syncable_note_blocks WHERE sync_status NOT IN ('synced', "
    "'blocked'))";
constexpr std::string_view kAskBookCount =
    "SELECT (SELECT COUNT(*) FROM syncable_ask_book_threads WHERE sync_status NOT IN ('synced', "
    "'blocked')) + (SELECT COUNT(*) FROM syncable_ask_book_messages WHERE sync_status NOT IN "
    "('synced', 'blocked'))";
// A book being restored from the account has its catalogue upsert queued
// by the import that stores it and marked done by the same import once the
// book is in the library: it uploads nothing, so a run that settles while
// that import is half-way does not count it as local work waiting.
constexpr std::string_view kCatalogCount =
    "SELECT (SELECT COUNT(*) FROM cloud_sync_queue q WHERE q.status IN ('queued', 'running', "
    "'failed') AND NOT (q.entity_type = 'cloud_book' AND q.operation = 'upsert' AND "
    "q.direction = 'upload' AND EXISTS(SELECT 1 FROM cloud_book_buffer b WHERE b.book_uuid = "
    "q.entity_uuid AND b.status = 'restoring'))) + (SELECT COUNT(*) FROM "
    "syncable_cloud_book_files WHERE status NOT IN ('uploaded', 'blocked'))";

// Parses with exceptions turned off, so malformed text comes back as a discarded value and gives
// false, like a non-object or a retry_status that is not a string. Such an intent then gets the
// short delay.
bool retry_pending_evidence(std::string_view evidence) {
  auto parsed = nlohmann::json::parse(evidence, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  auto it = parsed.find("retry_status");
  return it != parsed.end() && it->is_string() && it->get<std::string>() == "retry_pending";
}

// A null `confirmed` means that no candidate is skipped. The first remaining candidate without the
// pending mark decides for the whole batch: with candidates a and b, a confirmed and b unmarked,
// the answer is 5; with b confirmed too, nothing is left to look at and it is 30.
int64_t retry_delay_over(const std::vector<db::CloudSyncIntentRow>& claimed,
                         const IntentIdSet& candidates, const IntentIdSet* confirmed) {
  for (const auto& intent : claimed) {
    if (!candidates.contains(intent.id)) continue;
    if (confirmed != nullptr && confirmed->contains(intent.id)) continue;
    if (!retry_pending_evidence(intent.evidence_json)) return 5;
  }
  return 30;
}

}  // namespace

Result<std::optional<std::string>> probe_entity_sync_status(db::Connection& conn,
                                                            std::string_view table,
                                                            std::string_view column,
                                                            std::string_view id) {
  // Identifiers cannot be bound as SQL parameters, so table and column are formatted into the text
  // and must never come from a key or other input. The id is bound.
  return db::query_optional<std::string>(
      conn, fmt::format("SELECT sync_status FROM {} WHERE {} = ?1 LIMIT 1", table, column),
      &db::Statement::text, std::string(id));
}

Result<bool> is_entity_key_durable(db::Connection& conn, std::string_view entity_key) {
  // This key has no colon, so it has to be matched whole before the split below, which would
  // answer false for it.
  if (entity_key == "user-profile-rebuild") return is_sync_scope_settled(conn, "account");
  // Asked before the type is looked at: a record that stays on this device never gets a synced
  // status, and waiting for one would keep its intent open.
  if (BQ_TRY(is_entity_local_only(conn, entity_key))) return true;
  const size_t colon = entity_key.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view type = entity_key.substr(0, colon);
  const std::string_view id = entity_key.substr(colon + 1);
  for (const RowProbe& probe : kRowProbes) {
    if (probe.entity_type == type) return row_probe_durable(conn, probe, id);
  }
  if (type == "book") return is_book_sync_settled(conn, id);
  if (type == "user_font" || type == "user-font") return is_user_font_sync_settled(conn, id);
  if (type == "user-profile") return is_sync_scope_settled(conn, "account");
  if (type == "reading_position") {
    // The id has two parts of its own. "reading_position:b1:d1" is cut at the first colon into the
    // type and "b1:d1", and here into book "b1" and device "d1".
    const size_t split = id.find(':');
    if (split == std::string_view::npos) return false;
    return is_reading_position_sync_settled(conn, id.substr(0, split), id.substr(split + 1));
  }
  return false;
}

Result<bool> is_book_sync_settled(db::Connection& conn, std::string_view book_uuid) {
  const std::string id(book_uuid);
  // A book still in the library needs four things at once: a finished catalogue upsert, no upload
  // of it waiting, at least one file row, and no file row outside 'uploaded' or 'blocked'. The
  // file row must exist because the last test alone would also pass for a book with no files
  // recorded.
  if (BQ_TRY(query_flag(conn, "SELECT EXISTS(SELECT 1 FROM books WHERE uuid = ?1)", id))) {
    return query_flag(
        conn,
        "SELECT EXISTS( SELECT 1 FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND "
        "entity_uuid = ?1 AND operation = 'upsert' AND direction = 'upload' AND status IN "
        "('done', 'blocked') ) AND NOT EXISTS( SELECT 1 FROM cloud_sync_queue WHERE entity_type "
        "IN ('cloud_book', 'cloud_book_file') AND (entity_uuid = ?1 OR book_uuid = ?1) AND "
        "direction = 'upload' AND status IN ('queued', 'running', 'failed') ) AND EXISTS( SELECT "
        "1 FROM cloud_book_files WHERE book_uuid = ?1 ) AND NOT EXISTS( SELECT 1 FROM "
        "cloud_book_files WHERE book_uuid = ?1 AND status NOT IN ('uploaded', 'blocked') )",
        id);
  }
  // For a book no longer in the library the remote deletion is what counts. Here 'blocked' keeps
  // the answer at false, unlike in the upload checks: one delete entry 'done' and another
  // 'blocked' is not settled. Without any finished delete entry the answer is false as well.
  return query_flag(
      conn,
      "SELECT EXISTS( SELECT 1 FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND "
      "entity_uuid = ?1 AND operation IN ('delete_book', 'delete_storage') AND direction = "
      "'remote_delete' AND status = 'done' ) AND NOT EXISTS( SELECT 1 FROM cloud_sync_queue "
      "WHERE entity_type = 'cloud_book' AND entity_uuid = ?1 AND operation IN ('delete_book', "
      "'delete_storage') AND direction = 'remote_delete' AND status IN ('queued', 'running', "
      "'failed', 'blocked') )",
      id);
}

Result<bool> is_user_font_sync_settled(db::Connection& conn, std::string_view font_uuid) {
  return query_flag(conn,
                    "SELECT sync_status IN ('synced', 'blocked') AND (deleted_at IS NOT NULL OR "
                    "file_sync_status IN ('uploaded', 'blocked')) FROM user_fonts WHERE uuid = ?1",
                    std::string(font_uuid));
}

Result<bool> is_reading_position_sync_settled(db::Connection& conn, std::string_view book_uuid,
                                              std::string_view device_uuid) {
  const std::string book(book_uuid);
  const std::string device(device_uuid);
  auto status = BQ_TRY(db::query_optional<std::string>(
      conn,
      "SELECT sync_status FROM book_reading_positions WHERE book_uuid = ?1 AND device_uuid = ?2",
      &db::Statement::text, book, device));
  if (status) return *status == "synced" || *status == "blocked";
  // A place that is gone (its book deleted with its rows) has nothing left
  // to publish: the book's deletion travels on its own. Only a queued
  // upload of a book still here keeps it open.
  return query_flag(
      conn,
      "SELECT NOT EXISTS(SELECT 1 FROM books WHERE uuid = ?1) OR NOT EXISTS(SELECT 1 FROM "
      "cloud_sync_queue WHERE entity_type = 'reading_position' AND entity_uuid = ?1 || ':' || ?2 "
      "AND status IN ('queued', 'running', 'failed'))",
      book, device);
}

// "all" asks five scopes in turn and stops at the first that is open; "maintenance" is not among
// them and must be asked for by name. An unknown name gives false, so a misspelt scope is never
// taken for settled.
Result<bool> is_sync_scope_settled(db::Connection& conn, std::string_view scope) {
  const std::string_view name = trim_unicode_whitespace(scope);
  if (name == "all") {
    for (std::string_view part : {"account", "structured", "notes", "ask_book", "catalog"}) {
      if (!BQ_TRY(is_sync_scope_settled(conn, part))) return false;
    }
    return true;
  }
  std::string_view count_sql;
  if (name == "account") count_sql = kAccountCount;
  if (name == "structured") count_sql = kStructuredCount;
  if (name == "notes") count_sql = kNotesCount;
  if (name == "ask_book") count_sql = kAskBookCount;
  if (name == "catalog") count_sql = kCatalogCount;
  // An empty statement means that none of the counted scopes matched the name.
  if (!count_sql.empty()) return BQ_TRY(query_count(conn, count_sql)) == 0;
  if (name == "maintenance") {
    // Read from the clock at this moment, not the settlement's time.
    const auto clock_now = static_cast<int64_t>(unix_now_secs());
    // Debt whose target lies ahead does not hold the scope open: at clock 1000, a row with 3 units
    // counts when target_at is 1000 and not when it is 1001.
    return BQ_TRY(query_count(conn,
                              "SELECT COUNT(*) FROM cloud_sync_maintenance_debt WHERE debt_units "
                              "> 0 AND target_at <= ?1",
                              clock_now)) == 0;
  }
  return false;
}

// Narrower than the "notes" scope: only 'pending' is looked for, while the scope stays open for
// every status other than 'synced' and 'blocked'.
Result<bool> has_pending_note_changes(db::Connection& conn) {
  return query_flag(conn,
                    "SELECT EXISTS(SELECT 1 FROM syncable_notes WHERE sync_status='pending') OR "
                    "EXISTS(SELECT 1 FROM syncable_note_blocks WHERE sync_status='pending')");
}

Result<std::optional<int64_t>> next_buffer_download_due_at(db::Connection& conn, int64_t now) {
  // MIN without GROUP BY returns one row even when nothing matches, so the empty case arrives as a
  // NULL column. The result can lie before `now`: at 1000, a queued book and a failed one due at
  // 900 give 900, so callers have to clamp it themselves.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT MIN(CASE WHEN status='queued' THEN ?1 ELSE COALESCE(next_attempt_at, ?1) END) FROM "
      "cloud_book_buffer WHERE status IN ('queued', 'failed') AND book_uuid NOT IN (SELECT "
      "book_uuid FROM excluded_book_ids)"));
  stmt.bind_all(now);
  if (!BQ_TRY(stmt.step())) return std::optional<int64_t>();
  return stmt.optional_integer(0);
}

// A missing next_attempt_at means due at once, and an attempt due exactly at `now` counts. Entries
// that are 'running' are left out, being already under way.
Result<bool> has_due_upload_backlog(db::Connection& conn, int64_t now) {
  return query_flag(
      conn,
      "SELECT EXISTS(SELECT 1 FROM syncable_cloud_book_files WHERE status IN "
      "('pending','failed','content_stored','catalog_pending') AND (next_attempt_at IS NULL OR "
      "next_attempt_at <= ?1)) OR EXISTS(SELECT 1 FROM cloud_sync_queue WHERE "
      "entity_type='cloud_book' AND operation='upsert' AND direction='upload' AND status IN "
      "('queued','failed') AND (next_attempt_at IS NULL OR next_attempt_at <= ?1) AND "
      "entity_uuid NOT IN (SELECT book_uuid FROM excluded_book_ids))",
      now);
}

int64_t unconfirmed_retry_delay(const std::vector<db::CloudSyncIntentRow>& claimed,
                                const IntentIdSet& candidates, const IntentIdSet& confirmed) {
  return retry_delay_over(claimed, candidates, &confirmed);
}

int64_t covered_retry_delay(const std::vector<db::CloudSyncIntentRow>& claimed,
                            const IntentIdSet& candidates) {
  return retry_delay_over(claimed, candidates, nullptr);
}

bool is_informational_sync_code(const std::optional<std::string>& code) {
  // Normalised first, so the list below needs only the class names and an absent code is handled
  // like a deferred one.
  const std::string normal = storage::failure_class_or_deferred(code);
  // A book whose file is gone holds back its own upload only, as changes
  // left for later do; a disk of this computer that is full, or a book's
  // copy or record on the server that could not be had, the downloads
  // only; another device's record long missing, what only that device can
  // store again; a write the server refused, what a later run sends again,
  // also when it refuses every conditional write: the account is never
  // paused for them.
  static constexpr std::array<std::string_view, 12> kInformational = {
      "coverage_incomplete",
      "changes_pending",
      "sync_deferred",
      "book_file_missing",
      "local_disk_full",
      "remote_book_unavailable",
      "remote_book_refused",
      "remote_book_record_unreadable",
      "remote_book_path_invalid",
      "remote_record_missing",
      "remote_write_refused",
      "conditional_write_refused"};
  return std::find(kInformational.begin(), kInformational.end(), normal) != kInformational.end();
}

// In record_settlement_provider_failure a match makes a run without a provider error store the
// code as a provider failure with a blocked-until time. A code added here therefore holds the
// account back.
bool is_local_preflight_code(std::string_view code) {
  for (std::string_view known :
       {"network_unavailable", "oauth_scope_missing", "credential_unavailable",
        "network_policy_restricted", "private_staging_unavailable",
        "local_network_permission_required", "credential_temporarily_unavailable"}) {
    if (code == known) return true;
  }
  return false;
}

}  // namespace bq::sync::local_state
