/*
 * Merges pulled account records into the database, one record at a time.
 * apply_remote_account_records fills a shared scope, checks the reading slices, then passes each
 * account, profile, setting, font and device to the function for its kind, and the positions and
 * slices on as whole lists. The usual path through those functions reads the stored row, compares
 * it with decide_account_rule, lets settle_agreement finish equal and conflicting pairs, and then
 * marks the local row pending or writes the remote one. Counts, changed keys and local wins gather
 * in one outcome. An error stops the page midway, so the steps rely on the caller's transaction.
 */
#include "core/sync/local_state/account_pull.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/fonts/user_font_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/setting_values_validation.h"
#include "core/domain/settings_registry.h"
#include "core/sync/local_state/parked_records.h"
#include "core/sync/local_state/progress_pull.h"
#include "core/sync/local_state/state_store.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// Values bind by position, the first argument after the SQL being ?1. A statement may use one
// value twice, as apply_font does with ?12.
template <class... Args>
Status run(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind_all(args...);
  return stmt.run();
}

std::string entity_key(std::string_view type, std::string_view id) {
  return fmt::format("{}:{}", type, id);
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Settles the entity's open conflicts once both sides agree, or keeps a
// same-version mismatch; true when the caller is to act on the verdict.
template <class Entry>
Result<bool> settle_agreement(db::Connection& conn, AccountRuleVerdict verdict,
                              std::string_view type, std::string_view id,
                              const std::optional<Entry>& local, const Entry& remote, int64_t now) {
  if (verdict == AccountRuleVerdict::kEqual) {
    BQ_TRY(resolve_cloud_sync_conflicts(conn, type, id, now));
    return false;
  }
  if (verdict == AccountRuleVerdict::kConflict) {
    // local holds a value here, because decide_account_rule answers kConflict only after it has
    // found a local record.
    BQ_CHECK(record_account_conflict(conn, type, id, std::nullopt, *local, remote, now));
    return false;
  }
  return true;
}

// remote is taken by value because it is normalised before the comparison. Otherwise a difference
// such as spaces around the avatar could pass for a conflict at the same version.
Status apply_user_account(db::Connection& conn, domain::CloudUserAccountEntry remote,
                          const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  remote.account_uuid = db::normalize_account_key(remote.account_uuid);
  remote.username = db::default_username(remote.username);
  remote.avatar = trimmed_or_none(remote.avatar);
  const auto stored = BQ_TRY(db::read_user_account(conn));
  std::optional<domain::CloudUserAccountEntry> local;
  if (stored) local = db::user_account_row_to_record(*stored);
  const auto verdict = BQ_TRY(decide_account_rule(local, remote));
  constexpr std::string_view kType = "user_account";
  if (!BQ_TRY(settle_agreement(conn, verdict, kType, db::kDefaultAccountKey, local, remote,
                               scope.now))) {
    return {};
  }
  if (verdict == AccountRuleVerdict::kLocalWins) {
    BQ_CHECK(db::mark_user_account_sync_pending(conn, db::kDefaultAccountKey));
    outcome.local_wins.insert(entity_key(kType, db::kDefaultAccountKey));
    return {};
  }
  // The deletion of an account that is not stored has nothing to remove, so no row is written and
  // no change is reported.
  if (!stored && remote.deleted_at) return {};
  // The row is written as already synced, and the error, attempt count and retry time are cleared,
  // because they belonged to uploads of the content being replaced.
  BQ_CHECK(run(conn,
               "INSERT INTO user_accounts (account_uuid, username, avatar, updated_at, "
               "deleted_at, sync_status, last_synced_at, last_sync_error) "
               "VALUES (?1, ?2, ?3, ?4, ?5, 'synced', ?6, NULL) ON CONFLICT(account_uuid) DO "
               "UPDATE SET username = excluded.username, avatar = excluded.avatar, "
               "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at, "
               "sync_status = 'synced', last_synced_at = excluded.last_synced_at, "
               "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL",
               remote.account_uuid, remote.username, remote.avatar, remote.updated_at,
               remote.deleted_at, scope.now));
  ++outcome.applied;
  outcome.changes.account_changed = true;
  return {};
}

Status apply_ai_profile(db::Connection& conn, domain::CloudUserAiProfileEntry remote,
                        const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  remote.profile_key = std::string(trim_unicode_whitespace(remote.profile_key));
  const auto stored = BQ_TRY(db::get_user_ai_profile_snapshot(conn, remote.profile_key));
  std::optional<domain::CloudUserAiProfileEntry> local;
  if (stored) {
    local = db::ai_profile_snapshot_to_record(*stored);
    const auto version = BQ_TRY(db::get_user_ai_profile_version(conn, remote.profile_key));
    // The deletion time from the version lookup takes part in the comparison: a local row updated
    // at 5 and deleted at 9 has version 9 and wins over a remote one updated at 7.
    if (version) local->deleted_at = version->deleted_at;
  }
  const auto verdict = BQ_TRY(decide_account_rule(local, remote));
  constexpr std::string_view kType = "user_ai_profile";
  if (!BQ_TRY(
          settle_agreement(conn, verdict, kType, remote.profile_key, local, remote, scope.now))) {
    return {};
  }
  if (verdict == AccountRuleVerdict::kLocalWins) {
    BQ_CHECK(run(conn,
                 "UPDATE user_ai_profile_snapshots SET sync_status = 'pending', "
                 "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
                 "WHERE profile_key = ?1",
                 remote.profile_key));
    outcome.local_wins.insert(entity_key(kType, remote.profile_key));
    return {};
  }
  if (!stored && remote.deleted_at) return {};
  // A snapshot this device dropped (its evidence rebuilt) that another
  // device sends again is not taken back; a later one is.
  if (const auto dropped = BQ_TRY(db::dropped_user_ai_profile_time(conn, remote.profile_key));
      !stored && dropped &&
      std::max(remote.updated_at, remote.deleted_at.value_or(0)) <= *dropped) {
    // The record's version is the later of its update and deletion times. With a drop at 100,
    // version 100 stops here and version 101 is written. The test is limited to a missing
    // snapshot, since a stored one has already been compared above.
    return {};
  }
  BQ_CHECK(run(conn,
               "INSERT INTO user_ai_profile_snapshots (profile_key, summary_json, updated_at, "
               "model, input_hash, deleted_at, sync_status, last_synced_at, last_sync_error, "
               "sync_attempt_count, next_sync_attempt_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
               "'synced', ?7, NULL, 0, NULL) ON CONFLICT(profile_key) DO UPDATE SET "
               "summary_json = excluded.summary_json, updated_at = excluded.updated_at, "
               "model = excluded.model, input_hash = excluded.input_hash, "
               "deleted_at = excluded.deleted_at, sync_status = 'synced', "
               "last_synced_at = excluded.last_synced_at, last_sync_error = NULL, "
               "sync_attempt_count = 0, next_sync_attempt_at = NULL",
               remote.profile_key, remote.summary_json, remote.updated_at, remote.model,
               remote.input_hash, remote.deleted_at, scope.now));
  ++outcome.applied;
  outcome.changes.ai_profile_changed = true;
  return {};
}

Status apply_setting(db::Connection& conn, const domain::CloudSettingEntry& remote,
                     const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  constexpr std::string_view kType = "setting";
  const std::string& key = remote.key;
  const auto verdict = db::validate_synced_setting_value(remote);
  if (verdict == db::SyncedSettingVerdict::kIgnore) {
    // An ignored record also removes a copy that an earlier pull parked under this key, which
    // would otherwise stay behind.
    return delete_deferred_account_record(conn, kType, key);
  }
  if (verdict == db::SyncedSettingVerdict::kInvalid) {
    // A blank key gives nothing to park the record under, so it is passed over without an error
    // and the rest of the page goes on.
    if (trim_unicode_whitespace(key).empty()) return {};
    return park_deferred_remote_record(
        conn,
        {"account", kType, key, std::nullopt, account_record_version(remote), json::write(remote)},
        scope.now);
  }
  // The record passed validation, so an older parked copy goes, whichever side wins below.
  BQ_CHECK(delete_deferred_account_record(conn, kType, key));

  std::optional<domain::CloudSettingEntry> local;
  if (auto row = BQ_TRY(db::read_synced_setting_row(conn, key))) {
    // The local entry is built without a deletion time, so at equal versions a remote deletion
    // wins: both at 8 gives kApplyRemote.
    local = domain::CloudSettingEntry{row->key, row->value, row->updated_at, std::nullopt};
  }
  const auto rule = BQ_TRY(decide_account_rule(local, remote));
  if (!BQ_TRY(settle_agreement(conn, rule, kType, key, local, remote, scope.now))) return {};
  if (rule == AccountRuleVerdict::kLocalWins) {
    BQ_CHECK(db::mark_synced_setting_pending(conn, key, account_record_version(*local)));
    outcome.local_wins.insert(entity_key(kType, key));
    return {};
  }

  const auto stored = BQ_TRY(db::read_setting_row(conn, key));
  if (db::is_cloud_device_kind_key(key)) {
    // A device keeps its kind when another device deletes the setting.
    if (remote.deleted_at) {
      // The stored kind is marked for upload at its own time; without one there is nothing to
      // send. No change is listed, because the setting stays as it was.
      if (stored) BQ_CHECK(db::mark_synced_setting_pending(conn, key, stored->updated_at));
      return {};
    }
    const auto token = db::normalize_device_kind_token(remote.value);
    BQ_CHECK(db::upsert_setting_row(conn, key, token.value_or(remote.value), remote.updated_at));
    // The synced mark has to come last: in the other order the value just pulled would be left
    // pending.
    BQ_CHECK(db::mark_synced_setting_pending(conn, key, remote.updated_at));
    BQ_CHECK(db::mark_synced_setting_synced(conn, key, scope.now));
  } else {
    // A version is the later of two times, so a remote entry can win by its update time while its
    // deletion is older than the stored value. Updated at 10 and deleted at 5, it beats a local 8,
    // but 5 is below 8, so the local value stays and is marked pending.
    if (remote.deleted_at && *remote.deleted_at < (stored ? stored->updated_at : 0)) {
      BQ_CHECK(db::mark_synced_setting_pending(conn, key, stored->updated_at));
      return {};
    }
    if (remote.deleted_at) {
      BQ_CHECK(db::delete_setting(conn, key));
    } else {
      const auto* definition = domain::setting_definition_for_key(key);
      std::string value = remote.value;
      // A key with a definition stores the normalised value. An unknown key, or a value its
      // definition does not accept, keeps the text that came.
      if (definition) {
        if (auto normalised = domain::validate_setting_value(*definition, remote.value)) {
          value = std::move(*normalised);
        }
      }
      BQ_CHECK(db::upsert_setting_row(conn, key, value, remote.updated_at));
    }
    BQ_CHECK(db::mark_synced_setting_synced(conn, key, scope.now));
  }
  outcome.changes.settings.push_back(domain::new_setting_change(key));
  ++outcome.applied;
  return {};
}

// A deletion of an unknown font is still written, as a row with deleted_at set, so that a later
// pull has something to compare with.
Status apply_font(db::Connection& conn, const domain::CloudUserFontEntry& remote,
                  const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  constexpr std::string_view kType = "user_font";
  const auto stored = BQ_TRY(db::get_user_font(conn, remote.uuid));
  std::optional<domain::CloudUserFontEntry> local;
  if (stored) local = db::user_font_row_to_record(*stored);
  const auto verdict = BQ_TRY(decide_account_rule(local, remote));
  if (!BQ_TRY(settle_agreement(conn, verdict, kType, remote.uuid, local, remote, scope.now))) {
    return {};
  }
  if (verdict == AccountRuleVerdict::kLocalWins) {
    BQ_CHECK(
        run(conn, "UPDATE user_fonts SET sync_status = 'pending' WHERE uuid = ?1", remote.uuid));
    outcome.local_wins.insert(entity_key(kType, remote.uuid));
    return {};
  }
  // The stored name stays unless it could leave the fonts folder; then the
  // uuid's name replaces it, also in a row that exists.
  const std::string stored_filename =
      stored && db::is_valid_user_font_filename(stored->stored_filename)
          ? stored->stored_filename
          : fmt::format("{}.{}", remote.uuid, remote.file_extension);
  // A new row gets the time of this pull, ?12, as created_at; the update list leaves that column
  // out, so an existing row keeps its own. file_sync_status becomes 'pending' for a live font and
  // 'uploaded' for a deleted one, whatever the row held before.
  BQ_CHECK(run(conn,
               "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
               "file_extension, file_size, imported_at, post_script_names_json, sha256, file_id, "
               "cloud_path, created_at, updated_at, deleted_at, file_sync_status, "
               "file_last_error, sync_status, last_synced_at, last_sync_error) VALUES (?1, ?2, "
               "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, NULL, 'synced', ?12, "
               "NULL) ON CONFLICT(uuid) DO UPDATE SET "
               "stored_filename = excluded.stored_filename, "
               "original_filename = excluded.original_filename, "
               "display_name = excluded.display_name, file_extension = excluded.file_extension, "
               "file_size = excluded.file_size, imported_at = excluded.imported_at, "
               "post_script_names_json = excluded.post_script_names_json, "
               "sha256 = excluded.sha256, file_id = excluded.file_id, "
               "cloud_path = excluded.cloud_path, updated_at = excluded.updated_at, "
               "deleted_at = excluded.deleted_at, file_sync_status = excluded.file_sync_status, "
               "file_last_error = NULL, sync_status = 'synced', "
               "last_synced_at = excluded.last_synced_at, last_sync_error = NULL",
               remote.uuid, remote.original_filename, stored_filename, remote.display_name,
               remote.file_extension, remote.file_size, remote.imported_at,
               json::write(remote.post_script_names), remote.sha256, remote.file_id,
               remote.cloud_path, scope.now, remote.updated_at, remote.deleted_at,
               remote.deleted_at ? "uploaded" : "pending"));
  // The metadata row goes when the font is deleted or when its hash differs from the pulled one.
  // It stays when the hash is the same, as after a change of display name alone.
  BQ_CHECK(run(conn, "DELETE FROM user_font_metadata WHERE font_uuid = ?1 AND (?2 OR sha256 <> ?3)",
               remote.uuid, remote.deleted_at.has_value(), remote.sha256));
  outcome.changes.font_uuids.push_back(remote.uuid);
  ++outcome.applied;
  return {};
}

Status apply_device(db::Connection& conn, const domain::CloudDeviceEntry& remote,
                    const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  constexpr std::string_view kType = "cloud_device";
  // This test stands before the comparison, because the rule would let a newer deletion win and
  // store this device as removed.
  if (remote.deleted_at && remote.device_uuid == scope.current_device_uuid) {
    // This device answers its own removal elsewhere by registering again,
    // newer than the deletion, and keeps the removal to tell its user.
    const std::string_view name = trim_unicode_whitespace(remote.device_name);
    const int64_t deleted = *remote.deleted_at;
    // Until this device's return reaches the account, later pulls meet the
    // same removal again: it is told once.
    const std::string removal = std::to_string(deleted);
    // Once a removal at 100 has been told, the told key holds "100" and the same record is not
    // noted again, while a removal at 200 differs and is. With no told value yet, the first
    // removal is noted too.
    if (BQ_TRY(get_cloud_sync_state_value(conn, kDeviceRemovalToldKey)) != removal) {
      BQ_CHECK(put_cloud_sync_state_value(conn, kDeviceRemovedElsewhereKey, removal));
    }
    // The return must be later than the deletion, since a deletion wins a tie. A removal at 100
    // gives 101 when now is 90, and 500 when now is 500. The largest int64_t is kept as it is,
    // because adding 1 would overflow.
    const int64_t after = deleted == std::numeric_limits<int64_t>::max() ? deleted : deleted + 1;
    BQ_TRY(db::store_cloud_device(conn, remote.device_uuid, name.empty() ? "This device" : name,
                                  remote.platform, remote.model, remote.app_version,
                                  std::max(after, scope.now)));
    outcome.local_wins.insert(entity_key(kType, remote.device_uuid));
    outcome.changes.device_uuids.push_back(remote.device_uuid);
    ++outcome.applied;
    return {};
  }
  std::optional<domain::CloudDeviceEntry> local;
  if (auto stored = BQ_TRY(db::get_cloud_device(conn, remote.device_uuid))) {
    local = static_cast<domain::CloudDeviceEntry>(*stored);
  }
  // A device's own row moves its last-seen time without a new version, so
  // that time never makes two entries of one version differ; the later
  // sighting is kept.
  std::optional<domain::CloudDeviceEntry> compared = local;
  // The change is made to the copy, so local keeps its real last-seen time for the test below and
  // for a conflict record.
  if (compared) compared->last_seen_at = remote.last_seen_at;
  const auto verdict = BQ_TRY(decide_account_rule(compared, remote));
  // With otherwise equal entries, a stored 50 and a pulled 70 move the row to 70, while a pulled
  // 40 leaves 50. The sync status is not touched, so this does not mark the row for upload.
  if (verdict == AccountRuleVerdict::kEqual && local->last_seen_at < remote.last_seen_at) {
    BQ_CHECK(run(conn, "UPDATE cloud_devices SET last_seen_at = ?2 WHERE device_uuid = ?1",
                 remote.device_uuid, remote.last_seen_at));
  }
  if (!BQ_TRY(
          settle_agreement(conn, verdict, kType, remote.device_uuid, local, remote, scope.now))) {
    return {};
  }
  if (verdict == AccountRuleVerdict::kLocalWins) {
    BQ_CHECK(db::reset_cloud_device_pending(conn, remote.device_uuid));
    outcome.local_wins.insert(entity_key(kType, remote.device_uuid));
    return {};
  }
  // MIN keeps the earlier creation time: a stored 10 against a pulled 30 stays 10. As with fonts,
  // a deletion of an unknown device is written as a row.
  BQ_CHECK(run(conn,
               "INSERT INTO cloud_devices (device_uuid, device_name, platform, model, "
               "app_version, created_at, updated_at, last_seen_at, deleted_at, sync_status, "
               "last_synced_at, last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
               "'synced', ?10, NULL) ON CONFLICT(device_uuid) DO UPDATE SET "
               "device_name = excluded.device_name, platform = excluded.platform, "
               "model = excluded.model, app_version = excluded.app_version, "
               "created_at = MIN(created_at, excluded.created_at), "
               "updated_at = excluded.updated_at, last_seen_at = excluded.last_seen_at, "
               "deleted_at = excluded.deleted_at, sync_status = 'synced', "
               "last_synced_at = excluded.last_synced_at, last_sync_error = NULL, "
               "sync_attempt_count = 0, next_sync_attempt_at = NULL",
               remote.device_uuid, trim_unicode_whitespace(remote.device_name), remote.platform,
               remote.model, remote.app_version, remote.created_at, remote.updated_at,
               remote.last_seen_at, remote.deleted_at, scope.now));
  outcome.changes.device_uuids.push_back(remote.device_uuid);
  ++outcome.applied;
  return {};
}

}  // namespace

// Moves the recorded time from the first key to the second. Without the second write, the next
// pull that met the same removal would record it again. A second call returns false until
// apply_device records another removal.
Result<bool> take_device_removed_elsewhere(db::Connection& conn) {
  const auto removal = BQ_TRY(get_cloud_sync_state_value(conn, kDeviceRemovedElsewhereKey));
  if (!removal) return false;
  BQ_CHECK(set_cloud_sync_state_value(conn, kDeviceRemovedElsewhereKey, std::nullopt));
  BQ_CHECK(put_cloud_sync_state_value(conn, kDeviceRemovalToldKey, *removal));
  return true;
}

Status park_deferred_remote_record(db::Connection& conn, const DeferredRemoteRecordInput& record,
                                   int64_t now) {
  return park_remote_record(
      conn,
      ParkedRemoteRecord{record.scope, record.entity_type, record.entity_uuid, record.book_uuid,
                         std::nullopt, record.remote_version, record.payload_json},
      now);
}

// The scope in the SQL has to match the "account" that apply_setting parks under. Deleting no row
// is a success, so callers need not look first.
Status delete_deferred_account_record(db::Connection& conn, std::string_view entity_type,
                                      std::string_view entity_uuid) {
  return run(conn,
             "DELETE FROM cloud_sync_deferred_remote_records WHERE scope = 'account' "
             "AND entity_type = ?1 AND entity_uuid = ?2",
             entity_type, entity_uuid);
}

Result<AccountApplyOutcome> apply_remote_account_records(db::Connection& conn,
                                                         const AccountRecordSet& records,
                                                         int64_t now) {
  AccountApplyScope scope;
  scope.now = now;
  scope.any_book_excluded =
      BQ_TRY(db::query_optional<bool>(conn, "SELECT EXISTS(SELECT 1 FROM excluded_book_ids)",
                                      &db::Statement::boolean))
          .value_or(false);
  // The slices are checked before the first record is merged. The check takes any_book_excluded,
  // so that field has to be filled first.
  BQ_CHECK(check_pulled_slices(conn, records.reading_session_slices, scope.any_book_excluded));
  // apply_device compares with this uuid to recognise a removal of this very device, so it has to
  // be known before the devices are reached.
  scope.current_device_uuid = BQ_TRY(ensure_device_identity(conn));

  AccountApplyOutcome outcome;
  // In this loop and the four after it, records are applied in page order and each one reads the
  // database afresh, so a key that comes twice is compared the second time with what the first
  // left.
  for (const auto& account : records.user_accounts) {
    BQ_CHECK(apply_user_account(conn, account, scope, outcome));
  }
  for (const auto& profile : records.ai_profiles) {
    BQ_CHECK(apply_ai_profile(conn, profile, scope, outcome));
  }
  for (const auto& setting : records.settings) {
    BQ_CHECK(apply_setting(conn, setting, scope, outcome));
  }
  for (const auto& font : records.fonts) BQ_CHECK(apply_font(conn, font, scope, outcome));
  for (const auto& device : records.devices) BQ_CHECK(apply_device(conn, device, scope, outcome));
  BQ_CHECK(apply_pulled_positions(conn, records.reading_positions, scope, outcome));
  BQ_CHECK(apply_pulled_slices(conn, records.reading_session_slices, scope, outcome));
  // The change batch is normalised once, after the last step that can add to it.
  domain::normalize_change_batch(outcome.changes);
  return outcome;
}

}  // namespace bq::sync::local_state
