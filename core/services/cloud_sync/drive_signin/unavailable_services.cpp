// The tables of a build without the drive implementations: every call
// that needs a drive fails with its "not configured" text.
#include <string>

#include "core/services/cloud_sync/drive_signin/drive_signin_backend.h"

namespace bq::cloud_sync::drive_signin {

namespace {

// Each failing entry captures its own copy of the text, so the table stays usable after this
// function returns.
DriveSignInBackend unavailable_backend(std::string text) {
  DriveSignInBackend backend;
  backend.begin = [text](const DriveSignInEnvironment&,
                         const std::string&) -> Result<OAuthAuthorizationStart> {
    return fail(text);
  };
  backend.complete = [text](const DriveSignInEnvironment&,
                            const std::string&) -> Result<nlohmann::ordered_json> {
    return fail(text);
  };
  // These two return nothing and so cannot report an error. They do nothing, which lets a caller
  // clean up without asking first whether the build has the drive.
  backend.clear_pending = [](const DriveSignInEnvironment&) {};
  backend.disconnect = [](const DriveSignInEnvironment&) {};
  backend.load_status = [text](const DriveSignInEnvironment&) -> Result<nlohmann::ordered_json> {
    return fail(text);
  };
  // Answers false instead of failing, as the entry has no way to return the text.
  backend.credentials_available = [](const DriveSignInEnvironment&) { return false; };
  backend.run_account_id =
      [text](const DriveSignInEnvironment&) -> Result<std::optional<std::string>> {
    return fail(text);
  };
  backend.run_storage = [text](const DriveSignInEnvironment&,
                               std::shared_ptr<sync::storage::CloudRequestGovernor>)
      -> Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>> { return fail(text); };
  return backend;
}

}  // namespace

// The members are filled by position, Google Drive first and OneDrive second. Swapping them would
// still compile, as both have the same type.
DriveSignInServices default_drive_signin_services() {
  return DriveSignInServices{
      unavailable_backend("Google Drive desktop OAuth is not configured in this build"),
      unavailable_backend("OneDrive desktop OAuth is not configured in this build")};
}

}  // namespace bq::cloud_sync::drive_signin
