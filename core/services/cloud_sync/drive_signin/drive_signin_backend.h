// The provider halves the drive sign-in works through, one table per
// drive: starting an authorization, completing it from the callback,
// clearing a pending one, disconnecting, reading the status, and building
// the storage of a synchronisation run. The program fills them from the
// Google Drive and OneDrive implementations; tests fill them with their
// own endpoints or with fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/services/secret_store/secret_store.h"
#include "core/sync/storage/request_governor.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync::drive_signin {

// The reply of the begin commands.
struct OAuthAuthorizationStart {
  std::string authorization_url;
  std::string state;
  std::string redirect_uri;
  std::vector<std::string> scopes;
};
BQ_JSON_RECORD(OAuthAuthorizationStart, "OAuthAuthorizationStart",
               field("authorization_url", &OAuthAuthorizationStart::authorization_url),
               field("state", &OAuthAuthorizationStart::state),
               field("redirect_uri", &OAuthAuthorizationStart::redirect_uri),
               field("scopes", &OAuthAuthorizationStart::scopes, defaulted))

// What every operation is given.
struct DriveSignInEnvironment {
  std::filesystem::path data_dir;
  std::shared_ptr<secret_store::SecretStore> secrets;
  // The library connection, for the selection steps of a completion.
  PoisonedMutex<db::Connection>* library = nullptr;
};

struct DriveSignInBackend {
  // Fails when the drive is switched off in this environment; empty: never.
  std::function<Status()> check_enabled;
  // Stores the pending authorization (state, redirect, verifier) and gives
  // the authorization request.
  std::function<Result<OAuthAuthorizationStart>(const DriveSignInEnvironment&,
                                                const std::string& redirect_uri)>
      begin;
  // The completion from the callback URL: the connection status record
  // (keys in order) or the failure text.
  std::function<Result<nlohmann::ordered_json>(const DriveSignInEnvironment&,
                                               const std::string& callback_url)>
      complete;
  // Best effort, never fails.
  std::function<void(const DriveSignInEnvironment&)> clear_pending;
  std::function<void(const DriveSignInEnvironment&)> disconnect;
  std::function<Result<nlohmann::ordered_json>(const DriveSignInEnvironment&)> load_status;
  // True when a session is stored whose tokens can be read.
  std::function<bool(const DriveSignInEnvironment&)> credentials_available;
  // The account id the stored session is selected under; none when blank.
  std::function<Result<std::optional<std::string>>(const DriveSignInEnvironment&)> run_account_id;
  // The storage of one synchronisation run over the stored session.
  std::function<Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>>(
      const DriveSignInEnvironment&, std::shared_ptr<sync::storage::CloudRequestGovernor>)>
      run_storage;
};

struct DriveSignInServices {
  DriveSignInBackend google_drive;
  DriveSignInBackend onedrive;
};

// The tables of this build: the real drives when they are built in, else
// tables whose every call fails with the drive's "not configured" text.
DriveSignInServices default_drive_signin_services();

}  // namespace bq::cloud_sync::drive_signin
