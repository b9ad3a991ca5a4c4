/*
 * Decides what a change of sync provider, account or enabled flag means for the local bookkeeping,
 * and carries it out. Old and new settings are classified as unchanged, bootstrap, switched or
 * released, and that class selects the pending work test, the discarding of old state and the
 * requeueing of local data. Database changes happen in one transaction, while cache files are
 * moved aside before it and finally cleared only after its commit. Two further entry points guard
 * sync runs: one compares a run's identity with the stored selection, the other restarts
 * file-backed bookkeeping whose marker is not current.
 */
#include "core/services/cloud_sync/connection/provider_selection.h"

#include <charconv>
#include <utility>

#include "core/domain/storage_presets.h"
#include "core/services/settings/settings_service.h"
#include "core/sync/local_state/bookkeeping_reset.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/local_state/upload_records.h"
#include "core/utils/cache_clearing.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::connection {
namespace {

constexpr std::string_view kLocalStateMarker = "cloud.sync.file_backed_v3.local_state.";
constexpr std::string_view kNewRemoteProjection = "new_remote_projection";

domain::CloudSyncProviderPresetId domain_preset(CloudProviderPreset preset) {
  switch (preset) {
    case CloudProviderPreset::kS3:
      return domain::CloudSyncProviderPresetId::S3;
    case CloudProviderPreset::kICloud:
      return domain::CloudSyncProviderPresetId::ICloud;
    case CloudProviderPreset::kOneDrive:
      return domain::CloudSyncProviderPresetId::OneDrive;
    case CloudProviderPreset::kWebdav:
      return domain::CloudSyncProviderPresetId::Webdav;
    case CloudProviderPreset::kGoogleDrive:
      return domain::CloudSyncProviderPresetId::GoogleDrive;
  }
  // Reached only by a value outside the named enumerators.
  return domain::CloudSyncProviderPresetId::S3;
}

// A blank id and an absent one both come out as absent, so they compare as the same identity, and
// " a " equals "a".
std::optional<std::string> trimmed_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(*id);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// True for each selected preset except iCloud; no selection is not file-backed either.
bool file_backed(std::optional<CloudProviderPreset> preset) {
  return preset && *preset != CloudProviderPreset::kICloud;
}

// Absent only when no preset is selected. A missing account id still goes on to
// cloud_account_key_of, so a key here does not prove the settings are ready.
std::optional<std::string> account_key_of(const CloudSyncSettings& settings) {
  if (!settings.provider_preset) return std::nullopt;
  return cloud_account_key_of(*settings.provider_preset, settings.provider_account_id);
}

// A whole number as a strict integer parse reads it: an optional sign and
// digits only.
std::optional<int64_t> parse_whole_number(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing characters: "2x" parses a 2 but stops early and yields nothing.
  // Overflow is reported through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Refuses a change that would drop work not yet synced. It applies when the selection is released,
// or when the account changes within the same preset; a switch to another preset passes without
// counting. For example, moving S3 from account "a" to "b" with 3 outstanding items fails with
// "cloud_sync_has_pending_work:3" and a count field of "3".
Status pending_work_test(db::Connection& conn, const CloudSyncSettings& old_settings,
                         const CloudSyncSettings& new_settings, CloudSyncSettingsChange change) {
  const bool applies =
      change == CloudSyncSettingsChange::kReleased ||
      (change == CloudSyncSettingsChange::kSwitched && old_settings.provider_preset &&
       old_settings.provider_preset == new_settings.provider_preset);
  if (!applies) return {};
  // Which count is used depends on whether the old settings were ready to sync: outstanding items
  // if so, the backlog total if not.
  const int64_t pending = cloud_sync_settings_ready(old_settings)
                              ? BQ_TRY(sync::local_state::count_outstanding_sync_items(conn))
                              : BQ_TRY(sync::local_state::get_cloud_sync_backlog_total(conn));
  if (pending >= 1) {
    return fail(Error(error_code::kCloudSyncHasPendingWork,
                      "cloud_sync_has_pending_work:" + std::to_string(pending))
                    .with_field("count", std::to_string(pending)));
  }
  return {};
}

// The shared path behind the preset and enable choices. The order matters: classify, refuse on
// pending work, move caches aside, then reset, write and requeue in one transaction. preset_path
// is true only when the user picked a preset, which is what allows a recorded provider failure to
// be cleared.
Result<CloudSyncSettings> apply_cloud_sync_settings(const settings::SettingsStore& store,
                                                    const std::filesystem::path& data_dir,
                                                    const CloudSyncSettings& old_settings,
                                                    const CloudSyncSettings& new_settings,
                                                    int64_t now, bool preset_path) {
  db::Connection& conn = store.db;
  // Read before anything is reset, because classification needs to know whether bookkeeping
  // existed under the old settings.
  const bool local_state = BQ_TRY(sync::local_state::has_cloud_sync_bookkeeping(conn));
  const CloudSyncSettingsChange change =
      classify_cloud_sync_settings_change(old_settings, new_settings, local_state);
  const bool same_identity =
      old_settings.provider_preset == new_settings.provider_preset &&
      trimmed_id(old_settings.provider_account_id) == trimmed_id(new_settings.provider_account_id);
  // Picking the same file-backed preset and account again, with sync on, acts as a request to
  // retry: it clears the recorded failure. Merely toggling sync does not.
  const bool reset_throttling = preset_path && new_settings.enabled &&
                                change != CloudSyncSettingsChange::kReleased && same_identity &&
                                file_backed(new_settings.provider_preset);
  // Must come before the caches are moved, so that a refusal leaves files and tables as they were.
  BQ_CHECK(pending_work_test(conn, old_settings, new_settings, change));

  const bool discards =
      change == CloudSyncSettingsChange::kSwitched || change == CloudSyncSettingsChange::kReleased;
  std::optional<CacheClearingGuard> caches;
  // Only a switch or release touches the caches; otherwise the optional stays empty and the last
  // step is skipped.
  if (discards) caches.emplace(BQ_TRY(move_cloud_caches_aside(data_dir)));

  auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate));
  if (discards) {
    BQ_CHECK(sync::local_state::reset_cloud_sync_tables(conn));
    // Runtime tables are reset by the old account's key. The new settings would give another key
    // and leave the old account's rows in place.
    if (const auto old_key = account_key_of(old_settings)) {
      BQ_CHECK(sync::local_state::reset_cloud_sync_runtime_tables(conn, *old_key));
    }
    BQ_CHECK(sync::local_state::delete_failed_cloud_buffer_import_jobs(conn));
  }
  const CloudSyncSettings stored =
      BQ_TRY(settings::write_cloud_sync_settings(store, new_settings, now));
  if (reset_throttling) {
    if (const auto key = account_key_of(stored)) {
      BQ_CHECK(sync::local_state::clear_provider_runtime_failure(conn, *key, now));
    }
  }
  // A switch has just emptied the tables and a bootstrap had none, so both need the local data
  // queued again. It happens before the commit, so new settings are not committed without their
  // queue.
  if (change == CloudSyncSettingsChange::kSwitched ||
      change == CloudSyncSettingsChange::kBootstrap) {
    BQ_CHECK(bootstrap_cloud_sync_source(conn, stored, now));
  }
  BQ_CHECK(tx.commit());
  // Runs only once the database change is committed. Every earlier error returns before this
  // point, so the caches are not finally cleared for a change that failed.
  if (caches) commit_cache_clearing(*caches);
  return stored;
}

}  // namespace

// iCloud is ready without an account id; each other preset needs one that is not blank. The
// enabled flag is not considered, so callers test it separately.
bool cloud_sync_settings_ready(const CloudSyncSettings& settings) {
  if (!settings.provider_preset) return false;
  if (*settings.provider_preset == CloudProviderPreset::kICloud) return true;
  return trimmed_id(settings.provider_account_id).has_value();
}

// Builds the settings a choice would lead to, without storing them. For iCloud the choice's
// account id is ignored and the stored one is kept only if iCloud was already selected: going from
// S3 with "bucket" to iCloud gives no id, since "bucket" names an S3 account.
CloudSyncSettings settings_for_provider_choice(const CloudSyncSettings& stored,
                                               const CloudProviderSelection& choice) {
  CloudSyncSettings out;
  out.enabled = choice.enabled;
  out.provider_preset = choice.preset;
  if (choice.preset == CloudProviderPreset::kICloud) {
    if (stored.provider_preset == CloudProviderPreset::kICloud) {
      out.provider_account_id = trimmed_id(stored.provider_account_id);
    }
  } else {
    out.provider_account_id = trimmed_id(choice.account_id);
  }
  return out;
}

// Turning sync off with the same preset and account is kUnchanged, so bookkeeping survives a
// pause. A new identity is kSwitched if it is enabled and ready, otherwise kReleased: S3 "a" to S3
// without an account is a release even with sync enabled.
CloudSyncSettingsChange classify_cloud_sync_settings_change(const CloudSyncSettings& old_settings,
                                                            const CloudSyncSettings& new_settings,
                                                            bool local_state_exists) {
  const bool same_identity =
      old_settings.provider_preset == new_settings.provider_preset &&
      trimmed_id(old_settings.provider_account_id) == trimmed_id(new_settings.provider_account_id);
  const bool active = new_settings.enabled && cloud_sync_settings_ready(new_settings);
  if (same_identity) {
    // Same identity, but sync is active with no bookkeeping, as when it is enabled for the first
    // time: the local data must be queued.
    return active && !local_state_exists ? CloudSyncSettingsChange::kBootstrap
                                         : CloudSyncSettingsChange::kUnchanged;
  }
  return active ? CloudSyncSettingsChange::kSwitched : CloudSyncSettingsChange::kReleased;
}

// The view borrows from account_id, which outlives the call. The id is passed on as given, without
// trimming.
std::string cloud_account_key_of(CloudProviderPreset preset,
                                 const std::optional<std::string>& account_id) {
  std::optional<std::string_view> id;
  if (account_id) id = *account_id;
  return sync::local_state::cloud_account_key(domain_preset(preset), id);
}

// Answers in advance whether apply_provider_preset would refuse for pending work. It derives and
// classifies the settings in the same way but stops after the test, so no cache is moved and no
// setting written. The real change tests again, as work may arrive in between.
Status check_cloud_sync_settings_change(const settings::SettingsStore& store,
                                        const CloudProviderSelection& choice) {
  const CloudSyncSettings old_settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  const CloudSyncSettings new_settings = settings_for_provider_choice(old_settings, choice);
  const bool local_state = BQ_TRY(sync::local_state::has_cloud_sync_bookkeeping(store.db));
  return pending_work_test(
      store.db, old_settings, new_settings,
      classify_cloud_sync_settings_change(old_settings, new_settings, local_state));
}

// Only the flag differs from the stored settings, so the identity matches and the change can be
// only kUnchanged or kBootstrap. Nothing is discarded and pending work does not block it.
Result<CloudSyncSettings> apply_cloud_sync_enabled(const settings::SettingsStore& store,
                                                   const std::filesystem::path& data_dir,
                                                   bool enabled, int64_t now) {
  const CloudSyncSettings old_settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  CloudSyncSettings new_settings = old_settings;
  new_settings.enabled = enabled;
  return apply_cloud_sync_settings(store, data_dir, old_settings, new_settings, now, false);
}

// The stored settings are read once and serve both as the old side of the comparison and as the
// source of a kept iCloud account id.
Result<CloudSyncSettings> apply_provider_preset(const settings::SettingsStore& store,
                                                const std::filesystem::path& data_dir,
                                                const CloudProviderSelection& choice, int64_t now) {
  const CloudSyncSettings old_settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  return apply_cloud_sync_settings(store, data_dir, old_settings,
                                   settings_for_provider_choice(old_settings, choice), now, true);
}

// Clears the selection and its bookkeeping whatever the old settings were, with no classification
// and no pending work test. As in the shared path, caches move aside before the transaction and
// are cleared after its commit.
Result<CloudSyncSettings> forget_cloud_sync_provider(const settings::SettingsStore& store,
                                                     const std::filesystem::path& data_dir,
                                                     int64_t now) {
  db::Connection& conn = store.db;
  const CloudSyncSettings old_settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  CacheClearingGuard caches = BQ_TRY(move_cloud_caches_aside(data_dir));
  auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(sync::local_state::reset_cloud_sync_tables(conn));
  // The statement has no WHERE clause, so every font row is marked uploaded and synced, with its
  // errors, attempt count and next attempt cleared.
  BQ_CHECK(conn.exec(
      "UPDATE user_fonts\n         SET file_sync_status = 'uploaded',\n             sync_status = "
      "'synced',\n             file_last_error = NULL,\n             last_sync_error = NULL,\n "
      "            sync_attempt_count = 0,\n             next_sync_attempt_at = NULL"));
  if (const auto old_key = account_key_of(old_settings)) {
    BQ_CHECK(sync::local_state::reset_cloud_sync_runtime_tables(conn, *old_key));
  }
  BQ_CHECK(sync::local_state::delete_failed_cloud_buffer_import_jobs(conn));
  // Default settings carry no provider. The old key was taken from the copy read at the start, so
  // this write does not affect the reset above.
  const CloudSyncSettings stored =
      BQ_TRY(settings::write_cloud_sync_settings(store, CloudSyncSettings{}, now));
  BQ_CHECK(tx.commit());
  commit_cache_clearing(caches);
  return stored;
}

// Queues all local data for the account the settings name. Without a preset there is no key: the
// data is requeued without an account and an error is still returned, so a caller must not read
// the failure as nothing having been done. apply_cloud_sync_settings returns on that error before
// its commit.
Status bootstrap_cloud_sync_source(db::Connection& conn, const CloudSyncSettings& settings,
                                   int64_t now) {
  const auto key = account_key_of(settings);
  if (!key) {
    BQ_CHECK(sync::local_state::requeue_all_local_data(conn, now));
    return fail("cloud_sync_source_identity_required");
  }
  return sync::local_state::requeue_all_for_account(conn, *key, kNewRemoteProjection, now);
}

// Lets a run confirm that the selection it started with still stands. The preset is compared
// first, so a changed provider is reported as such even if the account differs too.
Status verify_cloud_sync_run_identity(const settings::SettingsStore& store,
                                      CloudProviderPreset preset,
                                      const std::optional<std::string>& account_id) {
  const CloudSyncSettings stored = BQ_TRY(settings::read_cloud_sync_settings(store));
  if (stored.provider_preset != preset) return fail("provider_not_selected");
  const auto given = trimmed_id(account_id);
  const auto current = trimmed_id(stored.provider_account_id);
  // An absent id on either side counts as a change, even when both are absent; a run without an
  // account id therefore does not pass.
  if (!given || !current || *given != *current) return fail("account_changed");
  return {};
}

// Returns false if the account's marker is already current and true after a restart of the
// bookkeeping. The immediate transaction opens before the marker is read, so the check and the
// restart form one unit.
Result<bool> ensure_file_backed_v3_local_state(const settings::SettingsStore& store,
                                               const std::filesystem::path& data_dir,
                                               std::string_view account_key, int64_t now) {
  db::Connection& conn = store.db;
  auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate));
  const std::string marker =
      BQ_TRY(sync::local_state::account_state_key(kLocalStateMarker, account_key));
  if (const auto value = BQ_TRY(sync::local_state::get_cloud_sync_state_value(conn, marker))) {
    // The value is compared as a number, so "+2" matches as "2" does. A missing marker, another
    // number or unreadable text falls through to the restart.
    if (parse_whole_number(*value) == 2) {
      BQ_CHECK(tx.commit());
      return false;
    }
  }
  const CloudSyncSettings stored = BQ_TRY(settings::read_cloud_sync_settings(store));
  if (!file_backed(stored.provider_preset)) {
    return fail("file_backed_v3_local_state_requires_enabled_source");
  }
  // The restart discards nothing unless sync is on and the key belongs to the stored selection; a
  // run left over from an earlier account stops here. With no stored key the comparison also
  // counts as unequal.
  if (!stored.enabled || account_key_of(stored) != trim_unicode_whitespace(account_key)) {
    return fail("file_backed_v3_local_state_account_mismatch");
  }
  const auto key = account_key_of(stored);
  if (!key) return fail("cloud_sync_source_identity_required");
  BQ_CHECK(sync::local_state::restart_file_backed_bookkeeping(conn, data_dir, *key,
                                                              kNewRemoteProjection, now));
  BQ_CHECK(sync::local_state::mark_remote_schema_current(conn, account_key));
  BQ_CHECK(tx.commit());
  return true;
}

}  // namespace bq::cloud_sync::connection
