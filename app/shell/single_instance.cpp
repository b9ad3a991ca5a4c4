#include "app/shell/single_instance.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/app_dir.h"
#include "app/external_imports.h"
#include "app/shell/book_storage.h"
#include "app/shell/page_script_engine.h"
#include "app/shell/window_gl.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"

namespace bq::app::shell {

namespace {

struct Instance {
  RunOptions options;
  RunWiring wiring;
  ForwardedPathsSink sink;
  bool started = false;
};

std::vector<std::string> remote_arguments(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  return args;
}

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* instance = static_cast<Instance*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (instance->started) return 0;
    instance->started = true;
    instance->wiring.accept_forwarded_paths = [instance](ForwardedPathsSink sink) {
      instance->sink = std::move(sink);
    };
    // The program's whole run happens here; later starts reach it through
    // the loop that `run` turns.
    return run(std::move(instance->options), std::move(instance->wiring));
  }
  if (!instance->sink) {
    g_application_command_line_printerr(command_line, "Brindle Quay is closing; start it again.\n");
    return 1;
  }
  const RunOptions remote = parse_run_arguments(remote_arguments(command_line));
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  std::vector<std::string> paths = select_forwarded_import_paths(remote.args, cwd ? cwd : "");
  log::info("[Brindlequay][Shell] later start handed over {} book path(s)", paths.size());
  instance->sink(std::move(paths));
  return 0;
}

void on_session_bus_closed(GDBusConnection*, gboolean remote_peer_vanished, GError* error,
                           gpointer) {
  log::error(
      "[Brindlequay][Shell] the session bus closed the program's connection ({}): {}; the "
      "program goes on without it (later starts, the tray and the secret store need it)",
      remote_peer_vanished ? "the bus went away" : "the bus dropped it",
      error ? error->message : "no reason given");
}

// The shared session bus connection, which the application, the tray and
// the secret store use; null without a bus. GLib ends the process with
// SIGTERM when the bus closes that connection, which read as a termination
// asked from outside with no cause told: the program keeps running instead
// and says why. The connection is held for the whole run, so that every
// user of the bus gets this one and not a new one that would end it.
GDBusConnection* hold_session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::error("[Brindlequay][Shell] no session bus, running without the single-instance check: {}",
               error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(on_session_bus_closed), nullptr);
  return bus;
}

}  // namespace

RunOptions parse_run_arguments(const std::vector<std::string>& args) {
  RunOptions options;
  auto refuse = [&options](std::string why) {
    if (options.refused.empty()) options.refused = std::move(why);
  };
  bool books_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--" every argument is a book, even one whose name starts with
    // a dash; a lone "-" is a name too.
    if (books_only || arg.size() < 2 || arg[0] != '-') {
      options.args.push_back(arg);
      continue;
    }
    if (arg == "--") {
      books_only = true;
      continue;
    }
    std::filesystem::path* dir = arg == "--data-dir"     ? &options.data_dir
                                 : arg == "--cache-dir"  ? &options.cache_dir
                                 : arg == "--config-dir" ? &options.config_dir
                                                         : nullptr;
    if (dir) {
      if (i + 1 < args.size())
        *dir = args[++i];
      else
        refuse(fmt::format("option '{}' requires an argument", arg));
    } else if (arg == "--quit-after-load") {
      options.quit_after_load = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      refuse(fmt::format("unrecognized option '{}'", arg));
    }
  }
  return options;
}

std::string run_usage() {
  return "Usage: brindlequay [OPTION...] [BOOK...]\n"
         "Opens the library, or imports the BOOK files given and opens the first in the reader.\n"
         "When the program is running already, the books are handed to it.\n"
         "\n"
         "  --data-dir DIR      the library's data directory (default: the desktop's)\n"
         "  --cache-dir DIR     the cache directory\n"
         "  --config-dir DIR    the configuration directory\n"
         "  --quit-after-load   quit once the main window's page has loaded\n"
         "  --version           print the program's version and exit\n"
         "  -h, --help          print this text and exit\n"
         "  --                  the arguments after it are books, whatever their names\n";
}

int answer_without_starting(const RunOptions& options) {
  if (options.help) {
    std::fputs(run_usage().c_str(), stdout);
    return 0;
  }
  if (!options.refused.empty()) {
    std::fprintf(stderr, "brindlequay: %s\n", options.refused.c_str());
    std::fputs(run_usage().c_str(), stderr);
    return 2;
  }
  if (options.version) {
    std::printf("brindlequay %s\n", kAppVersion);
    return 0;
  }
  return -1;
}

std::string instance_application_id(const std::filesystem::path& data_dir_override) {
  if (data_dir_override.empty()) return kProgramId;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(data_dir_override, ec);
  if (ec) dir = data_dir_override;
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path())
    dir = dir.parent_path();
  // A bus name element is letters, digits, '_' and '-', not starting with a
  // digit; the digest's first 16 hex digits name the directory.
  return fmt::format("{}.Data_{}", kProgramId, sha256_hex(dir.string()).substr(0, 16));
}

int run_single_instance(int argc, char** argv, RunWiring wiring) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Instance instance;
  instance.options = parse_run_arguments(args);
  // Before GTK, so that it needs no display and starts nothing.
  if (const int status = answer_without_starting(instance.options); status >= 0) return status;
  instance.wiring = std::move(wiring);
  const std::string id = instance_application_id(instance.options.data_dir);

  // Also before any thread starts: it sets the environment.
  route_engine_temp_files(instance.options.data_dir);
  leave_gl_unset_without_graphics_device();
  leave_optimizing_jit_off();
  leave_own_script_engine_interpreted();
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  GDBusConnection* bus = hold_session_bus();
  if (!bus) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
  GtkApplication* application = gtk_application_new(id.c_str(), flags);
  // GTK is set up by the application's start-up, in the start that runs the
  // program only. Its own class is the name with the first letter
  // upper-cased; the windows carry the name unchanged, as the desktop
  // entry's StartupWMClass.
  g_signal_connect_after(
      application, "startup",
      G_CALLBACK(+[](GApplication*, gpointer) { gdk_set_program_class(kProgramId); }), nullptr);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &instance);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  if (bus) g_object_unref(bus);
  return status;
}

}  // namespace bq::app::shell
