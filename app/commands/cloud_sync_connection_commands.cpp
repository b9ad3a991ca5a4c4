/*
 * Answers the Sync page's requests about providers, their connections, the request budget and
 * recent activity. Short settings changes run at once, through one helper that locks the library
 * connection and builds a settings store over it. Saving a connection and testing one over WebDAV
 * move to the blocking pool, as do the S3 requests and the activity list, since they may wait for
 * a server, the secret store or the database. Work sent to the pool takes its arguments and a hold
 * on the application state with it, because the command returns before that work is done.
 */
#include "app/commands/cloud_sync_connection_commands.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_dir.h"
#include "app/commands/blocking_command.h"
#include "app/commands/library_command.h"
#include "app/ipc/command_frame.h"
#include "app/state/app_state.h"
#include "core/services/cloud_sync/connection/connection_status_json.h"
#include "core/services/cloud_sync/connection/provider_commands.h"
#include "core/services/cloud_sync/connection/s3_connection_flow.h"
#include "core/services/cloud_sync/connection/status_summary.h"
#include "core/services/cloud_sync/connection/webdav_connection_flow.h"
#include "core/services/cloud_sync/request_budget/request_budget_level.h"

namespace bq::app::commands {

namespace connection = cloud_sync::connection;

namespace {

// The `input` argument of save_webdav_connection.
struct WebDavConnectionInputArg {
  std::string server_url;
  std::string username;
  std::string password;
  std::optional<std::string> root_path;
  // May be left out; save_webdav_connection then takes it as false, so plain http has to be
  // allowed explicitly.
  std::optional<bool> allow_insecure_http;
};
BQ_JSON_RECORD(WebDavConnectionInputArg, "WebDavConnectionInput",
               field("server_url", &WebDavConnectionInputArg::server_url),
               field("username", &WebDavConnectionInputArg::username),
               field("password", &WebDavConnectionInputArg::password),
               field("root_path", &WebDavConnectionInputArg::root_path),
               field("allow_insecure_http", &WebDavConnectionInputArg::allow_insecure_http))

struct ActivitySnapshot {
  std::vector<sync::records::CloudSyncActivityItem> items;
};
BQ_JSON_RECORD(ActivitySnapshot, "CloudSyncActivitySnapshot",
               field("items", &ActivitySnapshot::items))

Result<std::filesystem::path> data_dir_of(AppHandle& app) {
  // An empty path means that the directory was not resolved. It is refused here, because joining
  // file names to it would give paths relative to the working directory.
  const std::filesystem::path& dir = app.app_data_dir();
  if (dir.empty()) return fail(app_data_dir_missing());
  return dir;
}

// The library connection locked with the settings store over it, for the
// synchronous selection commands.
template <class Op>
auto with_settings_store(AppHandle& app, const InvokeRequest& request, Op&& op)
    -> decltype(op(std::declval<const settings::SettingsStore&>(),
                   std::declval<const std::filesystem::path&>())) {
  // The return type is that of op, so op has to return a Result whose error type fits the early
  // returns here.
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  const std::filesystem::path dir = BQ_TRY(data_dir_of(app));
  // The guard lives until op has returned, so op runs with the library locked and must not lock
  // main_db itself. State and directory are settled first, so their failures never wait for the
  // lock.
  auto guard = BQ_TRY(state->main_db.lock_or_fail(std::string(connection::kDatabaseMutexPoisoned)));
  // Built over the locked connection, so the store must not be kept or returned by op: after this
  // call the lock is gone.
  const settings::SettingsStore store{*guard, *state->secrets};
  return op(store, dir);
}

// Unlike s3_context, this fails at once when the data directory is unresolved, so the WebDAV
// commands that use it report that before doing anything else.
Result<connection::WebDavConnectionContext> connection_context(AppHandle& app,
                                                               const InvokeRequest& request) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  const std::filesystem::path dir = BQ_TRY(data_dir_of(app));
  // The probe and the clock are passed in as functions. The time is thus read when the flow asks
  // for it, not when the context is built, which matters after a slow probe.
  return connection::WebDavConnectionContext{*state->secrets, dir, state->main_db,
                                             connection::probe_resolved_webdav_connection,
                                             [] { return command_now(); }};
}

// The data directory may be unresolved here: the save and the disconnect
// fail on it at their own step.
connection::S3ConnectionContext s3_context(AppHandle& app, AppState& state) {
  // The probe uses default HTTP options and gets the record it is to test as an argument, so it
  // does not read the stored connection.
  return connection::S3ConnectionContext{*state.secrets, app.app_data_dir(), state.main_db,
                                         [](const domain::S3ConnectionInput& record) {
                                           return connection::test_s3_connection_record(
                                               record, net::HttpClientOptions{});
                                         },
                                         [] { return command_now(); }};
}

// The names of the request budget levels, taken from a string or from an
// object whose single key is the name.
Result<connection::CloudSyncBudgetLevel> take_level_arg(const InvokeRequest& request) {
  // Taken as raw JSON because two shapes are accepted: "low" gives low, and {"low": null} gives
  // its key, whatever the value beside it.
  const nlohmann::json value = BQ_TRY(take_arg<nlohmann::json>(request, "level"));
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1) {
    // begin() is valid because the size was checked to be one. An object with two keys, or a
    // number, falls through with no name taken from it.
    name = value.begin().key();
  }
  if (auto level = connection::parse_budget_level_argument(name)) return *level;
  // Built in the same form as other argument errors, so the caller sees which argument was wrong
  // and the names it may use.
  return fail(::bq::app::detail::invalid_args(
      request, "level", "unknown variant, expected one of `low`, `medium`, `high`, `unlimited`"));
}

}  // namespace

// The presets need neither the state nor the database, so this answers even when those are
// unavailable.
void list_cloud_sync_provider_presets(AppHandle&, InvokeRequest request) {
  reply_value(request, connection::list_cloud_sync_provider_presets());
}

void set_cloud_sync_provider_preset(AppHandle& app, InvokeRequest request) {
  // Taken here so that a missing state is reported before a bad argument; with_settings_store
  // takes it again for its own use.
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto preset = take_arg<domain::CloudSyncProviderPresetId>(request, "presetId");
  if (!preset) return reply_error(request, preset.error());
  auto account = take_arg<std::string>(request, "accountId");
  if (!account) return reply_error(request, account.error());
  // Read before the lock is waited for, so the stored time is that of the request.
  const int64_t now = command_now();
  reply_result(request, with_settings_store(app, request,
                                            [&](const settings::SettingsStore& store,
                                                const std::filesystem::path& dir) {
                                              return connection::set_cloud_sync_provider_preset(
                                                  store, dir, *preset, *account, now);
                                            }));
}

void set_cloud_sync_enabled(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto enabled = take_arg<bool>(request, "enabled");
  if (!enabled) return reply_error(request, enabled.error());
  const int64_t now = command_now();
  reply_result(request,
               with_settings_store(
                   app, request,
                   [&](const settings::SettingsStore& store, const std::filesystem::path& dir) {
                     return connection::set_cloud_sync_enabled(store, dir, *enabled, now);
                   }));
}

void get_cloud_sync_request_budget_level(AppHandle& app, InvokeRequest request) {
  reply_result(
      request,
      with_settings_store(app, request,
                          [](const settings::SettingsStore& store,
                             const std::filesystem::path&) -> Result<std::string> {
                            const auto level =
                                BQ_TRY(cloud_sync::get_cloud_sync_request_budget_level_core(store));
                            // Both budget commands reply with the level's name, so reading and
                            // setting give the interface the same kind of value.
                            return std::string(cloud_sync::request_budget_level_name(level));
                          }));
}

void set_cloud_sync_request_budget_level(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto level = take_level_arg(request);
  if (!level) return reply_error(request, level.error());
  const int64_t now = command_now();
  reply_result(request, with_settings_store(
                            app, request,
                            [&](const settings::SettingsStore& store,
                                const std::filesystem::path&) -> Result<std::string> {
                              const auto stored =
                                  BQ_TRY(cloud_sync::set_cloud_sync_request_budget_level_core(
                                      store, *level, now));
                              // Names the level that the setter returned and not the one that was
                              // asked for.
                              return std::string(cloud_sync::request_budget_level_name(stored));
                            }));
}

// Takes no arguments; the current time is the one thing added to the store and the directory.
void reconcile_cloud_sync_provider_credentials(AppHandle& app, InvokeRequest request) {
  const int64_t now = command_now();
  reply_result(request,
               with_settings_store(
                   app, request,
                   [&](const settings::SettingsStore& store, const std::filesystem::path& dir) {
                     return connection::reconcile_cloud_sync_provider_credentials(store, dir, now);
                   }));
}

void save_webdav_connection(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<WebDavConnectionInputArg>(request, "input");
  if (!input) return reply_error(request, input.error());
  auto context = connection_context(app, request);
  if (!context) return reply_error(request, context.error());
  // From here on the input is moved from, so its fields must not be read again, apart from the
  // flag handled last.
  connection::WebDavConnectionInput in;
  in.server_url = std::move(input->server_url);
  in.username = std::move(input->username);
  in.password = std::move(input->password);
  in.root_path = std::move(input->root_path);
  in.allow_insecure_http = input->allow_insecure_http.value_or(false);
  // Taken without a check, because connection_context has just taken the same state from the same
  // application.
  auto state = *take_state<AppState>(app, request, "state");
  // The request is moved into the pool's work, so every reply that needs it here has to come
  // before this point.
  reply_from_blocking<domain::WebDavConnectionStatus>(
      std::move(request),
      [state, context = std::move(*context),
       in = std::move(in)]() -> Result<domain::WebDavConnectionStatus> {
        auto saved = connection::save_webdav_connection(context, in);
        // The form asks before plain http to a private network: the reply
        // text starts with the code it looks for.
        if (!saved && saved.error().code == connection::kWebDavInsecureHttpCode) {
          return fail(saved.error().with_code_prefix());
        }
        return saved;
      });
}

void test_webdav_connection(AppHandle& app, InvokeRequest request) {
  auto context = connection_context(app, request);
  if (!context) return reply_error(request, context.error());
  auto state = *take_state<AppState>(app, request, "state");
  // `state` is captured though the body does not name it: the context was built from its secrets
  // and database, which have to stay alive until the test is over.
  reply_from_blocking<void>(std::move(request), [state, context = std::move(*context)] {
    return connection::test_webdav_connection(context);
  });
}

void get_webdav_connection_status(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto dir = data_dir_of(app);
  if (!dir) return reply_error(request, dir.error());
  // Reads the secret store and the data directory without locking the library, so a busy database
  // does not hold this up.
  reply_value(request, connection::read_webdav_connection_status(*(*state)->secrets, *dir));
}

void disconnect_webdav(AppHandle& app, InvokeRequest request) {
  auto context = connection_context(app, request);
  if (!context) return reply_error(request, context.error());
  // Runs on the calling thread, unlike disconnect_s3, so the reply is given before the command
  // returns.
  reply_result(request, connection::disconnect_webdav(*context));
}

void save_s3_connection(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto input = take_arg<domain::S3ConnectionInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  // In the capture list `**state` still means the outer result, since captured names take effect
  // in the body. `state = *state` copies and does not move, which keeps the outer one usable for
  // s3_context.
  reply_from_blocking<connection::S3ConnectionStatus>(
      std::move(request),
      [state = *state, context = s3_context(app, **state),
       input = std::move(*input)]() -> Result<connection::S3ConnectionStatus> {
        return connection::save_s3_connection(context, input);
      });
}

void get_s3_connection_status(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  // Sent to the pool although it only reads the secret store, so a slow store does not hold up the
  // calling thread.
  reply_from_blocking<connection::S3ConnectionStatus>(
      std::move(request), [state = *state]() -> Result<connection::S3ConnectionStatus> {
        return connection::read_s3_connection_status(*state->secrets);
      });
}

void disconnect_s3(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  // An unresolved data directory is not caught before this point; it comes back as the error of
  // the disconnect itself.
  reply_from_blocking<void>(std::move(request),
                            [state = *state, context = s3_context(app, **state)] {
                              return connection::disconnect_s3(context);
                            });
}

void get_cloud_sync_activity_snapshot(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  // Leaving the limit out is no error: the missing value is passed on, and the summary settles
  // what it means.
  auto limit = take_optional_arg<uint64_t>(request, "limit");
  if (!limit) return reply_error(request, limit.error());
  // Running work shows through the live list when the sync runtime keeps one.
  auto live = app.try_state<cloud_sync::CloudSyncActivityLog>();
  reply_from_blocking<ActivitySnapshot>(
      std::move(request), [state = *state, live, limit = *limit]() -> Result<ActivitySnapshot> {
        // The lock is taken on the pool thread, so waiting for a long write does not stop the
        // caller. It is held until the snapshot is complete, because the store reads through it.
        auto guard = BQ_TRY(lock_connection(state->main_db));
        const settings::SettingsStore store{*guard, *state->secrets};
        ActivitySnapshot snapshot;
        // The live list may be absent, in which case a null pointer is passed. The time is read
        // after the lock was won, so a long wait does not make the summary's clock stale.
        snapshot.items = BQ_TRY(
            connection::summarize_cloud_sync_status(store, limit, live.get(), command_now()));
        return snapshot;
      });
}

}  // namespace bq::app::commands
