/*
 * Carries a claimed sync intent from the stored settings to a finished reply. The entry point
 * reads the chosen preset, runs the host preflight, resolves the account and builds a storage
 * client. It then hands over to the shared runner, which checks the run identity, refreshes the
 * device state, opens journal and engine, and calls the pass supplied by the application.
 * Everything works through the borrowed CloudSyncRunServices, whose drive callbacks are tested
 * before they are called. The library lock is held in short scopes, so the database may change
 * between two steps.
 */
#include "core/services/cloud_sync/run/provider_run.h"

#include <optional>
#include <utility>

#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/services/cloud_sync/connection/s3_connection_store.h"
#include "core/services/cloud_sync/connection/webdav_connection_store.h"
#include "core/services/cloud_sync/intents/local_preflight.h"
#include "core/services/cloud_sync/run/local_device_profile.h"
#include "core/services/settings/settings_store.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/local_state/account_pull.h"
#include "core/sync/local_state/device_registration.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

namespace ls = sync::local_state;
using settings::CloudProviderPreset;

namespace {

// This code and the message below go into the user fields of a finished result, not into an Error,
// so the reply keeps its counts and lists.
constexpr std::string_view kDeviceRemovedElsewhereCode = "device_removed_elsewhere";
constexpr std::string_view kDeviceRemovedElsewhereMessage =
    "This computer was removed from the device list on another device. It still syncs, so it "
    "is on the list again; to keep it off, disconnect sync here first.";

// GoogleDrive leaves the switch for the final return, so an enum value without a case here would
// become Google Drive too. A new preset needs a case here and in preset_kind.
CloudProviderPreset settings_preset(CloudSyncProviderPresetId kind) {
  switch (kind) {
    case CloudSyncProviderPresetId::S3:
      return CloudProviderPreset::kS3;
    case CloudSyncProviderPresetId::ICloud:
      return CloudProviderPreset::kICloud;
    case CloudSyncProviderPresetId::OneDrive:
      return CloudProviderPreset::kOneDrive;
    case CloudSyncProviderPresetId::Webdav:
      return CloudProviderPreset::kWebdav;
    case CloudSyncProviderPresetId::GoogleDrive:
      break;
  }
  return CloudProviderPreset::kGoogleDrive;
}

// The settings store the preset in an enum of their own; the run converts it once after reading
// and from then on switches on the domain enum.
CloudSyncProviderPresetId preset_kind(CloudProviderPreset preset) {
  switch (preset) {
    case CloudProviderPreset::kS3:
      return CloudSyncProviderPresetId::S3;
    case CloudProviderPreset::kICloud:
      return CloudSyncProviderPresetId::ICloud;
    case CloudProviderPreset::kOneDrive:
      return CloudSyncProviderPresetId::OneDrive;
    case CloudProviderPreset::kWebdav:
      return CloudSyncProviderPresetId::Webdav;
    case CloudProviderPreset::kGoogleDrive:
      break;
  }
  return CloudSyncProviderPresetId::GoogleDrive;
}

// The providers whose stored connection is not kept by this build yet.
Error provider_not_available(CloudSyncProviderPresetId kind) {
  return Error(
      fmt::format("{} sync is not available in this build yet", ls::cloud_provider_name(kind)));
}

// The store works on the given connection. Callers pass the connection of a lock guard they hold
// and use the store only while that guard lives.
settings::SettingsStore store_of(db::Connection& conn, CloudSyncRunServices& services) {
  return settings::SettingsStore{conn, services.secrets};
}

// The account id the stored WebDAV connection stands for.
Result<std::optional<std::string>> stored_webdav_account_id(CloudSyncRunServices& services) {
  auto connection =
      BQ_TRY(connection::read_webdav_connection_secret(services.secrets, services.data_dir));
  // The id comes from the status computed from the connection and may be absent;
  // select_file_backed_provider turns that into the not-configured error.
  return connection::webdav_status_from_input(connection).account_id;
}

// The account id the stored S3 connection stands for; none when nothing is
// stored.
Result<std::optional<std::string>> stored_s3_account_id(CloudSyncRunServices& services) {
  auto loaded = BQ_TRY(connection::load_s3_connection_secret(services.secrets));
  // An absent connection is a normal answer here, while a failed read has already returned as an
  // error above.
  if (!loaded) return std::optional<std::string>();
  return std::optional<std::string>(std::move(loaded->second));
}

// The S3 client of the stored connection, holding the account's governor.
Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>> stored_s3_provider(
    CloudSyncRunServices& services, const FileBackedProviderSelection& selection) {
  const domain::S3ConnectionInput record =
      BQ_TRY(connection::read_s3_connection_secret(services.secrets));
  // The governor is opened on data.db under the key of provider and account, the same key that
  // run_file_backed_sync uses for the writer identity and the journal.
  auto governor = BQ_TRY(sync::storage::open_request_governor(
      services.data_dir / "data.db",
      ls::cloud_account_key(CloudSyncProviderPresetId::S3, selection.account_id)));
  auto client = BQ_TRY(
      sync::providers::s3::new_s3_client(record, std::move(governor), net::HttpClientOptions{}));
  return std::shared_ptr<sync::storage::FileBackedStorageProvider>(std::move(client));
}

// True for the two presets whose sessions sit behind the drive callbacks;
// run_cloud_sync_with_provider uses it to tell them from WebDAV.
bool is_drive(CloudSyncProviderPresetId kind) {
  return kind == CloudSyncProviderPresetId::GoogleDrive ||
         kind == CloudSyncProviderPresetId::OneDrive;
}

// The account id of the drive's stored session.
Result<std::optional<std::string>> stored_drive_account_id(CloudSyncRunServices& services,
                                                           CloudSyncProviderPresetId kind) {
  // Calling an empty std::function throws, so an unset callback is turned into an ordinary error
  // first.
  if (!services.drive_account_id) return fail(provider_not_available(kind));
  return services.drive_account_id(kind);
}

// The drive's storage with the account's request governor.
Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>> drive_storage_for_run(
    CloudSyncRunServices& services, CloudSyncProviderPresetId kind,
    const FileBackedProviderSelection& selection) {
  // Tested before the governor is opened, so an application without drives opens nothing on
  // data.db here.
  if (!services.drive_storage) return fail(provider_not_available(kind));
  auto governor = BQ_TRY(sync::storage::open_request_governor(
      services.data_dir / "data.db", ls::cloud_account_key(kind, selection.account_id)));
  return services.drive_storage(kind, std::move(governor));
}

}  // namespace

std::string cloud_account_fingerprint(std::string_view provider, std::string_view account_id) {
  // Surrounding whitespace does not change the result: an id of u1 with a space on either side
  // hashes like plain u1.
  const std::string digest = sha256_hex(trim_unicode_whitespace(account_id));
  // Sixteen hex digits stand for 8 bytes. The object store is given this string, not the raw
  // account id.
  return fmt::format("{}-{}", provider, digest.substr(0, 16));
}

// Reads the account id by the preset's own route. On success the id is trimmed and not empty, and
// the account keys used later in the run are built from it.
Result<FileBackedProviderSelection> select_file_backed_provider(CloudSyncRunServices& services,
                                                                CloudSyncProviderPresetId preset) {
  std::optional<std::string> account;
  switch (preset) {
    case CloudSyncProviderPresetId::ICloud:
      return fail(std::string(kFileBackedProviderRequired));
    case CloudSyncProviderPresetId::Webdav:
      account = BQ_TRY(stored_webdav_account_id(services));
      break;
    case CloudSyncProviderPresetId::S3:
      account = BQ_TRY(stored_s3_account_id(services));
      break;
    case CloudSyncProviderPresetId::GoogleDrive:
    case CloudSyncProviderPresetId::OneDrive:
      account = BQ_TRY(stored_drive_account_id(services, preset));
      break;
    default:
      return fail(provider_not_available(preset));
  }
  // A missing id and one made of whitespace both end up as the empty string, so the single check
  // below covers both.
  const std::string id = account ? std::string(trim_unicode_whitespace(*account)) : std::string();
  if (id.empty()) return fail(std::string(kAccountNotConfigured));
  const std::string provider(ls::cloud_provider_name(preset));
  // The members are filled by position: id, fingerprint, provider. All three are strings, so a
  // swapped order would still compile.
  return FileBackedProviderSelection{id, cloud_account_fingerprint(provider, id), provider};
}

// Gathers the facts about the host into one input and lets run_local_preflight judge them. Stored
// connections are probed by reading them: a failed read shows up only as credentials_available
// being false, and its own error is dropped.
Status check_host_preflight(CloudSyncRunServices& services, const std::filesystem::path& data_dir,
                            CloudSyncProviderPresetId preset, bool network_available) {
  services::cloud_sync::LocalPreflightInput input;
  input.provider = std::string(ls::cloud_provider_name(preset));
  input.network_available = network_available;
  // With this check switched off, the permitted flag below is a fixed value and not the answer of
  // a probe.
  input.check_local_network_permission = false;
  input.local_network_permitted = true;
  switch (preset) {
    case CloudSyncProviderPresetId::ICloud:
      // Nothing is probed for iCloud. run_cloud_sync_with_provider refuses that preset earlier, so
      // only a direct caller reaches this case.
      input.credentials_available = true;
      input.oauth_scope_granted = true;
      break;
    case CloudSyncProviderPresetId::Webdav:
      input.credentials_available =
          connection::read_webdav_connection_secret(services.secrets, data_dir).has_value();
      // WebDAV and S3 sign in with a stored connection and have no OAuth grant to look up, so the
      // flag is simply set.
      input.oauth_scope_granted = true;
      break;
    case CloudSyncProviderPresetId::S3:
      input.credentials_available =
          connection::read_s3_connection_secret(services.secrets).has_value();
      input.oauth_scope_granted = true;
      break;
    case CloudSyncProviderPresetId::GoogleDrive:
    case CloudSyncProviderPresetId::OneDrive:
      if (!services.drive_credentials_available) return fail(provider_not_available(preset));
      input.credentials_available = services.drive_credentials_available(preset);
      // The storage checks the granted scope before every request.
      input.oauth_scope_granted = true;
      break;
    default:
      return fail(provider_not_available(preset));
  }
  // The path is only handed to the preflight; this function does not create the folder.
  input.staging_directory = data_dir / "cloud-sync" / "file-backed-staging";
  const auto report = services::cloud_sync::run_local_preflight(input);
  if (report.failure) {
    // The code and the provider let the interface say what to do (a data
    // folder copied from another computer holds no password: it is entered
    // again here); the failure itself rides along as its record.
    const std::string& error_class = report.failure->error_class;
    return fail(
        with_error_record(Error(error_class, sync::storage::cloud_sync_user_message(error_class))
                              .with_field("provider", input.provider),
                          *report.failure));
  }
  return {};
}

// Runs one pass over a storage provider the caller has built. The identity check comes first, so a
// run it rejects leaves devices, writer identity and journal untouched. The writer identity must
// exist before the engine opens under it, and the local state is ensured before the pass starts.
// An error in any of these steps returns before the pass is called.
Result<CloudSyncRunReply> run_file_backed_sync(
    CloudSyncRunServices& services, const ls::CloudSyncIntentClaim& claim,
    const FileBackedProviderSelection& selection,
    std::shared_ptr<sync::storage::FileBackedStorageProvider> provider,
    CloudSyncProviderPresetId kind, std::optional<std::string> lease_device) {
  const std::filesystem::path& data_dir = services.data_dir;
  {
    // Preset and account were read in earlier steps without this guard, and the selection may have
    // changed since, so they are verified before anything is written.
    auto guard = BQ_TRY(lock_app_database(services.main_db));
    BQ_CHECK(connection::verify_cloud_sync_run_identity(
        store_of(*guard, services), settings_preset(kind), selection.account_id));
  }
  {
    // Declared outside the inner block so that the batch outlives the guard: publishing happens
    // after the lock is released, and the callback does not run under it.
    std::optional<domain::CoreDomainChangeBatch> changes;
    {
      auto guard = BQ_TRY(lock_app_database(services.main_db));
      // Read once the lock is held, so a long wait for it does not make the time stale.
      const int64_t now = services.now();
      auto profile = BQ_TRY(
          build_local_device_profile(*guard, services.app_version, services.machine_id_paths));
      changes = BQ_TRY(ls::load_cloud_sync_devices(*guard, profile, now)).changes;
    }
    if (changes && services.publish_changes) services.publish_changes(std::move(*changes));
  }
  // One key names the writer identity, the journal and the local state, which ties all three to
  // the same account. The object store goes by the fingerprint instead.
  const std::string account_key = ls::cloud_account_key(kind, selection.account_id);
  // Kept outside the locked block, so the engine can be opened with it after the guard is gone.
  ls::AccountWriterIdentity writer;
  {
    auto guard = BQ_TRY(lock_app_database(services.main_db));
    writer = BQ_TRY(ls::ensure_writer_identity(*guard, account_key));
  }
  const std::filesystem::path journal_path = data_dir / "data.db";
  // With an empty data_dir the journal path would be the relative name data.db, resolved against
  // the working directory, so the run stops before the journal is opened.
  if (data_dir.empty()) return fail("cloud commit journal database path is required");
  if (trim_unicode_whitespace(account_key).empty()) {
    return fail("cloud commit journal account key is required");
  }
  auto journal = sync::engine::FileBackedV3StateStore::open(journal_path, account_key);
  // Handled by hand instead of through BQ_TRY so that the message names the failed step; the new
  // error is built from the old one's text.
  if (!journal) {
    return fail(fmt::format("open cloud commit journal database: {}", journal.error().display()));
  }
  // Id and epoch are held to the same rule, so one validator checks both before the engine uses
  // them.
  BQ_TRY(sync::log::validate_writer_id(writer.writer_id, "writer_id"));
  BQ_TRY(sync::log::validate_writer_id(writer.epoch, "writer_epoch"));
  // The provider pointer is copied, not moved, because the object store below still dereferences
  // it.
  auto engine = BQ_TRY(sync::engine::FileBackedV3Store::open(
      writer.writer_id, writer.epoch, provider,
      std::shared_ptr<sync::engine::FileBackedV3StateStore>(std::move(*journal))));
  {
    auto guard = BQ_TRY(lock_app_database(services.main_db));
    BQ_TRY(connection::ensure_file_backed_v3_local_state(store_of(*guard, services), data_dir,
                                                         account_key, services.now()));
  }
  // Receives the provider as a plain dereference. The shared_ptr parameter lives until this
  // function returns and so outlasts this local.
  sync::log::objects::FileBackedV3ObjectStore objects(data_dir, selection.account_fingerprint,
                                                      *provider, kind);
  if (!services.run_pass) return fail("cloud sync pass is not available");
  // The request refers to engine, objects and claim by reference, so it must not be kept after the
  // pass returns. No guard is alive at this point.
  auto result = BQ_TRY(services.run_pass(CloudSyncPassRequest{
      engine, objects, selection.account_id, account_key, claim, std::move(lease_device)}));
  {
    // A removal of this device on another device is told once, by the run
    // that found it, unless the run has a failure of its own to tell.
    auto guard = BQ_TRY(lock_app_database(services.main_db));
    // The take stands first in the condition, so it runs whatever the result holds. With the
    // operands swapped, a run with its own error would skip it and leave the notice for a later
    // run.
    if (BQ_TRY(sync::local_state::take_device_removed_elsewhere(*guard)) &&
        !result.user_error_code) {
      result.user_error_code = std::string(kDeviceRemovedElsewhereCode);
      result.user_message_en = std::string(kDeviceRemovedElsewhereMessage);
    }
  }
  // A user error inside the result still leaves as a successful Result; only errors returned by
  // the steps above make the call itself fail.
  return cloud_sync_run_reply(std::move(result));
}

// The preflight runs before the account is resolved and the client is built, so a blocked run ends
// without opening a governor.
Result<CloudSyncRunReply> run_cloud_sync_with_provider(CloudSyncRunServices& services,
                                                       const ls::CloudSyncIntentClaim& claim,
                                                       bool network_available,
                                                       std::optional<std::string> lease_device) {
  settings::CloudSyncSettings settings;
  {
    // The block ends the guard before the steps below, since run_file_backed_sync takes the lock
    // itself.
    auto guard = BQ_TRY(lock_app_database(services.main_db));
    settings = BQ_TRY(settings::read_cloud_sync_settings(store_of(*guard, services)));
  }
  // No chosen provider is a success with nothing done: the counts stay 0 and completion stays
  // empty.
  if (!settings.provider_preset) {
    CloudSyncRunReply empty;
    empty.content_changes = domain::new_change_batch();
    return empty;
  }
  const CloudSyncProviderPresetId kind = preset_kind(*settings.provider_preset);
  // iCloud stops here and S3 finishes inside its own case; WebDAV and the two drives go on to the
  // shared path below the switch.
  switch (kind) {
    case CloudSyncProviderPresetId::ICloud:
      return fail("iCloud account unavailable");
    case CloudSyncProviderPresetId::Webdav:
    case CloudSyncProviderPresetId::GoogleDrive:
    case CloudSyncProviderPresetId::OneDrive:
      break;
    case CloudSyncProviderPresetId::S3: {
      BQ_CHECK(check_host_preflight(services, services.data_dir, kind, network_available));
      const auto selection = BQ_TRY(select_file_backed_provider(services, kind));
      auto provider = BQ_TRY(stored_s3_provider(services, selection));
      return run_file_backed_sync(services, claim, selection, std::move(provider), kind,
                                  std::move(lease_device));
    }
    default:
      return fail(provider_not_available(kind));
  }
  const std::filesystem::path& data_dir = services.data_dir;
  BQ_CHECK(check_host_preflight(services, data_dir, kind, network_available));
  const auto selection = BQ_TRY(select_file_backed_provider(services, kind));
  // Both drives take their storage from the application's callback, so what remains after this
  // block is WebDAV.
  if (is_drive(kind)) {
    auto provider = BQ_TRY(drive_storage_for_run(services, kind, selection));
    return run_file_backed_sync(services, claim, selection, std::move(provider), kind,
                                std::move(lease_device));
  }
  // The preflight and the account selection each read this secret and kept nothing of it but a
  // flag or an id, so the client needs a read of its own.
  auto connection = BQ_TRY(connection::read_webdav_connection_secret(services.secrets, data_dir));
  auto governor = BQ_TRY(sync::storage::open_request_governor(
      data_dir / "data.db", ls::cloud_account_key(kind, selection.account_id)));
  std::shared_ptr<sync::storage::FileBackedStorageProvider> provider =
      connection::webdav_client_for_connection(connection, std::move(governor));
  return run_file_backed_sync(services, claim, selection, std::move(provider), kind,
                              std::move(lease_device));
}

}  // namespace bq::cloud_sync
