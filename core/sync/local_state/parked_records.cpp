/*
 * Holds pulled records that cannot be applied yet in the cloud_sync_deferred_remote_records table,
 * and reports the ones that wait with an error. Parking is a single upsert on scope, entity type
 * and entity uuid, so a record pulled again updates its row instead of adding another. A deletion
 * removes the row through the same trimmed key, but only when the parked version is older. The
 * listing reads the rows that carry a last_error, and its result is what the describing function
 * puts into a sentence. No function here opens a transaction, so a caller that needs several of
 * these writes to stand or fall together must hold one.
 */
#include "core/sync/local_state/parked_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// Turns a missing value and a value of nothing but whitespace into the same nullopt, so both reach
// the table as NULL. The result is a view and not a copy, so the text behind it has to stay alive
// until the statement has run.
std::optional<std::string_view> stored_or_null(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

Status park_remote_record(db::Connection& conn, const ParkedRemoteRecord& record, int64_t now) {
  const std::string_view scope = trim_unicode_whitespace(record.scope);
  const std::string_view entity_type = trim_unicode_whitespace(record.entity_type);
  const std::string_view entity_uuid = trim_unicode_whitespace(record.entity_uuid);
  if (scope.empty() || entity_type.empty() || entity_uuid.empty()) return {};
  std::optional<std::string_view> parent_type;
  std::optional<std::string_view> parent_uuid;
  if (record.parent) {
    // Each half is normalised on its own: a parent of type "book_folder" with a blank uuid is
    // stored as that type beside a NULL uuid.
    parent_type = stored_or_null(std::string_view(record.parent->entity_type));
    parent_uuid = stored_or_null(std::string_view(record.parent->entity_uuid));
  }
  // In the update part a bare column name is the stored row and "excluded" the incoming one, and
  // each right-hand side sees the row as it was before, so raising remote_version near the end
  // does not disturb the comparisons. With version 5 stored after 3 attempts, an incoming 7
  // replaces the payload and resets the attempts to 0, an incoming 5 replaces the payload and
  // leaves 3, and an incoming 4 leaves both. The uuid and created_at are not updated, so a record
  // parked again keeps its place in the listing.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
      "book_uuid, parent_entity_type, parent_entity_uuid, remote_version, payload_json, "
      "created_at, updated_at, attempt_count, next_attempt_at, last_error) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, 0, NULL, NULL) "
      "ON CONFLICT(scope, entity_type, entity_uuid) DO UPDATE SET "
      "book_uuid = excluded.book_uuid, parent_entity_type = excluded.parent_entity_type, "
      "parent_entity_uuid = excluded.parent_entity_uuid, "
      "payload_json = CASE WHEN excluded.remote_version >= remote_version "
      "THEN excluded.payload_json ELSE payload_json END, "
      "attempt_count = CASE WHEN excluded.remote_version > remote_version THEN 0 "
      "ELSE attempt_count END, "
      "next_attempt_at = CASE WHEN excluded.remote_version > remote_version THEN NULL "
      "ELSE next_attempt_at END, "
      "last_error = CASE WHEN excluded.remote_version > remote_version THEN NULL "
      "ELSE last_error END, "
      "remote_version = MAX(remote_version, excluded.remote_version), "
      "updated_at = excluded.updated_at"));
  // Ten values fill fourteen columns: ?10 serves both created_at and updated_at, and the last
  // three are literals. The new uuid is used only when a row is inserted.
  stmt.bind_all(new_uuid_string(), scope, entity_type, entity_uuid,
                stored_or_null(record.book_uuid), parent_type, parent_uuid, record.remote_version,
                record.payload_json, now);
  return stmt.run();
}

// The comparison is strict: a deletion at version 7 removes a parked version 6 but leaves 7 or 8
// waiting. The keys are trimmed as they are when parking, since a padded key would not match its
// row. Finding no row to delete is not an error.
Status drop_parked_record_before(db::Connection& conn, std::string_view scope,
                                 std::string_view entity_type, std::string_view entity_uuid,
                                 int64_t deleted_version) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "DELETE FROM cloud_sync_deferred_remote_records WHERE scope = ?1 AND entity_type = ?2 AND "
      "entity_uuid = ?3 AND remote_version < ?4"));
  stmt.bind_all(trim_unicode_whitespace(scope), trim_unicode_whitespace(entity_type),
                trim_unicode_whitespace(entity_uuid), deleted_version);
  return stmt.run();
}

// Entity type and uuid settle the order of rows parked at the same time, so the same table gives
// the same list. An error while reading drops the rows gathered so far and is returned in their
// place.
Result<std::vector<SetAsideRecord>> list_set_aside_records(db::Connection& conn, int64_t limit) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT entity_type, entity_uuid, last_error FROM cloud_sync_deferred_remote_records "
      "WHERE last_error IS NOT NULL ORDER BY created_at ASC, entity_type ASC, entity_uuid ASC "
      "LIMIT ?1"));
  stmt.bind(1, limit);
  std::vector<SetAsideRecord> out;
  while (BQ_TRY(stmt.step())) {
    out.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.text(2))});
  }
  return out;
}

namespace {

// The kind of a synced record in the words of the interface.
std::string kind_in_words(std::string_view entity_type) {
  // Types not listed here fall through to their own name with spaces for underscores, so an entry
  // is needed only where that would read badly.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"book_tag", "tag"},
      {"book_folder", "folder"},
      {"book_folder_membership", "book's folder"},
      {"book_tts_progress", "read-aloud place"},
      {"translation_block", "translation"},
      {"reading_position", "reading place"},
      {"reading_session_slice", "reading session"},
      {"ask_book_thread", "Ask Book thread"},
      {"ask_book_message", "Ask Book message"},
      {"note_block", "note block"},
  };
  for (const auto& [type, words] : kWords) {
    if (type == entity_type) return std::string(words);
  }
  std::string out(entity_type);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace

// Expects at least one record, since the opening words end in a comma that the first named record
// follows. Five records give "5 synced items could not be applied and were set aside," then three
// entries parted by semicolons, then "; and 2 more". With three or fewer the closing count is left
// out.
std::string describe_set_aside_records(const std::vector<SetAsideRecord>& records) {
  constexpr size_t kNamed = 3;
  std::string text =
      fmt::format("{} synced {} could not be applied and {} set aside,", records.size(),
                  records.size() == 1 ? "item" : "items", records.size() == 1 ? "was" : "were");
  for (size_t i = 0; i < records.size() && i < kNamed; ++i) {
    const SetAsideRecord& r = records[i];
    text += fmt::format("{} {} {} ({})", i == 0 ? "" : ";", kind_in_words(r.entity_type),
                        r.entity_uuid, r.reason);
  }
  if (records.size() > kNamed) text += fmt::format("; and {} more", records.size() - kNamed);
  return text;
}

}  // namespace bq::sync::local_state
