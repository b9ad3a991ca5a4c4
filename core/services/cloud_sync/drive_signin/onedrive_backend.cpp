/*
 * Builds the table of functions through which the drive sign-in works with OneDrive. Each entry
 * asks `context_of` for a context from the environment it is handed, so the table keeps no account
 * state between calls. Completion is the long path: the callback URL and a set of steps go to
 * complete_drive_auth, and the steps wrap OneDrive's calls. Between steps the session travels
 * type-erased as a DriveSession and is cast back to OneDriveSession wherever its fields are
 * needed. Statuses leave the table as JSON, so callers need no OneDrive type.
 */
#include "core/services/cloud_sync/drive_signin/onedrive_backend.h"

#include <fmt/format.h>

#include <any>
#include <utility>

#include "core/services/cloud_sync/drive_signin/account_preset.h"
#include "core/services/cloud_sync/drive_signin/completion.h"
#include "core/services/cloud_sync/drive_signin/connection_status.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_probe.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_storage_factory.h"

namespace bq::cloud_sync::drive_signin {

namespace od = onedrive_auth;
using settings::CloudProviderPreset;

namespace {

// Goes through text: the record is written by the project's JSON writer and parsed again, because
// ordered_json keeps the members in the order in which they were written.
nlohmann::ordered_json status_json(const od::OneDriveConnectionStatus& status) {
  return nlohmann::ordered_json::parse(json::write(status));
}

// Used for both the selection check and the later selection update, so the two work with the same
// id for a given status.
std::optional<std::string> account_id_of(const od::OneDriveConnectionStatus& status) {
  return selection_account_id(status);
}

// The lambdas capture the context by value, so the steps do not depend on the `context` reference
// after this function returns. Pointers inside the copies are still borrowed: the secret store
// must outlive the steps.
DriveSignInSteps<od::OneDriveConnectionStatus> completion_steps(
    const od::OneDriveAuthContext& context, const DriveSignInEnvironment& environment) {
  // Holds the secret store as a raw pointer taken from the environment, which has to stay alive
  // until the last step has run.
  const AccountPresetContext selection{environment.library, environment.secrets.get(),
                                       environment.data_dir};
  DriveSignInSteps<od::OneDriveConnectionStatus> steps;
  steps.names = {"OneDrive", "OneDrive"};
  steps.required_scope = std::string(od::kAppFolderScope);
  steps.pending_path = od::onedrive_pending_auth_path(context.data_dir);
  // This step returns a plain number and cannot carry an error, so a clock that fails is reported
  // as -1.
  steps.now = [context] {
    auto now = od::onedrive_now(context);
    return now ? *now : int64_t{-1};
  };
  // An empty optional means that no session exists, while a failed load is returned as an error.
  // Keeping the two apart matters because restore_session treats an empty previous session as a
  // state to return to.
  steps.load_existing_session = [context]() -> Result<std::optional<DriveSession>> {
    auto session = BQ_TRY(od::load_existing_onedrive_session(context));
    if (!session) return std::nullopt;
    return DriveSession(std::move(*session));
  };
  steps.read_pending_verifier = [context] { return od::read_onedrive_pending_verifier(context); };
  steps.exchange_code = [context](const std::string& code, const std::string& verifier,
                                  const std::string& redirect_uri) -> Result<DriveSession> {
    const auto answer =
        BQ_TRY(od::exchange_onedrive_authorization_code(context, code, verifier, redirect_uri));
    // The nullopt stands for "no previous session": the new session is built from this answer
    // without an older one to fall back on.
    return DriveSession(
        BQ_TRY(od::onedrive_session_from_token_response(context, answer, std::nullopt)));
  };
  // Takes the session by value and moves it out of the any, so the tokens are not copied. The cast
  // throws std::bad_any_cast for any other content, so only sessions made by this table's steps
  // may be passed in.
  steps.fetch_profile = [context](DriveSession any) -> Result<DriveSession> {
    auto session = std::any_cast<od::OneDriveSession>(std::move(any));
    const auto profile = BQ_TRY(od::fetch_onedrive_account_profile(context, session.access_token));
    od::apply_onedrive_account_profile(session, profile);
    return DriveSession(std::move(session));
  };
  // Casting to a const reference reads the session in place; a cast to the plain type would copy
  // it, tokens included.
  steps.status_of = [](const DriveSession& session) {
    return od::onedrive_connection_status(std::any_cast<const od::OneDriveSession&>(session));
  };
  steps.account_id_of = account_id_of;
  steps.check_selection = [selection](const od::OneDriveConnectionStatus& status) {
    return check_oauth_account_preset(selection, CloudProviderPreset::kOneDrive,
                                      account_id_of(status));
  };
  steps.probe_storage = [context](const DriveSession& session) {
    return od::probe_onedrive_app_folder(context,
                                         std::any_cast<const od::OneDriveSession&>(session));
  };
  steps.store_session = [context](const DriveSession& session) {
    return od::save_onedrive_session(context, std::any_cast<const od::OneDriveSession&>(session));
  };
  steps.apply_selection = [selection](const od::OneDriveConnectionStatus& status, int64_t now) {
    return apply_oauth_account_preset(selection, CloudProviderPreset::kOneDrive,
                                      account_id_of(status), now);
  };
  // An empty `previous` is passed on as an empty optional instead of skipping the call, so that
  // one function covers both putting the old session back and ending up without one.
  steps.restore_session = [context](const std::optional<DriveSession>& previous) {
    std::optional<od::OneDriveSession> session;
    if (previous) session = std::any_cast<const od::OneDriveSession&>(*previous);
    return od::store_or_clear_onedrive_session(context, session);
  };
  steps.clear_pending = [context] { od::clear_onedrive_pending_auth(context); };
  // Keeps both causes in one message, since the rollback error alone would hide why a rollback was
  // needed at all.
  steps.failed_rollback_text = [](const Error& selection_error, const Error& rollback) {
    return fmt::format(
        "OneDrive account state update failed: {}; additionally failed to restore previous "
        "session: {}",
        selection_error.display(), rollback.display());
  };
  return steps;
}

}  // namespace

// Sets only the data directory and the secret store; the other members keep the defaults of
// OneDriveAuthContext. The store is borrowed from the environment and must outlive the context.
od::OneDriveAuthContext default_onedrive_context(const DriveSignInEnvironment& environment) {
  od::OneDriveAuthContext context;
  context.data_dir = environment.data_dir;
  context.secrets = environment.secrets.get();
  return context;
}

DriveSignInBackend onedrive_signin_backend(OneDriveContextOf context_of) {
  DriveSignInBackend backend;
  // Returns only what the browser step needs. The PKCE verifier is not among the four values;
  // completion reads it back through read_pending_verifier.
  backend.begin = [context_of](const DriveSignInEnvironment& environment,
                               const std::string& redirect_uri) -> Result<OAuthAuthorizationStart> {
    auto request = BQ_TRY(od::begin_onedrive_authorization(context_of(environment), redirect_uri));
    return OAuthAuthorizationStart{std::move(request.authorization_url), std::move(request.state),
                                   std::move(request.redirect_uri), std::move(request.scopes)};
  };
  backend.complete = [context_of](
                         const DriveSignInEnvironment& environment,
                         const std::string& callback_url) -> Result<nlohmann::ordered_json> {
    // One context is made for the whole completion, so all its steps see the same endpoints, clock
    // and store.
    const auto context = context_of(environment);
    const auto status =
        BQ_TRY(complete_drive_auth(completion_steps(context, environment), callback_url));
    return status_json(status);
  };
  backend.clear_pending = [context_of](const DriveSignInEnvironment& environment) {
    od::clear_onedrive_pending_auth(context_of(environment));
  };
  backend.disconnect = [context_of](const DriveSignInEnvironment& environment) {
    od::clear_onedrive_credentials(context_of(environment));
  };
  backend.load_status =
      [context_of](const DriveSignInEnvironment& environment) -> Result<nlohmann::ordered_json> {
    return status_json(BQ_TRY(od::load_onedrive_session(context_of(environment))));
  };
  // A yes or no answer: whatever makes the load fail counts as "not available", and the cause is
  // dropped. run_account_id makes the same load and returns the error.
  backend.credentials_available = [context_of](const DriveSignInEnvironment& environment) {
    return od::load_onedrive_credentials(context_of(environment)).has_value();
  };
  backend.run_account_id =
      [context_of](
          const DriveSignInEnvironment& environment) -> Result<std::optional<std::string>> {
    const auto session = BQ_TRY(od::load_onedrive_credentials(context_of(environment)));
    return onedrive_selection_account_id(session.account_id, session.user_principal_name);
  };
  backend.run_storage = [context_of](const DriveSignInEnvironment& environment,
                                     std::shared_ptr<sync::storage::CloudRequestGovernor> governor)
      -> Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>> {
    return od::onedrive_storage_for_run(context_of(environment), std::move(governor));
  };
  return backend;
}

}  // namespace bq::cloud_sync::drive_signin
