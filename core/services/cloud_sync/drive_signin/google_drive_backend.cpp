/*
 * Fills the sign-in table of Google Drive by tying its auth functions to the shared completion.
 * The factory takes a function that makes a configuration from an environment, and the entries
 * that need one call it anew each time, so the table keeps no session or configuration of its own.
 * begin prepares the pending authorization that complete later finishes. complete builds a table
 * of steps for complete_drive_auth, in which the session travels as a DriveSession and each step
 * casts it back to GoogleDriveSession.
 */
#include "core/services/cloud_sync/drive_signin/google_drive_backend.h"

#include <any>
#include <utility>

#include "core/services/cloud_sync/connection/provider_commands.h"
#include "core/services/cloud_sync/drive_signin/account_preset.h"
#include "core/services/cloud_sync/drive_signin/completion.h"
#include "core/services/cloud_sync/drive_signin/connection_status.h"
#include "core/services/cloud_sync/google_drive_auth/access_tokens.h"
#include "core/services/cloud_sync/google_drive_auth/app_file_probe.h"
#include "core/services/cloud_sync/google_drive_auth/oauth_requests.h"
#include "core/services/cloud_sync/google_drive_auth/session_store.h"
#include "core/services/cloud_sync/google_drive_auth/storage_factory.h"

namespace bq::cloud_sync::drive_signin {

namespace gd = google_drive_auth;
using settings::CloudProviderPreset;

namespace {

constexpr std::string_view kGoogleDriveNotEnabled = "Google Drive cloud sync is not enabled yet.";

// Writes the record as text and parses that again, so the record's own field list decides keys and
// nulls. ordered_json keeps the keys in that order, where plain nlohmann::json would sort them.
nlohmann::ordered_json status_json(const gd::GoogleDriveConnectionStatus& status) {
  return nlohmann::ordered_json::parse(json::write(status));
}

// The lambdas capture their own copies of the configuration. The selection context, however, holds
// plain pointers to the library and the secret store, so the steps must run while the environment
// is alive.
DriveSignInSteps<gd::GoogleDriveConnectionStatus> completion_steps(
    const gd::GoogleDriveAuthConfig& config, const DriveSignInEnvironment& environment) {
  const AccountPresetContext selection{environment.library, environment.secrets.get(),
                                       environment.data_dir};
  DriveSignInSteps<gd::GoogleDriveConnectionStatus> steps;
  steps.names = {"Google Drive", "Google"};
  steps.required_scope = std::string(gd::kGoogleDriveFileScope);
  steps.pending_path = gd::google_drive_pending_auth_path(config.data_dir);
  steps.now = [config] {
    auto now = config.now();
    // The step returns a bare number and can't pass on an error, so a failed clock reading is
    // given as -1.
    return now ? *now : int64_t{-1};
  };
  steps.load_existing_session = [config]() -> Result<std::optional<DriveSession>> {
    auto session = BQ_TRY(gd::load_existing_google_drive_session(config));
    // Having no stored session is a valid answer, unlike a failed load, which BQ_TRY passes on.
    // The completion needs the difference, because an absent session makes a rollback clear the
    // store.
    if (!session) return std::nullopt;
    return DriveSession(std::move(*session));
  };
  steps.read_pending_verifier = [config] { return gd::read_google_drive_pending_verifier(config); };
  steps.exchange_code = [config](const std::string& code, const std::string& verifier,
                                 const std::string& redirect_uri) -> Result<DriveSession> {
    const auto answer =
        BQ_TRY(gd::exchange_google_drive_authorization_code(config, code, verifier, redirect_uri));
    // The last argument passes no earlier session, so a refresh token missing from the answer
    // isn't filled in from another account's session.
    return DriveSession(
        BQ_TRY(gd::google_drive_session_from_token_response(config, answer, std::nullopt)));
  };
  steps.fetch_profile = [config](DriveSession any) -> Result<DriveSession> {
    // The session is moved out of the wrapper, completed in place by the profile request and
    // wrapped again. If the request fails, BQ_CHECK returns the error and the session is dropped.
    auto session = std::any_cast<gd::GoogleDriveSession>(std::move(any));
    BQ_CHECK(gd::fetch_google_drive_account_profile(config, session));
    return DriveSession(std::move(session));
  };
  steps.status_of = [](const DriveSession& session) {
    return gd::google_drive_connection_status(
        std::any_cast<const gd::GoogleDriveSession&>(session));
  };
  steps.account_id_of = [](const gd::GoogleDriveConnectionStatus& status) {
    return google_drive_selection_account_id(status.account_id);
  };
  // Checks with the same trimmed id that apply_selection uses later, so the account that was
  // checked is the one that gets selected.
  steps.check_selection = [selection](const gd::GoogleDriveConnectionStatus& status) {
    return check_oauth_account_preset(selection, CloudProviderPreset::kGoogleDrive,
                                      google_drive_selection_account_id(status.account_id));
  };
  steps.probe_storage = [config](const DriveSession& session) {
    return gd::probe_google_drive_app_file(config,
                                           std::any_cast<const gd::GoogleDriveSession&>(session));
  };
  steps.store_session = [config](const DriveSession& session) {
    return gd::save_google_drive_session(config,
                                         std::any_cast<const gd::GoogleDriveSession&>(session));
  };
  steps.apply_selection = [selection](const gd::GoogleDriveConnectionStatus& status, int64_t now) {
    return apply_oauth_account_preset(selection, CloudProviderPreset::kGoogleDrive,
                                      google_drive_selection_account_id(status.account_id), now);
  };
  steps.restore_session = [config](const std::optional<DriveSession>& previous) {
    // Stays empty when there was no earlier session; the call below then clears the store instead
    // of writing to it.
    std::optional<gd::GoogleDriveSession> session;
    if (previous) session = std::any_cast<const gd::GoogleDriveSession&>(*previous);
    return gd::store_or_clear_google_drive_session(config, session);
  };
  steps.clear_pending = [config] { gd::clear_google_drive_pending_auth(config); };
  // Only the rollback's error is shown to the user; the selection error that led to it is left
  // out.
  steps.failed_rollback_text = [](const Error&, const Error& rollback) {
    return rollback.display();
  };
  return steps;
}

}  // namespace

gd::GoogleDriveAuthConfig default_google_drive_config(const DriveSignInEnvironment& environment) {
  // The secret store is dereferenced here, so environment.secrets must be set before any entry
  // that needs a configuration is called.
  return gd::default_google_drive_auth_config(environment.data_dir, *environment.secrets);
}

DriveSignInBackend google_drive_signin_backend(GoogleDriveConfigOf config_of) {
  DriveSignInBackend backend;
  // Asks for the switch on each call, so the answer is not fixed when the table is built.
  backend.check_enabled = []() -> Status {
    if (!connection::google_drive_enabled()) return fail(std::string(kGoogleDriveNotEnabled));
    return {};
  };
  backend.begin = [config_of](const DriveSignInEnvironment& environment,
                              const std::string& redirect_uri) -> Result<OAuthAuthorizationStart> {
    auto request =
        BQ_TRY(gd::begin_google_drive_authorization(config_of(environment), redirect_uri));
    return OAuthAuthorizationStart{std::move(request.authorization_url), std::move(request.state),
                                   std::move(request.redirect_uri), std::move(request.scopes)};
  };
  backend.complete = [config_of](
                         const DriveSignInEnvironment& environment,
                         const std::string& callback_url) -> Result<nlohmann::ordered_json> {
    // Made once and shared by all the steps, so the whole completion works on one configuration.
    const auto config = config_of(environment);
    const auto status =
        BQ_TRY(complete_drive_auth(completion_steps(config, environment), callback_url));
    return status_json(status);
  };
  backend.clear_pending = [config_of](const DriveSignInEnvironment& environment) {
    gd::clear_google_drive_pending_auth(config_of(environment));
  };
  backend.disconnect = [config_of](const DriveSignInEnvironment& environment) {
    gd::clear_google_drive_credentials(config_of(environment));
  };
  backend.load_status =
      [config_of](const DriveSignInEnvironment& environment) -> Result<nlohmann::ordered_json> {
    // Despite its name, the loader's result is a connection status, which is why it can go
    // straight to status_json.
    return status_json(BQ_TRY(gd::load_google_drive_session(config_of(environment))));
  };
  backend.credentials_available = [config_of](const DriveSignInEnvironment& environment) {
    // A failed load of whatever kind counts as no credentials, and the reason is dropped.
    // run_account_id makes the same call but passes the error on.
    return gd::load_google_drive_credentials(config_of(environment)).has_value();
  };
  backend.run_account_id =
      [config_of](const DriveSignInEnvironment& environment) -> Result<std::optional<std::string>> {
    const auto session = BQ_TRY(gd::load_google_drive_credentials(config_of(environment)));
    // A session without a usable id is no error here: the result then succeeds and holds none.
    return google_drive_selection_account_id(session.account_id);
  };
  backend.run_storage = [config_of](const DriveSignInEnvironment& environment,
                                    std::shared_ptr<sync::storage::CloudRequestGovernor> governor)
      -> Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>> {
    return gd::make_google_drive_storage(config_of(environment), std::move(governor));
  };
  return backend;
}

}  // namespace bq::cloud_sync::drive_signin
