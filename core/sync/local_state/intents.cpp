#include "core/sync/local_state/intents.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/db/rows/row_errors.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/storage_presets.h"
#include "core/utils/value_helpers.h"

namespace bq::sync::local_state {

namespace {

// The book an entity key names directly, for the kinds keyed by book uuid.
std::optional<std::string_view> book_of_entity_key(std::string_view key) {
  for (std::string_view prefix : {"book:", "book_folder_membership:"}) {
    if (key.starts_with(prefix)) return key.substr(prefix.size());
  }
  return std::nullopt;
}

std::string_view trim_ascii_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

Result<std::vector<std::string>> read_json_list(std::string_view text) {
  std::vector<std::string> out;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& value : parsed) {
    if (value.is_string()) out.push_back(value.get<std::string>());
  }
  return out;
}

void append_missing(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const std::string& item : more) {
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
  }
}

std::string json_list(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::optional<std::string>> read_text_setting(db::Connection& conn, std::string_view key) {
  auto row = BQ_TRY(db::read_setting_row(conn, key));
  if (!row) return std::optional<std::string>();
  auto parsed = nlohmann::json::parse(row->value, nullptr, false);
  if (parsed.is_discarded()) {
    return std::optional<std::string>(std::string(trim_ascii_blanks(row->value)));
  }
  if (parsed.is_string()) {
    return std::optional<std::string>(std::string(trim_ascii_blanks(parsed.get<std::string>())));
  }
  return std::optional<std::string>();
}

Result<bool> is_book_excluded(db::Connection& conn, std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM excluded_book_ids WHERE book_uuid = ?1)"));
  stmt.bind(1, book_uuid);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

Result<std::optional<std::string>> configured_sync_account_key(db::Connection& conn) {
  const auto preset = BQ_TRY(read_text_setting(conn, "cloud.sync.provider_preset"));
  if (!preset || !domain::is_cloud_sync_provider_implemented(*preset)) {
    return std::optional<std::string>();
  }
  const auto account = BQ_TRY(read_text_setting(conn, "cloud.sync.provider_account_id"));
  const std::string id = account && !account->empty() ? *account : "default";
  return std::optional<std::string>(fmt::format("{}:{}", *preset, id));
}

Result<std::optional<db::CloudSyncIntentRow>> record_local_change_intent(db::Connection& conn,
                                                                         LocalChangeIntent intent) {
  const auto account_key = BQ_TRY(configured_sync_account_key(conn));
  if (!account_key) return std::optional<db::CloudSyncIntentRow>();

  if (!intent.entity_keys.empty()) {
    std::vector<std::string> kept;
    for (std::string& key : intent.entity_keys) {
      const auto book = book_of_entity_key(key);
      if (book && BQ_TRY(is_book_excluded(conn, *book))) continue;
      kept.push_back(std::move(key));
    }
    if (kept.empty()) return std::optional<db::CloudSyncIntentRow>();
    intent.entity_keys = std::move(kept);
  }

  auto pending = BQ_TRY(conn.prepare(
      "SELECT id, account_key, scopes_json, entity_keys_json, earliest_at, requires_scan, "
      "coalesce_key, reason, evidence_json, status, run_id, created_at, updated_at "
      "FROM cloud_sync_intents WHERE account_key = ?1 AND coalesce_key = ?2 AND status = "
      "'pending'"));
  pending.bind_all(*account_key, intent.coalesce_key);
  if (BQ_TRY(pending.step())) {
    db::CloudSyncIntentRow row = BQ_TRY(db::sync_intent_from_row(pending));
    append_missing(row.scopes, intent.scopes);
    append_missing(row.entity_keys, intent.entity_keys);
    row.requires_scan = row.requires_scan || intent.requires_scan;
    row.reason = intent.reason;
    row.evidence_json = intent.evidence_json;
    row.updated_at = intent.now;
    auto update = BQ_TRY(conn.prepare(
        "UPDATE cloud_sync_intents SET scopes_json = ?2, entity_keys_json = ?3, "
        "requires_scan = ?4, reason = ?5, evidence_json = ?6, updated_at = ?7 WHERE id = ?1"));
    update.bind_all(row.id, json_list(row.scopes), json_list(row.entity_keys), row.requires_scan,
                    row.reason, row.evidence_json, row.updated_at);
    BQ_CHECK(update.run());
    return std::optional<db::CloudSyncIntentRow>(std::move(row));
  }

  db::CloudSyncIntentRow row;
  row.id = new_uuid_string();
  row.account_key = *account_key;
  row.scopes = std::move(intent.scopes);
  row.entity_keys = std::move(intent.entity_keys);
  row.earliest_at = intent.now;
  row.requires_scan = intent.requires_scan;
  row.coalesce_key = std::move(intent.coalesce_key);
  row.reason = std::move(intent.reason);
  row.evidence_json = std::move(intent.evidence_json);
  row.status = "pending";
  row.created_at = intent.now;
  row.updated_at = intent.now;
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_intents(id, account_key, scopes_json, entity_keys_json, "
      "earliest_at, requires_scan, coalesce_key, reason, evidence_json, status, created_at, "
      "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'pending', ?10, ?11)"));
  insert.bind_all(row.id, row.account_key, json_list(row.scopes), json_list(row.entity_keys),
                  row.earliest_at, row.requires_scan, row.coalesce_key, row.reason,
                  row.evidence_json, row.created_at, row.updated_at);
  BQ_CHECK(insert.run());
  return std::optional<db::CloudSyncIntentRow>(std::move(row));
}

}  // namespace bq::sync::local_state
