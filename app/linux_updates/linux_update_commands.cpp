/*
 * Serves the three update commands: check, install and cancel. Each handler runs on the caller's
 * thread only long enough to read its arguments and find the shared LinuxUpdateState; check and
 * install then hand their slow part to reply_from_blocking, which answers the request with the
 * body's result. Install and cancel meet in the state's slot: install acquires it under its
 * request id and gets a stop signal, and cancel addresses that slot by the same id. The blocking
 * bodies hold a reference to the state, so the app must keep it managed while they run.
 */
#include "app/linux_updates/linux_update_commands.h"

#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/blocking_command.h"
#include "app/commands/data_maintenance_commands.h"
#include "app/ipc/channel.h"
#include "app/ipc/command_frame.h"
#include "app/runtime/runtime.h"

namespace bq::app::commands {

namespace lu = linux_updates;

namespace {

// xdg-open hands the file to the desktop's default application and returns.
Status open_with_xdg_open(const std::filesystem::path& path) {
  // The result has two layers: an error when the run itself failed, and an empty optional when the
  // program was not found. Only then is there a wait status to read.
  auto ran =
      lu::run_program_and_wait("xdg-open", {path.string()}, lu::ChildOutput::kToStandardError);
  if (!ran) return fail(ran.error());
  if (!*ran) return fail("xdg-open is not installed");
  // The exit code means something only after WIFEXITED holds; a child ended by a signal is a
  // failure too.
  if (!WIFEXITED(**ran) || WEXITSTATUS(**ran) != 0) {
    return fail("the desktop could not open " + path.string());
  }
  return {};
}

// Fills only what was left empty, so a caller's own opener or version stays. The client and the
// target detection have their defaults in the struct itself.
LinuxUpdateServices completed(LinuxUpdateServices services) {
  if (!services.open_with_default_app) services.open_with_default_app = open_with_xdg_open;
  if (services.program_version.empty()) services.program_version = kAppVersion;
  return services;
}

// Finds the managed state, or makes one with default services on first use. The lock spans the
// look-up and the registration: without it two first commands could each make a state, and with
// two slots two installs could run at once.
LinuxUpdateState& update_state(AppHandle& app) {
  static std::mutex registering;
  std::lock_guard lock(registering);
  auto state = app.try_state<LinuxUpdateState>();
  if (!state) {
    state = std::make_shared<LinuxUpdateState>();
    state->services = completed({});
    app.manage(state);
  }
  return *state;
}

// Exit must not wait for the update service.
bool runtime_stopping() { return runtime::Runtime::shared().stopping(); }

}  // namespace

// Called before the first command, this makes update_state find these services instead of creating
// the defaults.
void register_linux_update_state(AppHandle& app, LinuxUpdateServices services) {
  auto state = std::make_shared<LinuxUpdateState>();
  state->services = completed(std::move(services));
  app.manage(state);
}

// Replies with an empty LinuxUpdateCheck, not an error, when there is no release, when it is not
// newer, or when the program's own version cannot be parsed.
void linux_update_check(AppHandle& app, InvokeRequest request) {
  LinuxUpdateState& state = update_state(app);
  reply_from_blocking<lu::LinuxUpdateCheck>(
      std::move(request), [&state]() -> Result<lu::LinuxUpdateCheck> {
        const LinuxUpdateServices& services = state.services;
        auto client = services.client();
        if (!client) return fail(client.error());
        auto target = services.detect_target();
        if (!target) return fail(target.error());
        auto check = (*client)->check(*target, runtime_stopping);
        if (!check) return fail(check.error());
        const auto version = lu::parse_program_version(services.program_version);
        lu::LinuxUpdateCheck reply;
        if (version && check->release && lu::is_newer_linux_release(*version, *check->release)) {
          reply.share_url = (*client)->share_url(*target);
          reply.release = std::move(check->release);
        }
        return reply;
      });
}

// Arguments are read before the slot is acquired, so a bad request never occupies it. From the
// acquisition on, each failure must pass through the blocking body, where the guard releases the
// slot.
void linux_update_install(AppHandle& app, InvokeRequest request) {
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto build = take_arg<uint64_t>(request, "build");
  if (!build) return reply_error(request, build.error());
  auto channel = take_channel_arg(app, request, "progress");
  if (!channel) return reply_error(request, channel.error());
  LinuxUpdateState& state = update_state(app);
  auto signal = state.slot.acquire(*request_id);
  if (!signal) return reply_error(request, signal.error());
  // A failure here is not answered at once, because the slot is already held. The result travels
  // into the body and is examined there after the guard exists.
  auto cache_dir = app_cache_dir(app);
  reply_from_blocking<void>(
      std::move(request),
      [&state, build = *build, channel = *channel, signal = *signal,
       cache_dir = std::move(cache_dir)]() -> Status {
        // The slot is released however the run ends.
        struct Release {
          lu::LinuxUpdateSlot& slot;
          ~Release() { slot.release(); }
        } release{state.slot};
        const LinuxUpdateServices& services = state.services;
        auto client = services.client();
        if (!client) return fail(client.error());
        if (!cache_dir) return fail(cache_dir.error());
        const auto version = lu::parse_program_version(services.program_version);
        // Unlike the check, an install cannot go on without a parsed version, since the
        // environment requires one.
        if (!version) return fail("Update is unavailable");
        lu::InstallEnvironment environment;
        environment.service = *client;
        environment.resolve_target = services.detect_target;
        environment.program_version = *version;
        environment.cache_dir = *cache_dir;
        environment.download = services.download;
        environment.pkcon = services.pkcon;
        environment.open_with_default_app = services.open_with_default_app;
        auto outcome = lu::download_and_install_linux_update(
            environment, build, [&channel](const nlohmann::ordered_json& m) { channel.send(m); },
            [&signal] { return signal->load() || runtime_stopping(); });
        // The outcome's value is dropped: the page learns the phases from the channel, and the
        // reply is just null or an error.
        if (!outcome) return fail(outcome.error());
        return {};
      });
}

// Replies null whether or not the id matched a running install. The cancelled install still
// answers its own request.
void linux_update_cancel(AppHandle& app, InvokeRequest request) {
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  update_state(app).slot.cancel(*request_id);
  reply_null(request);
}

}  // namespace bq::app::commands
