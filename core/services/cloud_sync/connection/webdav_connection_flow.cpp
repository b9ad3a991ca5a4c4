/*
 * Carries a WebDAV connection through its life: saving, testing and disconnecting, with the sync
 * provider selection kept in step. A save moves from input through validation, selection check and
 * probe to storing and selecting, and each step runs only if the one before succeeded. The
 * password and file are handled by the connection store, the selection by the settings in the
 * library database. Because these cannot change in one transaction, a failed selection is followed
 * by an explicit restore.
 */
#include "core/services/cloud_sync/connection/webdav_connection_flow.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_probe.h"

namespace bq::cloud_sync::connection {
namespace {

// Turns a poisoned mutex into an ordinary error, so callers can pass it on with BQ_TRY. The lock
// lasts as long as the returned guard.
Result<PoisonedMutex<db::Connection>::Guard> lock_library(PoisonedMutex<db::Connection>& library) {
  return library.lock_or_fail(std::string(kDatabaseMutexPoisoned));
}

// A missing id and one made only of blanks are both refused, so no selection is made for a
// nameless account. The id itself is returned untrimmed.
Result<std::string> require_account_id(const WebDavConnectionStatus& status) {
  if (!status.account_id || status.account_id->find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail("WebDAV account identity is unavailable.");
  }
  return *status.account_id;
}

CloudProviderSelection webdav_selection(std::string account_id) {
  return CloudProviderSelection{std::move(account_id), true, CloudProviderPreset::kWebdav};
}

// The guard ends with this function, which frees the library before the caller goes on to the
// network probe.
Status check_webdav_account_selection(const WebDavConnectionContext& context,
                                      const WebDavConnectionStatus& candidate) {
  std::string account_id = BQ_TRY(require_account_id(candidate));
  auto guard = BQ_TRY(lock_library(context.library));
  return check_cloud_sync_settings_change(settings::SettingsStore{*guard, context.secrets},
                                          webdav_selection(std::move(account_id)));
}

// Takes the lock anew, since it was released after the check. The account id comes from the status
// read back after storing, not from the input.
Status apply_webdav_account_selection(const WebDavConnectionContext& context,
                                      const WebDavConnectionStatus& stored) {
  std::string account_id = BQ_TRY(require_account_id(stored));
  auto guard = BQ_TRY(lock_library(context.library));
  BQ_TRY(apply_provider_preset(settings::SettingsStore{*guard, context.secrets}, context.data_dir,
                               webdav_selection(std::move(account_id)), context.now()));
  return {};
}

}  // namespace

Status probe_resolved_webdav_connection(const ResolvedWebDavConnection& connection) {
  auto client =
      webdav_client_for_connection(connection, sync::storage::unrestricted_request_governor());
  return sync::providers::webdav::probe_webdav_connection(*client);
}

Result<WebDavConnectionStatus> save_webdav_connection(const WebDavConnectionContext& context,
                                                      const WebDavConnectionInput& input) {
  // Must be read before anything is stored, because afterwards a connection always seems to exist.
  // Together with `previous` it separates "nothing there" from "there but unreadable".
  const bool had_connection = webdav_connection_exists(context.secrets, context.data_dir);
  std::optional<ResolvedWebDavConnection> previous;
  if (auto read = read_webdav_connection_secret(context.secrets, context.data_dir)) {
    previous = std::move(*read);
  }
  const ResolvedWebDavConnection resolved = BQ_TRY(resolve_webdav_connection_input(input));
  // Runs before the probe, so a refused account change costs no server request.
  BQ_CHECK(check_webdav_account_selection(context, webdav_status_from_input(resolved)));
  BQ_CHECK(context.probe(resolved));
  const WebDavConnectionStatus stored =
      BQ_TRY(store_webdav_connection(context.secrets, context.data_dir, resolved));
  if (auto applied = apply_webdav_account_selection(context, stored); !applied) {
    // If the restore fails too, its combined error is returned here; otherwise the caller gets the
    // plain selection error.
    BQ_CHECK(restore_webdav_connection_after_failure(context.secrets, context.data_dir, previous,
                                                     had_connection, applied.error()));
    return fail(applied.error());
  }
  return stored;
}

Status restore_webdav_connection_after_failure(
    secret_store::SecretStore& secrets, const std::filesystem::path& data_dir,
    const std::optional<ResolvedWebDavConnection>& previous, bool had_connection,
    const Error& failure) {
  Status restored;
  // Three cases: a readable previous connection is stored again, a first save is deleted, and with
  // had_connection true but nothing readable neither branch runs and `restored` stays successful.
  if (previous) {
    if (auto again = store_webdav_connection(secrets, data_dir, *previous); !again) {
      restored = fail(again.error());
    }
  } else if (!had_connection) {
    restored = delete_webdav_connection(secrets, data_dir);
  }
  if (!restored) {
    return fail("WebDAV account state update failed: " + failure.display() +
                "; additionally failed to restore previous session: " + restored.error().display());
  }
  return {};
}

Status test_webdav_connection(const WebDavConnectionContext& context) {
  const ResolvedWebDavConnection stored =
      BQ_TRY(read_webdav_connection_secret(context.secrets, context.data_dir));
  return context.probe(stored);
}

Status deactivate_disconnected_provider(secret_store::SecretStore& secrets,
                                        PoisonedMutex<db::Connection>& library,
                                        const std::filesystem::path& data_dir,
                                        CloudProviderPreset preset, int64_t now) {
  auto guard = BQ_TRY(lock_library(library));
  const settings::SettingsStore store{*guard, secrets};
  const CloudSyncSettings current = BQ_TRY(settings::read_cloud_sync_settings(store));
  // A different or empty selection counts as success, so a disconnect can go on to remove its
  // stored connection.
  if (current.provider_preset != preset) return {};
  // A clock value below zero is raised to 0 before it is passed on as the time of the change.
  BQ_TRY(forget_cloud_sync_provider(store, data_dir, std::max<int64_t>(now, 0)));
  return {};
}

Status disconnect_webdav(const WebDavConnectionContext& context) {
  // The selection ends first. If the deletion then fails, a repeated call finds WebDAV no longer
  // selected, passes this step and tries the deletion again.
  BQ_CHECK(deactivate_disconnected_provider(context.secrets, context.library, context.data_dir,
                                            CloudProviderPreset::kWebdav, context.now()));
  return delete_webdav_connection(context.secrets, context.data_dir);
}

}  // namespace bq::cloud_sync::connection
