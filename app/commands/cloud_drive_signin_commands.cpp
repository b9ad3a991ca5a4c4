/*
 * Connects the cloud drive commands to the OAuth loopback sign-in for Google Drive and OneDrive. A
 * begin opens a local listener, obtains an authorization URL, registers a session and leaves the
 * rest to a thread, so its reply comes before the user has signed in. Begin, cancel and disconnect
 * take the runtime's operation lock for their provider, so they cannot interleave; status reads do
 * without it. The services and the runtime must be registered first, and sync runs reach the same
 * backends through a set of hooks.
 */
#include "app/commands/cloud_drive_signin_commands.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/app_dir.h"
#include "app/commands/cloud_sync_library_lock.h"
#include "app/commands/library_command.h"
#include "app/ipc/command_frame.h"
#include "app/oauth_loopback/oauth_callback.h"
#include "app/oauth_loopback/oauth_signin_thread.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/services/cloud_sync/connection/webdav_connection_flow.h"
#include "core/services/settings/settings_store.h"

namespace bq::app::commands {

namespace ol = oauth_loopback;
namespace ds = cloud_sync::drive_signin;
using domain::CloudSyncProviderPresetId;

namespace {

constexpr std::string_view kNotExternalOAuth =
    "Cloud provider does not use external OAuth authorization";

// What every command of the group takes.
struct DriveCommandContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<ol::OAuthLoopbackRuntime> runtime;
  std::shared_ptr<ds::DriveSignInServices> services;
  ds::DriveSignInEnvironment environment;
};

// Looks the services up without requiring them, so an app that never registered them answers with
// a plain error.
Result<std::shared_ptr<ds::DriveSignInServices>> services_of(AppHandle& app) {
  if (auto services = app.try_state<ds::DriveSignInServices>()) return services;
  return fail("cloud drive sign-in is not available");
}

Result<std::filesystem::path> data_dir_of(AppHandle& app) {
  const std::filesystem::path& dir = app.app_data_dir();
  if (dir.empty()) return fail(app_data_dir_missing());
  return dir;
}

// The result holds a bare pointer to the connection inside `state`. Whoever stores an environment
// must also keep a shared pointer to that state.
ds::DriveSignInEnvironment environment_of(AppState& state, const std::filesystem::path& dir) {
  return ds::DriveSignInEnvironment{dir, state.secrets, &state.main_db};
}

Result<DriveCommandContext> command_context(AppHandle& app, const InvokeRequest& request) {
  DriveCommandContext context;
  context.state = BQ_TRY(take_state<AppState>(app, request, "state"));
  context.runtime = BQ_TRY(take_state<ol::OAuthLoopbackRuntime>(app, request, "runtime"));
  context.services = BQ_TRY(services_of(app));
  return context;
}

// Anything but Google Drive is taken to be OneDrive, so a third provider would need its own
// branch. The reference points into `services` and is valid only as long as they are.
ds::DriveSignInBackend& backend_of(ds::DriveSignInServices& services,
                                   ol::OAuthLoopbackProvider provider) {
  return provider == ol::OAuthLoopbackProvider::kGoogleDrive ? services.google_drive
                                                             : services.onedrive;
}

// The check is optional: a backend that does not set one counts as enabled.
Status check_enabled(const ds::DriveSignInBackend& backend) {
  return backend.check_enabled ? backend.check_enabled() : Status{};
}

// The guard ends with this function, so the library is not kept locked while the sign-in is being
// set up.
Result<std::string> read_interface_language(AppState& state) {
  auto guard = BQ_TRY(lock_app_database(state));
  const settings::SettingsStore store{*guard, *state.secrets};
  return settings::read_setting_value(store, "app.language");
}

// The steps that touch no session come first, so a disabled provider or a failed listener leaves a
// running sign-in alone. From the operation lock onwards, each failure undoes what the earlier
// steps have set up.
Result<ds::OAuthAuthorizationStart> begin_drive_auth(AppHandle& app, const InvokeRequest& request,
                                                     ol::OAuthLoopbackProvider provider) {
  DriveCommandContext context = BQ_TRY(command_context(app, request));
  // A copy and not a reference, because the callbacks stored below run on the sign-in thread after
  // this function has returned.
  ds::DriveSignInBackend backend = backend_of(*context.services, provider);
  BQ_CHECK(check_enabled(backend));
  const std::string language = BQ_TRY(read_interface_language(*context.state));
  // The listener has to exist before the authorization begins: its port is part of the redirect
  // address passed to the backend.
  ol::OAuthLoopbackListener listener = BQ_TRY(ol::start_local_oauth_listener());
  const std::string redirect_uri = ol::loopback_redirect_uri(listener.port);
  const std::filesystem::path dir = BQ_TRY(data_dir_of(app));
  const ds::DriveSignInEnvironment environment = environment_of(*context.state, dir);

  auto guard = BQ_TRY(context.runtime->lock_oauth_operation(provider));
  // An older attempt still waiting for its callback is ended and its pending data dropped, so its
  // late answer cannot be mixed up with the new one.
  BQ_CHECK(context.runtime->cancel_waiting_oauth_session(provider));
  backend.clear_pending(environment);
  auto start = backend.begin(environment, redirect_uri);
  // A begin that failed part way may have stored pending data, so it is cleared here as well.
  if (!start) {
    backend.clear_pending(environment);
    return fail(start.error());
  }
  auto session = context.runtime->register_oauth_session(provider);
  if (!session) {
    backend.clear_pending(environment);
    return fail(session.error());
  }

  // The app and the runtime are handed over as plain pointers, so both have to outlive the thread.
  ol::OAuthSignInContext signin;
  signin.app = &app;
  signin.runtime = context.runtime.get();
  signin.language = language;
  // The listener moves to the thread, which waits on it; the port was read from it earlier, while
  // it was still here.
  signin.listener = std::move(listener);
  signin.session = *session;
  signin.row.provider = provider;
  // The state is held so that the library connection outlives the thread.
  signin.row.complete = [backend, environment, state = context.state](const std::string& url) {
    return backend.complete(environment, url);
  };
  signin.row.clear_pending = [backend, environment] { backend.clear_pending(environment); };
  // If the thread cannot start, nobody would ever finish the session, so it is unregistered along
  // with the pending data. Otherwise it would stay behind as a waiting sign-in.
  if (auto started = ol::run_oauth_auth_thread(std::move(signin), start->authorization_url);
      !started) {
    backend.clear_pending(environment);
    BQ_TRY(context.runtime->unregister_oauth_session(*session));
    return fail(started.error());
  }
  return std::move(*start);
}

// Does not ask whether the provider is enabled, so a drive that has since been switched off can
// still be disconnected.
Status disconnect_drive(AppHandle& app, const InvokeRequest& request,
                        ol::OAuthLoopbackProvider provider) {
  DriveCommandContext context = BQ_TRY(command_context(app, request));
  const std::filesystem::path dir = BQ_TRY(data_dir_of(app));
  const ds::DriveSignInEnvironment environment = environment_of(*context.state, dir);
  const ds::DriveSignInBackend& backend = backend_of(*context.services, provider);
  auto guard = BQ_TRY(context.runtime->lock_oauth_operation(provider));
  BQ_CHECK(context.runtime->cancel_waiting_oauth_session(provider));
  const auto preset = provider == ol::OAuthLoopbackProvider::kGoogleDrive
                          ? settings::CloudProviderPreset::kGoogleDrive
                          : settings::CloudProviderPreset::kOneDrive;
  // The provider is deactivated before its connection is dropped. If this fails, the function
  // returns and the backend keeps its connection, so sync is not left pointing at a drive without
  // one.
  BQ_CHECK(cloud_sync::connection::deactivate_disconnected_provider(
      *context.state->secrets, context.state->main_db, dir, preset, command_now()));
  backend.disconnect(environment);
  return {};
}

// Takes no operation lock, so the status can be read while another command is working on the same
// provider.
Result<nlohmann::ordered_json> drive_status(AppHandle& app, ol::OAuthLoopbackProvider provider) {
  auto state = app.try_state<AppState>();
  if (!state) return fail("cloud drive sign-in needs the library state");
  auto services = BQ_TRY(services_of(app));
  const ds::DriveSignInBackend& backend = backend_of(*services, provider);
  BQ_CHECK(check_enabled(backend));
  const std::filesystem::path dir = BQ_TRY(data_dir_of(app));
  return backend.load_status(environment_of(*state, dir));
}

// The backend supplies finished JSON. The ordered type keeps its keys in the order they were
// added, and the text is sent as it is.
void reply_status(InvokeRequest& request, const Result<nlohmann::ordered_json>& status) {
  if (!status) return reply_error(request, status.error());
  reply_json_text(request, status->dump());
}

Result<bool> cancel_drive_auth(AppHandle& app, const InvokeRequest& request) {
  auto runtime = BQ_TRY(take_state<ol::OAuthLoopbackRuntime>(app, request, "runtime"));
  const auto preset = BQ_TRY(take_arg<CloudSyncProviderPresetId>(request, "presetId"));
  ol::OAuthLoopbackProvider provider;
  if (preset == CloudSyncProviderPresetId::GoogleDrive) {
    provider = ol::OAuthLoopbackProvider::kGoogleDrive;
  } else if (preset == CloudSyncProviderPresetId::OneDrive) {
    provider = ol::OAuthLoopbackProvider::kOneDrive;
  } else {
    // Presets other than the two drives are refused here, before any lock is taken or session
    // touched.
    return fail(std::string(kNotExternalOAuth));
  }
  const std::filesystem::path dir = BQ_TRY(data_dir_of(app));
  auto guard = BQ_TRY(runtime->lock_oauth_operation(provider));
  const bool cancelled = BQ_TRY(runtime->cancel_oauth_session(provider));
  // The pending data is cleared only if a session was really cancelled. Missing state or services
  // do not turn this into an error, because by now the session has ended and the reply should say
  // so.
  if (cancelled) {
    auto state = app.try_state<AppState>();
    auto services = app.try_state<ds::DriveSignInServices>();
    if (state && services)
      backend_of(*services, provider).clear_pending(environment_of(*state, dir));
  }
  return cancelled;
}

}  // namespace

// Runs directly in the calling thread, with no pool in between: the reply carries the start of the
// authorization, and the outcome follows later from the sign-in thread.
void begin_google_drive_auth(AppHandle& app, InvokeRequest request) {
  reply_result(request, begin_drive_auth(app, request, ol::OAuthLoopbackProvider::kGoogleDrive));
}

void begin_onedrive_auth(AppHandle& app, InvokeRequest request) {
  reply_result(request, begin_drive_auth(app, request, ol::OAuthLoopbackProvider::kOneDrive));
}

void cancel_cloud_provider_auth(AppHandle& app, InvokeRequest request) {
  reply_result(request, cancel_drive_auth(app, request));
}

void disconnect_google_drive(AppHandle& app, InvokeRequest request) {
  reply_result(request, disconnect_drive(app, request, ol::OAuthLoopbackProvider::kGoogleDrive));
}

void disconnect_onedrive(AppHandle& app, InvokeRequest request) {
  reply_result(request, disconnect_drive(app, request, ol::OAuthLoopbackProvider::kOneDrive));
}

void get_google_drive_connection_status(AppHandle& app, InvokeRequest request) {
  reply_status(request, drive_status(app, ol::OAuthLoopbackProvider::kGoogleDrive));
}

void get_onedrive_connection_status(AppHandle& app, InvokeRequest request) {
  reply_status(request, drive_status(app, ol::OAuthLoopbackProvider::kOneDrive));
}

// Must run before the commands are used, since they look up both objects registered here.
void register_drive_signin_states(AppHandle& app, ol::UrlOpener opener,
                                  ds::DriveSignInServices services) {
  auto runtime = std::make_shared<ol::OAuthLoopbackRuntime>(std::move(opener));
  app.manage(runtime);
  app.manage(std::make_shared<ds::DriveSignInServices>(std::move(services)));
  // The stop hook holds only a weak pointer, so it does not prolong the runtime's life. If the
  // runtime is already gone, the hook does nothing.
  std::weak_ptr<ol::OAuthLoopbackRuntime> weak = runtime;
  runtime::Runtime::shared().add_stop_hook([weak] {
    if (auto alive = weak.lock()) alive->shutdown();
  });
}

// Without services or library state the hooks come back empty, so a caller has to test a hook
// before calling it.
DriveRunHooks drive_run_hooks(AppHandle& app) {
  DriveRunHooks hooks;
  auto services = app.try_state<ds::DriveSignInServices>();
  auto state = app.try_state<AppState>();
  if (!services || !state) return hooks;
  const ds::DriveSignInEnvironment environment = environment_of(*state, app.app_data_dir());
  // Holds the services by shared pointer, so the returned reference stays valid for as long as a
  // hook holding this lambda exists. Any preset but Google Drive leads to OneDrive, with no
  // refusal as in the cancel command.
  auto backend = [services](CloudSyncProviderPresetId preset) -> const ds::DriveSignInBackend& {
    return preset == CloudSyncProviderPresetId::GoogleDrive ? services->google_drive
                                                            : services->onedrive;
  };
  // `state` is not used in the body, but it has to be captured: `environment` points at the
  // connection inside it, and a run may call the hook long after this function has returned.
  hooks.credentials_available = [backend, environment, state](CloudSyncProviderPresetId preset) {
    return backend(preset).credentials_available(environment);
  };
  hooks.account_id = [backend, environment, state](CloudSyncProviderPresetId preset) {
    return backend(preset).run_account_id(environment);
  };
  hooks.storage = [backend, environment, state](
                      CloudSyncProviderPresetId preset,
                      std::shared_ptr<sync::storage::CloudRequestGovernor> governor) {
    return backend(preset).run_storage(environment, std::move(governor));
  };
  return hooks;
}

}  // namespace bq::app::commands
