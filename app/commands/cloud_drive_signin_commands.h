// The front-end commands of the two drives' sign-in: start a desktop
// sign-in, cancel it, disconnect the account and read its status. A start
// answers at once with the authorization request; the outcome reaches the
// front end through the sign-in events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "app/oauth_loopback/oauth_loopback_runtime.h"
#include "core/domain/storage_presets.h"
#include "core/services/cloud_sync/drive_signin/drive_signin_backend.h"

namespace bq::app::commands {

void begin_google_drive_auth(AppHandle& app, InvokeRequest request);
void begin_onedrive_auth(AppHandle& app, InvokeRequest request);
void cancel_cloud_provider_auth(AppHandle& app, InvokeRequest request);
void disconnect_google_drive(AppHandle& app, InvokeRequest request);
void disconnect_onedrive(AppHandle& app, InvokeRequest request);
void get_google_drive_connection_status(AppHandle& app, InvokeRequest request);
void get_onedrive_connection_status(AppHandle& app, InvokeRequest request);

// Registers the sign-in runtime (with the browser opener) and the drives'
// tables as managed states. The runtime's threads are cancelled and
// joined when the application runtime shuts down.
void register_drive_signin_states(AppHandle& app, oauth_loopback::UrlOpener opener,
                                  cloud_sync::drive_signin::DriveSignInServices services);

// The drives' halves of a synchronisation run, over the registered tables.
struct DriveRunHooks {
  std::function<bool(domain::CloudSyncProviderPresetId)> credentials_available;
  std::function<Result<std::optional<std::string>>(domain::CloudSyncProviderPresetId)> account_id;
  std::function<Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>>(
      domain::CloudSyncProviderPresetId, std::shared_ptr<sync::storage::CloudRequestGovernor>)>
      storage;
};
// Empty hooks when no tables are registered.
DriveRunHooks drive_run_hooks(AppHandle& app);

}  // namespace bq::app::commands
