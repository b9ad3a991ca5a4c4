#include "app/shell/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include "app/app_dir.h"
#include "app/external_imports.h"
#include "app/reader_resource_transport/reader_resource_transport.h"
#include "app/runtime/runtime.h"
#include "app/setup_gate.h"
#include "app/shell/app_context.h"
#include "app/shell/book_request_filter.h"
#include "app/shell/book_scheme.h"
#include "app/shell/command_line_open.h"
#include "app/shell/desktop_ops.h"
#include "app/shell/exit_deadline.h"
#include "app/shell/gtk_app_handle.h"
#include "app/shell/main_window_bootstrap.h"
#include "app/shell/malloc_bounds.h"
#include "app/shell/page_script_engine.h"
#include "app/shell/reader_presentation.h"
#include "app/shell/script_watchdog.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"
#include "core/utils/thread_name.h"

namespace bq::app::shell {

namespace {

constexpr size_t kContextThreadStack = 8u << 20;
// From the request to end to the end of the process: the shutdown gets
// this long, which keeps the whole exit under two seconds.
constexpr std::chrono::milliseconds kExitBound{1500};

[[noreturn]] void fatal(const std::string& text) {
  log::error("[Brindlequay] fatal: {}", text);
  std::exit(1);
}

// The context is built on a thread with an 8 MiB stack; the caller waits.
AppContext build_context_on_large_stack(AppAssets assets) {
  struct Job {
    AppAssets assets;
    AppContext context;
  } job{std::move(assets), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        name_this_thread("bq-app-context");
        auto* job = static_cast<Job*>(data);
        job->context = build_application_context(std::move(job->assets));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("cannot start the application context thread");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
  return TRUE;
}

struct LoadWatch {
  bool failed = false;
  bool finished = false;
};

// The request to end, from a signal or the main window's close: the exit
// bound starts counting at once, so that nothing after it (a loop that does
// not end, work that does not stop) keeps the process alive, and a request
// that comes before the loop turns keeps the loop from starting.
struct EndRequest {
  ExitDeadline deadline{kExitBound};
  bool requested = false;

  void request() {
    requested = true;
    deadline.arm();
    if (gtk_main_level() > 0) gtk_main_quit();
  }
};

// SIGTERM and SIGINT quit the loop like closing the main window, so that the
// same shutdown follows; the log names the signal, since each comes from
// elsewhere (a kill or the session's end, a Ctrl+C in the terminal).
gboolean quit_on_sigterm(gpointer data) {
  log::info("[Brindlequay][Shell] termination requested: SIGTERM received");
  static_cast<EndRequest*>(data)->request();
  return G_SOURCE_CONTINUE;
}

gboolean quit_on_sigint(gpointer data) {
  log::info("[Brindlequay][Shell] termination requested: SIGINT received (Ctrl+C)");
  static_cast<EndRequest*>(data)->request();
  return G_SOURCE_CONTINUE;
}

template <class T>
std::filesystem::path resolve_dir(const std::filesystem::path& given, T resolver) {
  if (!given.empty()) return given;
  auto dir = resolver();
  return dir ? *dir : std::filesystem::path();
}

// The set-up on its way: written once by the blocking pool, read on the
// main thread after the gate has been told, or after the runtime has
// stopped.
struct SetupRun {
  SetupEnvironment environment;
  SetupServices services;
  std::optional<Result<ApplicationSetup>> result;
};

// Runs the set-up on the runtime's blocking pool; when it ends, the main
// thread opens the gate. A library that found no room on the disk keeps the
// window, whose pages say so (their commands are answered with that
// failure), and the set-up is run again at the window's next command, as
// its "Try again" sends: the program starts once there is room. Another
// failure is fatal, as before any window existed: it is logged, told in a
// plain dialog when `tell` (the window's pages may never have loaded) and
// the run ends with status 1 once that is closed.
void run_setup(GtkAppHandle& app, SetupGate& gate, EndRequest& end,
               std::shared_ptr<SetupRun> setup_run, bool tell) {
  runtime::Runtime::shared().post_blocking(
      [&app, setup_run] {
        // The services are copied: a set-up tried again takes them afresh.
        setup_run->result = setup_application(app, setup_run->environment, setup_run->services);
      },
      [&app, &gate, &end, setup_run, tell](std::optional<std::string> failure) {
        // The shell is detached before `gate` and `end` go, so a task that
        // finds none does not touch them.
        app.on_main_with_shell([&app, &gate, &end, setup_run, failure, tell](WebShell& shell) {
          if (!failure && setup_run->result && *setup_run->result) {
            gate.finish({});
            return;
          }
          const Error error = failure             ? Error(*failure)
                              : setup_run->result ? setup_run->result->error()
                                                  : Error("the set-up did not run");
          if (!failure && error.code == error_code::kDiskFull) {
            log::error("[Brindlequay] the library has no room on the disk: {}", error.chain());
            log::info("[Brindlequay][Shell] the set-up starts again at the next command");
            gate.finish_for_now(error, [&app, &gate, &end, setup_run, tell] {
              run_setup(app, gate, end, setup_run, tell);
            });
            return;
          }
          log::error("[Brindlequay] fatal: {}", error.chain());
          log::info("[Brindlequay][Shell] ending: the set-up failed");
          setup_run->result = fail(error);
          gate.finish(fail(error));
          if (!tell || end.requested) {
            end.request();
            return;
          }
          // Over the main window, shown or not, which the desktop keeps
          // it above.
          show_message(shell.window("main"), "Brindle Quay",
                       "Brindle Quay could not open its library, and ends.\n\n" + error.chain(),
                       "error", [&end](bool) { end.request(); });
        });
      });
}

std::shared_ptr<SetupRun> start_setup_beside_windows(GtkAppHandle& app, WebShell& shell,
                                                     SetupGate& gate, EndRequest& end,
                                                     const std::filesystem::path& cache_dir,
                                                     SetupServices services, bool tell) {
  auto setup_run = std::make_shared<SetupRun>();
  SetupEnvironment& environment = setup_run->environment;
  environment.cache_dir = resolve_dir(cache_dir, default_app_cache_dir);
  environment.runtime = &runtime::Runtime::shared();
  environment.allow_asset_directory = [&shell](const std::filesystem::path& dir) -> Status {
    shell.asset_scope().allow_directory(dir);
    return {};
  };
  setup_run->services = std::move(services);
  run_setup(app, gate, end, setup_run, tell);
  return setup_run;
}

}  // namespace

int run(RunOptions options, RunWiring wiring) {
  // The program has set them before any thread already; the drivers of the
  // tests and benchmarks start here.
  bound_arenas();
  bound_large_blocks();
  // The program has set it before GTK already; the drivers of the tests and
  // benchmarks start here.
  leave_optimizing_jit_off();
  EndRequest end;
  const guint term_source = g_unix_signal_add(SIGTERM, quit_on_sigterm, &end);
  const guint int_source = g_unix_signal_add(SIGINT, quit_on_sigint, &end);
  const AppContext context = build_context_on_large_stack(embedded_app_assets());

  auto imports = std::make_shared<ExternalBookImportState>();
  *imports->pending_paths.lock() = select_pending_import_paths(options.args);

  ShellOptions shell_options = shell_options_from(context);
  shell_options.app_data_dir = resolve_dir(options.data_dir, default_app_data_dir);
  if (shell_options.app_data_dir.empty()) {
    fatal(default_app_data_dir().error().display());
  }
  shell_options.config_dir = resolve_dir(options.config_dir, default_app_config_dir);
  shell_options.manual_restore_labels = {"main"};
  WebShell shell(std::move(shell_options));
  GtkAppHandle app(shell.options().app_data_dir, &shell);
  app.manage(imports);
  if (wiring.register_window_sessions) wiring.register_window_sessions(app);
  if (wiring.close_window_sessions) {
    app.set_window_sessions_closer(wiring.close_window_sessions);
    shell.add_window_destroyed_hook([&app](WebShell&, const std::string& label) {
      app.window_host()->close_batch_theme_sessions(label);
    });
  }

  // "reader-native-menus": reader web views never show the native menu.
  shell.add_webview_ready_hook([](WebShell& s, const std::string& label, WebKitWebView* view) {
    if (label != "reader") return;
    block_book_requests(view, s.options().app_data_dir / "webview" / "request-filters");
    g_signal_connect(view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);
    watch_book_scripts(s, view);
  });
  // The set-up runs on the runtime's blocking pool while the windows are
  // built and their pages load; every command waits for it at the gate.
  SetupGate gate([&app, dispatch = wiring.dispatch](InvokeRequest request) {
    return dispatch && dispatch(app, std::move(request));
  });
  CommandDispatch gated_dispatch;
  if (wiring.dispatch) {
    shell.set_dispatcher(
        [&gate](InvokeRequest request) { return gate.dispatch(std::move(request)); });
    gated_dispatch = [&gate](AppHandle&, InvokeRequest request) {
      return gate.dispatch(std::move(request));
    };
  }
  auto setup_run = start_setup_beside_windows(app, shell, gate, end, options.cache_dir,
                                              std::move(wiring.services),
                                              !options.quit_after_load);
  // The book surface shows the open books from its own origin once the
  // resource service runs.
  gate.when_ready([&app, &shell] {
    auto transport = app.try_state<reader_resource_transport::ReaderResourceTransportState>();
    if (!transport) return;
    std::weak_ptr<reader_resource::ReaderResourceService> service = transport->service();
    auto books = std::make_shared<BookScheme>([service] { return service.lock(); },
                                              transport->base_url() + "/");
    shell.set_surface_book_handler(
        [books](WebKitURISchemeRequest* request, std::string_view host, std::string_view path) {
          books->handle(request, host, path);
        });
  });
  // The set-up's deferred work goes to the first main window, which runs it
  // once it has been shown and the set-up has finished.
  std::function<void(AppHandle&)> deferred_work = [&gate, setup_run](AppHandle& handle) {
    gate.when_ready([&handle, setup_run] {
      if (auto& work = (*setup_run->result)->start_deferred_work)
        std::exchange(work, nullptr)(handle);
    });
  };
  shell.add_window_ready_hook([&app, &deferred_work](WebShell& s, const std::string& label) {
    bootstrap_main_window(s, app, label, {},
                          label == "main" ? std::exchange(deferred_work, nullptr) : nullptr);
  });

  // Books on the command line: the reader comes first, the back end
  // imports them and tells it which one to open, and the library page is
  // not loaded until the library is asked for (a run that ends once the
  // main window's page has loaded loads it at once).
  const std::vector<std::string> ahead = *imports->pending_paths.lock();
  if (!ahead.empty() && !options.quit_after_load) {
    if (const WindowDefinition* main = main_window_definition(context.config))
      shell.defer_page_load(main->label);
  }
  for (const WindowDefinition& definition : context.config.windows) {
    if (!definition.create) continue;
    if (auto st = shell.create_window(definition); !st) fatal(st.error().chain());
  }
  const WindowDefinition* main_definition = main_window_definition(context.config);
  GtkWindow* main_window = main_definition ? shell.window(main_definition->label) : nullptr;
  if (!main_window) fatal("missing main window config");
  // Closing the main window ends the loop; the window is destroyed again with
  // the shell after the loop has ended, when there is nothing to quit.
  g_signal_connect(main_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* end = static_cast<EndRequest*>(data);
                     if (!end->requested)
                       log::info("[Brindlequay][Shell] ending: the main window was closed");
                     end->request();
                   }),
                   &end);

  CommandLineOpening command_line_open;
  if (auto st = present_reader_ahead(shell, ahead, native_page_options(app)); !st) {
    log::error("[Brindlequay][Shell] reader not opened ahead: {}", st.error().display());
    if (main_definition) shell.load_deferred_page(main_definition->label);
  } else if (!ahead.empty())
    command_line_open = open_command_line_books(app, imports, gated_dispatch);
  else if (wiring.prepare_reader)
    gate.when_ready([&app, prepare = wiring.prepare_reader] { prepare(app); });

  // A later start hands its books over while the loop runs; one arriving
  // during set-up waits, since the loop has not yet taken its request.
  if (wiring.accept_forwarded_paths) {
    wiring.accept_forwarded_paths(
        [&shell, imports, &command_line_open](std::vector<std::string> paths) {
          if (command_line_open.join(paths)) return;
          hand_over_forwarded_paths(shell, *imports, std::move(paths));
        });
  }

  LoadWatch watch;
  if (options.quit_after_load) {
    WebKitWebView* view = shell.webview(main_definition->label);
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
          static_cast<LoadWatch*>(data)->failed = true;
          log::error("[Brindlequay][Shell] page load failed uri={} error={}", uri, error->message);
          return FALSE;
        }),
        &watch);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       auto* w = static_cast<LoadWatch*>(data);
                       w->finished = true;
                       if (!w->failed) log::info("[Brindlequay][Shell] main window page loaded");
                       gtk_main_quit();
                     }),
                     &watch);
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
          log::error("[Brindlequay][Shell] main window page did not load in time");
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  if (!end.requested) gtk_main();
  // However the loop ended, the rest of the exit is bounded. The signal
  // handlers go, since `end` does not outlive this function; a second signal
  // meanwhile ends the process at once. (The main window's handler may stay:
  // the shell, which destroys the window, goes before `end`.)
  end.deadline.arm();
  g_source_remove(term_source);
  g_source_remove(int_source);
  if (wiring.accept_forwarded_paths) wiring.accept_forwarded_paths(nullptr);
  (void)shell.save_window_states();
  // Running work ends at its next safe point (a job not reached stays
  // queued) and every thread is joined before the states and databases it
  // uses are closed with the handle.
  runtime::Runtime::shared().shutdown();
  // A set-up that an exit kept from starting leaves nothing to stop.
  const bool set_up = setup_run->result && *setup_run->result;
  if (set_up) (*setup_run->result)->job_worker->stop();
  command_line_open.end();
  app.detach();
  end.deadline.disarm();
  if (setup_run->result && !set_up) {
    // Failed after the loop had ended, before the main thread heard of it.
    if (!gate.finished()) log::error("[Brindlequay] fatal: {}", setup_run->result->error().chain());
    return 1;
  }
  if (options.quit_after_load) return watch.finished && !watch.failed ? 0 : 1;
  return 0;
}

}  // namespace bq::app::shell
