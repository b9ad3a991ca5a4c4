/*
 * Starts a due synchronisation run or reports why it has to wait. A run takes the device's run
 * lock before the library lock, gives back the work of a dead run when it holds the former, and
 * then claims what is due. The library lock is let go after the claim, so the provider run does
 * not start under it and a deferral reads the settings again before it is settled. The run and the
 * join both get their account key from require_cloud_sync_ready, so both fail while sync is off or
 * no provider is chosen.
 */
#include "core/services/cloud_sync/run/due_sync_run.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "core/services/cloud_sync/run/local_device_profile.h"
#include "core/services/cloud_sync/run/provider_run.h"
#include "core/services/settings/settings_store.h"
#include "core/sync/local_state/account_push.h"
#include "core/sync/local_state/due_intents/next_action.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/push_set.h"
#include "core/sync/local_state/run_lock.h"
#include "core/sync/local_state/settlement/run_result_store.h"
#include "core/sync/local_state/settlement/run_settlement.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/log.h"

namespace bq::cloud_sync {

namespace ls = sync::local_state;

namespace {

CloudSyncProviderPresetId preset_id(settings::CloudProviderPreset preset) {
  switch (preset) {
    case settings::CloudProviderPreset::kS3:
      return CloudSyncProviderPresetId::S3;
    case settings::CloudProviderPreset::kICloud:
      return CloudSyncProviderPresetId::ICloud;
    case settings::CloudProviderPreset::kOneDrive:
      return CloudSyncProviderPresetId::OneDrive;
    case settings::CloudProviderPreset::kWebdav:
      return CloudSyncProviderPresetId::Webdav;
    case settings::CloudProviderPreset::kGoogleDrive:
      break;
  }
  // Reached by Google Drive, whose case leaves the switch with `break`. The switch has no default,
  // so a compiler that warns about unhandled enumerators points out a new preset, which would
  // otherwise be mapped to Google Drive here.
  return CloudSyncProviderPresetId::GoogleDrive;
}

// The device's run lock, when no other run holds it. A lock that cannot be
// made (a read-only data directory) only costs the quick take-over of a
// dead run's lease, so the run goes on without it; a run says so in the
// log, a mere look at the lock (`quiet`) does not.
std::optional<ls::DeviceRunLock> take_device_run_lock(const std::filesystem::path& data_dir,
                                                      bool quiet = false) {
  if (data_dir.empty()) return std::nullopt;
  auto taken = ls::DeviceRunLock::try_take(data_dir / ls::kRunLockFileName);
  // The result has two layers: an error when the lock could not be made, and an empty optional
  // when another run holds it. Both come out as nullopt, as does an empty data directory, so a
  // caller may only conclude something from a lock it did get.
  if (!taken) {
    if (!quiet) {
      log::warn("cloud sync runs without the device run lock: {}", taken.error().chain());
    }
    return std::nullopt;
  }
  return std::move(*taken);
}

// What holds a postponed run back and what comes next, by the reason of
// its next action; a stored failure class has the sentence of its class.
// Nothing is said when nothing is pending.
std::optional<std::string> deferral_message(const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  // The table is searched before the failure classes, so a reason listed here keeps this wording.
  // The array size must match the entries: a smaller number does not compile, a larger one adds an
  // empty pair that would match an empty reason.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSentences{{
      {"rate_limited", kTemporarilyUnavailableMessage},
      {"temporarily_unavailable", kTemporarilyUnavailableMessage},
      {"transient_retry_pending",
       "The last attempt to reach the server failed, so sync waits a moment before trying "
       "again. It will retry by itself."},
      {"user_action_required",
       "Cloud sync is paused until its connection is set up again. Check the account in the "
       "sync settings."},
      {"network_unavailable",
       "This computer is offline. Sync starts by itself when the network is back."},
      {"host_unavailable", "Cloud sync cannot run right now. It starts again by itself."},
      {"coalescing",
       "Recent changes are gathered for a few seconds. Sync starts by itself in a moment."},
      {"claim_recovery",
       "An earlier sync run did not finish. Sync starts again by itself in a moment."},
  }};
  for (const auto& [known, sentence] : kSentences) {
    if (*reason == known) return std::string(sentence);
  }
  // For example "storage_full" is not in the table, so its text comes from the stored failure
  // class.
  return sync::storage::cloud_sync_user_message(*reason);
}

}  // namespace

Result<std::string> require_cloud_sync_ready(db::Connection& conn,
                                             secret_store::SecretStore& secrets) {
  const auto settings = BQ_TRY(settings::read_cloud_sync_settings({conn, secrets}));
  if (!settings.enabled) return fail(cloud_sync_disabled_error());
  if (!settings.provider_preset) return fail(cloud_provider_not_selected_error());
  // The account stays empty when none is stored, and the key is then built from the preset alone.
  // The view points into `settings`, which lives until the key has been returned as a string of
  // its own.
  std::optional<std::string_view> account;
  if (settings.provider_account_id) account = *settings.provider_account_id;
  return ls::cloud_account_key(preset_id(*settings.provider_preset), account);
}

Status expire_gone_local_run_lease(db::Connection& conn, const std::filesystem::path& data_dir,
                                   std::span<const std::string_view> machine_id_paths,
                                   std::string_view account_key, int64_t now) {
  // The probe is the lock itself, not just a test of it: it stays held until this function
  // returns, so no other run of this device can take it while the lease is being expired.
  const std::optional<ls::DeviceRunLock> probe = take_device_run_lock(data_dir, true);
  // No lock proves nothing about a dead run, and without a device id no lease can be matched to
  // this device. Both cases leave the lease alone and count as success.
  if (!probe) return {};
  const std::optional<std::string> device = read_stable_device_id(machine_id_paths);
  if (!device) return {};
  BQ_TRY(ls::expire_gone_device_run_lease(conn, account_key, *device, now));
  return {};
}

Result<bool> is_icloud_sync_selected(CloudSyncRunServices& services) {
  auto guard = BQ_TRY(lock_app_database(services.main_db));
  const auto settings = BQ_TRY(settings::read_cloud_sync_settings({*guard, services.secrets}));
  // An unset preset compares unequal to kICloud, so the answer is then false and not an error.
  return settings.enabled && settings.provider_preset == settings::CloudProviderPreset::kICloud;
}

// Copies the claim's next action into the fields a reply shows. With reason "coalescing" and time
// 700, next_retry_at is 700, the error code is "coalescing" and the message is the sentence for
// it; an idle claim without a reason leaves code and message empty.
sync::records::CloudSyncRunResult deferral_result(const ls::CloudSyncIntentClaim& claim) {
  sync::records::CloudSyncRunResult result = sync::records::default_cloud_sync_run_result();
  result.completion = "deferred";
  result.next_action = claim.next_action;
  result.next_retry_at = claim.next_action.at;
  result.pending_intent_ids = claim.next_action.intent_ids;
  result.user_error_code = claim.next_action.reason;
  result.user_message_en = deferral_message(claim.next_action.reason);
  return result;
}

Result<CloudSyncRunReply> run_due_cloud_sync(CloudSyncRunServices& services, bool network_available,
                                             bool host_available) {
  // The settings are read only when network and host are both there. Otherwise the call goes on to
  // the claim, which ends in a deferral that names what is missing.
  if (network_available && host_available && BQ_TRY(is_icloud_sync_selected(services))) {
    return fail(std::string(kICloudUnavailable));
  }
  // Held until this run returns; the kernel drops it if the process dies.
  const std::optional<ls::DeviceRunLock> run_lock = take_device_run_lock(services.data_dir);
  // The device id is read only under the run lock and also goes to the provider run for its lease.
  // A run without the lock must not put this device on a lease, since a later run that finds the
  // lock free would take that lease for a dead one and expire it.
  std::optional<std::string> device;
  if (run_lock) device = read_stable_device_id(services.machine_id_paths);
  std::string account_key;
  ls::CloudSyncIntentClaim claim;
  {
    auto guard = BQ_TRY(lock_app_database(services.main_db));
    account_key = BQ_TRY(require_cloud_sync_ready(*guard, services.secrets));
    // One reading of the clock serves the whole recovery and the claim, so these steps agree on
    // what is stale and what is due.
    const int64_t now = services.now();
    // Recovery comes before the claim so that work a dead run left behind can be picked up in this
    // same call instead of waiting for its lease to run out.
    if (device) BQ_TRY(ls::expire_gone_device_run_lease(*guard, account_key, *device, now));
    // With the device's run lock held no other run of this device is live,
    // so records a run marked as being pushed belong to one that died.
    if (run_lock) {
      const int64_t returned = BQ_TRY(ls::release_leaseless_run_claims(*guard, account_key, now));
      if (returned > 0) {
        log::info("cloud sync: {} intent(s) claimed by a run that died before its lease are due",
                  returned);
      }
      // Unlike the release of intents above, this one and the two below take no account key.
      const int64_t released = BQ_TRY(ls::release_dead_run_structured_claims(*guard, now));
      if (released > 0) {
        log::info("cloud sync: {} record(s) claimed by an interrupted run are due again", released);
      }
      BQ_CHECK(ls::release_dead_run_account_claims(*guard, now));
      const int64_t requeued = BQ_TRY(ls::release_leaseless_queue_claims(*guard, now));
      if (requeued > 0) {
        log::info("cloud sync: {} queued task(s) claimed by an interrupted run are due again",
                  requeued);
      }
    }
    claim = BQ_TRY(ls::claim_due_cloud_sync_intents(
        *guard, {account_key, now, network_available, host_available}));
  }
  // The block above has ended, so the library lock is free here, while the device's run lock stays
  // held until the provider run returns.
  if (claim.next_action.kind == "run_now") {
    return run_cloud_sync_with_provider(services, claim, network_available, std::move(device));
  }
  const sync::records::CloudSyncRunResult deferred = deferral_result(claim);
  auto guard = BQ_TRY(lock_app_database(services.main_db));
  // The settings may have changed while the library lock was free. The deferral is settled for the
  // account configured now, and nothing is stored if sync was switched off in between.
  account_key = BQ_TRY(require_cloud_sync_ready(*guard, services.secrets));
  auto settled = BQ_TRY(
      ls::settle_cloud_sync_run_in_transaction(*guard, account_key, "deferred", deferred, {},
                                               services.now(), network_available, host_available));
  return cloud_sync_run_reply(std::move(settled));
}

// The outcome is looked up under the account configured now. A run without a stored outcome is a
// success with an empty value, while sync being off or unconfigured is an error.
Result<std::optional<CloudSyncRunReply>> join_cloud_sync_run(CloudSyncRunServices& services,
                                                             std::string_view run_id) {
  auto guard = BQ_TRY(lock_app_database(services.main_db));
  const std::string account_key = BQ_TRY(require_cloud_sync_ready(*guard, services.secrets));
  auto stored = BQ_TRY(ls::load_decoded_cloud_sync_run_result(*guard, account_key, run_id));
  if (!stored) return std::optional<CloudSyncRunReply>();
  return std::optional<CloudSyncRunReply>(cloud_sync_run_reply(std::move(*stored)));
}

}  // namespace bq::cloud_sync
