/*
 * Lets two triggers, the page's ready event and a fallback timeout, compete to show the main
 * window, with an atomic flag letting one through. bootstrap_main_window restores the window's
 * state and then shares one Bootstrap between the ready listener, the timeout and the window's
 * destroy handler. The ready event also delivers waiting imports and starts the profile refresh
 * timer, and a successful show starts the deferred work. The timers work with plain pointers to
 * the shell and handle, so the destroy handler cancels those still pending.
 */
#include "app/shell/main_window_bootstrap.h"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "app/external_imports.h"
#include "app/ipc/app_handle.h"
#include "app/jobs/job_queue.h"
#include "app/shell/web_shell.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

struct Bootstrap {
  WebShell* shell;
  AppHandle* app;
  GtkWindow* window;  // the window this bootstrap was made for
  BootstrapTimings timings;
  std::atomic<bool> main_window_shown{false};
  std::atomic<bool> startup_refresh_scheduled{false};
  // The pending timeouts (main thread only, 0 once run). They point at the
  // shell and the handle, which end with the window's run: the window's
  // destruction removes them, since the loop is turned once more after the
  // run to flush what is due.
  guint show_timeout_source = 0;
  guint refresh_source = 0;
  guint deferred_source = 0;
  std::function<void(AppHandle&)> deferred_work;  // taken when scheduled
};

// Relies on the three callbacks zeroing their own id when they run, because GLib treats removing a
// source that no longer exists as an error. Removing the deferred source also frees its work
// unrun.
void remove_pending_timeouts(Bootstrap& b) {
  for (guint* source : {&b.show_timeout_source, &b.refresh_source, &b.deferred_source}) {
    if (*source) g_source_remove(*source);
    *source = 0;
  }
}

void show_main_window_once(Bootstrap& b, const char* reason) {
  // Claims the show before trying it. The failure paths below give the claim back, so if the ready
  // event fails to show the window, the timeout still gets its turn.
  if (b.main_window_shown.exchange(true)) return;
  // A main window created again later has its own bootstrap.
  if (b.shell->window("main") != b.window) {
    b.main_window_shown.store(false);
    log::error("Failed to show main window after {}: window main not found", reason);
    return;
  }
  if (auto st = b.shell->show_window("main"); !st) {
    b.main_window_shown.store(false);
    log::error("Failed to show main window after {}: {}", reason, st.error().display());
    return;
  }
  log::info("[Brindlequay][Shell] main window shown reason={}", reason);
  if (b.deferred_work) {
    // The timeout source owns this object, and its destroy notify frees it both after the work has
    // run and when the source is removed early.
    struct Due {
      Bootstrap* bootstrap;
      std::function<void(AppHandle&)> work;
    };
    auto* due = new Due{&b, std::exchange(b.deferred_work, nullptr)};
    // The source goes with the window (remove_pending_timeouts), so the
    // bootstrap outlives it.
    b.deferred_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(b.timings.deferred_work_delay.count()),
        [](gpointer data) -> gboolean {
          auto* due = static_cast<Due*>(data);
          // Cleared before the work runs, so that work which destroys the window does not have
          // this running source removed a second time.
          due->bootstrap->deferred_source = 0;
          log::debug("[Brindlequay][Shell] deferred start-up work started");
          due->work(*due->bootstrap->app);
          return G_SOURCE_REMOVE;
        },
        due, [](gpointer data) { delete static_cast<Due*>(data); });
  }
  // A reader window that is already visible keeps the focus. If its visibility cannot be read, the
  // main window is focused as usual.
  if (b.shell->window("reader")) {
    auto visible = b.shell->is_window_visible("reader");
    if (visible && *visible) return;
  }
  if (auto st = b.shell->focus_window("main"); !st) {
    log::error("Failed to focus main window after {}: {}", reason, st.error().display());
  }
}

gboolean request_startup_refresh(gpointer data) {
  auto* b = static_cast<Bootstrap*>(data);
  b->refresh_source = 0;
  auto queue = b->app->try_state<jobs::JobQueue>();
  Status st = queue
                  ? queue->request_user_profile_refresh(false)
                  : Status(fail(Error(error_code::kStateNotManaged, "JobQueue is not registered")));
  if (!st) log::error("Startup user profile refresh enqueue failed: {}", st.error().display());
  return G_SOURCE_REMOVE;
}

void on_window_bootstrap_ready(const std::shared_ptr<Bootstrap>& b, const nlohmann::json& payload) {
  // The listener is not bound to one window, so the label in the payload decides: a report without
  // the label "main" is ignored.
  if (!payload.is_object()) return;
  auto label = payload.find("label");
  if (label == payload.end() || !label->is_string() || *label != "main") return;

  auto imports = b->app->try_state<ExternalBookImportState>();
  if (imports) {
    bool widget_pending = false;
    {
      // Only looks whether a URL is waiting and leaves it in place. The guard ends with this
      // block, so the lock is not held while the page is sent its event.
      auto guard = imports->pending_widget_url.lock();
      widget_pending = guard->has_value();
    }
    if (widget_pending) b->shell->emit_to("main", kWidgetOpen, nullptr);
    std::vector<std::string> paths = take_pending_import_paths(*imports);
    if (!paths.empty()) hand_paths_to_library_page(*b->shell, paths);
  }
  // A page that reports ready again, after a reload for instance, does not start a second refresh.
  if (!b->startup_refresh_scheduled.exchange(true)) {
    b->refresh_source = g_timeout_add(static_cast<guint>(b->timings.profile_refresh_delay.count()),
                                      request_startup_refresh, b.get());
  }
  show_main_window_once(*b, "frontend-ready");
}

}  // namespace

void hand_paths_to_library_page(WebShell& shell, const std::vector<std::string>& paths) {
  log::info("[Brindlequay][Shell] book paths handed to the library page count={}", paths.size());
  shell.emit_to("main", kExternalBookImport, paths);
}

void hand_over_forwarded_paths(WebShell& shell, ExternalBookImportState& imports,
                               std::vector<std::string> paths) {
  std::vector<std::string> now = queue_forwarded_import_paths(imports, std::move(paths));
  // Before the front end is ready the paths wait with the command line's,
  // and the window shows itself once it is.
  if (!imports.front_end_ready.load()) return;
  // Without paths to send the window is still raised, so a later start that names no book brings
  // the program forward.
  if (!now.empty()) hand_paths_to_library_page(shell, now);
  if (auto st = shell.show_window("main"); !st) {
    log::error("Failed to show main window for a later start: {}", st.error().display());
  } else if (auto focused = shell.focus_window("main"); !focused) {
    log::error("Failed to focus main window for a later start: {}", focused.error().display());
  }
}

void bootstrap_main_window(WebShell& shell, AppHandle& app, const std::string& label,
                           BootstrapTimings timings,
                           std::function<void(AppHandle&)> deferred_work) {
  if (label != "main") return;
  // The window has to exist by now: this pointer is compared in show_main_window_once and receives
  // the destroy handler below.
  GtkWindow* window = shell.window("main");
  if (auto st = shell.window_state().restore(
          "main", window, kStateSize | kStatePosition | kStateMaximized | kStateFullscreen);
      !st) {
    // Not fatal: the window is still shown, just without its saved state.
    log::error("Failed to restore main window state: {}", st.error().display());
  }
  auto b = std::make_shared<Bootstrap>();
  b->shell = &shell;
  b->app = &app;
  b->window = window;
  b->timings = timings;
  b->deferred_work = std::move(deferred_work);
  shell.listen_any(kWindowBootstrapReady,
                   [b](const nlohmann::json& payload) { on_window_bootstrap_ready(b, payload); });
  // GLib carries a plain pointer, so the shared pointer itself is put on the heap; the destroy
  // notify deletes it when the timeout has run or is removed.
  auto* held = new std::shared_ptr<Bootstrap>(b);
  b->show_timeout_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timings.show_timeout.count()),
      [](gpointer data) -> gboolean {
        Bootstrap& bootstrap = **static_cast<std::shared_ptr<Bootstrap>*>(data);
        bootstrap.show_timeout_source = 0;
        show_main_window_once(bootstrap, "bootstrap-timeout");
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Bootstrap>*>(data); });
  // Holds its own share of the bootstrap, so the ids it clears are still there when the window is
  // destroyed, whatever became of the other holders.
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        remove_pending_timeouts(**static_cast<std::shared_ptr<Bootstrap>*>(data));
      }),
      new std::shared_ptr<Bootstrap>(b),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Bootstrap>*>(data); },
      GConnectFlags(0));
}

}  // namespace bq::app::shell
