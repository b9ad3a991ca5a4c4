// Drives the real program's front end in the real web engine: starts the
// program's spine (set-up, shell, main window, embedded assets) with one book
// handed over on the command line, then runs a scenario inside the main page
// that uses the library view as a person would: the book appears in the
// grid, is deleted through its menu and its confirmation, and is gone.
// Screenshots of each step go to the given folder.
//
//   bq-frontend-e2e --data-dir D --cache-dir C --config-dir G --shots S BOOK
//
// Exits 0 when the scenario passed; prints the failing step otherwise.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/ipc/dispatch.h"
#include "app/setup.h"
#include "app/shell/gtk_app_handle.h"
#include "app/shell/run.h"
#include "app/state/app_state.h"

namespace {

namespace fs = std::filesystem;
using bq::app::shell::WebShell;

// Runs in the page. Each step waits for what a person would see; shot()
// pauses until the driver has taken the screenshot.
constexpr const char* kScenario = R"js((async () => {
  const state = (window.__bqE2E = { step: 'start', done: false, ok: false, error: null, wantShot: null, shotDone: null });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await sleep(100);
    }
  };
  const shot = async (name) => {
    state.wantShot = name;
    await until('screenshot ' + name, () => state.shotDone === name, 10000);
  };
  const card = () => Array.from(document.querySelectorAll('#books-list [data-book-uuid]'))
    .find((el) => (el.querySelector('.card-title') || {}).textContent === 'Harbour Notes');
  try {
    state.step = 'sidebar';
    await until('the side bar to be ready', () => document.documentElement.dataset.mainShellReady === 'true' && !document.getElementById('sidebar').hasAttribute('inert'));
    await shot('00-reading-home');
    state.step = 'access';
    const refused = await window.__BQ__.invoke('plugin:window|hide', {}).then(() => 'admitted', (e) => e);
    if (refused !== 'Command plugin:window|hide not allowed by ACL') throw new Error('ungranted shell command: ' + JSON.stringify(refused));
    state.step = 'library-tab';
    document.querySelector('#sidebar [data-target="view-library"]').click();
    await until('the library view', () => document.getElementById('view-library').classList.contains('active'));
    state.step = 'imported';
    const found = await until('the imported book in the grid', card, 40000);
    const uuid = found.dataset.bookUuid;
    await shot('01-library-with-book');
    state.step = 'menu';
    found.querySelector('.card-menu-btn').click();
    const del = await until('the delete item', () => Array.from(document.querySelectorAll('.menu button')).find((b) => b.classList.contains('danger')));
    del.click();
    const confirm = await until('the confirmation', () => document.querySelector('.dialog button[type="submit"]'));
    await shot('02-confirm-delete');
    confirm.click();
    state.step = 'deleted';
    await until('the book to leave the grid', () => !card());
    await until('the empty library', () => document.getElementById('drag-drop-area').classList.contains('visible'));
    const page = await window.__BQ__.invoke('get_library_book_page', { field: 'title', order: 'asc', cursor: null });
    if (page.items.some((b) => b.uuid === uuid)) throw new Error('the book is still in the library');
    await shot('03-library-empty');
    state.ok = true;
  } catch (err) {
    state.error = String(err && err.message || err);
  }
  state.done = true;
})();)js";

// What the callbacks below share. They are driven by the GTK main loop and do not overlap, so
// plain fields are enough. The page side of the exchange is window.__bqE2E: poll reads it,
// on_state acts on it, and on_snapshot writes the answer back.
struct Driver {
  // Null until register_states runs; main_view() then starts to give a view.
  WebShell* shell = nullptr;
  fs::path shots;
  bool started = false;
  bool finished = false;
  bool passed = false;
  // True while a state query is under way, so a slow page does not gather a queue of them.
  bool busy = false;
  std::string last_step;
  // The page leaves wantShot set until its next request, so without this each poll would take the
  // same screenshot again.
  std::string last_shot;
};

Driver driver;

// The first verdict stands: a time limit that fires after the scenario has ended changes nothing.
// Ending the main loop lets run() return to main().
void quit(bool passed, const std::string& why) {
  if (driver.finished) return;
  driver.finished = true;
  driver.passed = passed;
  std::fprintf(stderr, "[e2e] %s%s\n", passed ? "passed" : "FAILED: ", why.c_str());
  gtk_main_quit();
}

WebKitWebView* main_view() { return driver.shell ? driver.shell->webview("main") : nullptr; }

// Takes no callback, so an error thrown by the script is not seen here; the scenario reports its
// own errors through its state object.
void run_script(const std::string& script) {
  if (WebKitWebView* view = main_view())
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  // Allocated by on_state for this one call and owned here; both outcomes below reach the delete
  // at the end.
  std::string* name = static_cast<std::string*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface) {
    // A request for "00-reading-home" becomes 00-reading-home.png in the screenshot folder.
    const fs::path file = driver.shots / (*name + ".png");
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    std::fprintf(stderr, "[e2e] screenshot %s\n", file.c_str());
  } else {
    std::fprintf(stderr, "[e2e] screenshot %s failed: %s\n", name->c_str(),
                 error ? error->message : "?");
    if (error) g_error_free(error);
  }
  // Answers after a failed screenshot too, since the page would otherwise wait 10 seconds and fail
  // the scenario. dump() quotes and escapes the name, which makes it a valid script string.
  run_script("window.__bqE2E.shotDone = " + nlohmann::json(*name).dump() + ";");
  delete name;
}

void on_state(GObject* source, GAsyncResult* result, gpointer) {
  // Cleared before the early returns below; if one of them left it set, poll would never ask
  // again.
  driver.busy = false;
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A failed query is not a failed scenario: the next poll asks again, and the overall time limit
  // ends a page that never answers.
  if (!value) {
    if (error) g_error_free(error);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  // With exceptions turned off, bad text gives a discarded value. That and the "null" sent before
  // the scenario has set its state are not objects, so both are passed over below.
  nlohmann::json state = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  g_object_unref(value);
  if (!state.is_object()) return;
  const std::string step = state.value("step", "");
  // Prints a step once, when it is first seen; one that begins and ends between two polls is not
  // printed.
  if (step != driver.last_step) {
    driver.last_step = step;
    std::fprintf(stderr, "[e2e] step %s\n", step.c_str());
  }
  // Before the first request wantShot is null, which is not a string and so asks for nothing.
  if (state["wantShot"].is_string() && state["wantShot"] != driver.last_shot) {
    driver.last_shot = state["wantShot"].get<std::string>();
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                 new std::string(driver.last_shot));
  }
  // A failure reads like: step menu: "timed out waiting for the delete item". The quotes come from
  // dump(), which also copes with an error that is null.
  if (state.value("done", false)) {
    const bool ok = state.value("ok", false);
    quit(ok, ok ? "" : "step " + step + ": " + state["error"].dump());
  }
}

// Runs every 150 ms once the scenario has started, and takes itself off the main loop after the
// verdict.
gboolean poll(gpointer) {
  if (driver.finished) return G_SOURCE_REMOVE;
  WebKitWebView* view = main_view();
  if (view && !driver.busy) {
    driver.busy = true;
    // The whole state comes back as one JSON string, so step, request and result belong to the
    // same moment.
    webkit_web_view_evaluate_javascript(view, "JSON.stringify(window.__bqE2E || null)", -1, nullptr,
                                        nullptr, nullptr, on_state, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the arguments GTK itself understands, so the loop below does not see them.
  gtk_init(&argc, &argv);
  bq::app::shell::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option needs a value after it: a last argument "--data-dir" with nothing following goes
    // to the program's own arguments instead.
    if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--cache-dir" && i + 1 < argc) {
      options.cache_dir = argv[++i];
    } else if (arg == "--config-dir" && i + 1 < argc) {
      options.config_dir = argv[++i];
    } else if (arg == "--shots" && i + 1 < argc) {
      driver.shots = argv[++i];
    } else {
      // The book's path arrives here and is handed to the program as on its normal command line.
      options.args.push_back(arg);
    }
  }
  if (driver.shots.empty()) driver.shots = fs::current_path();
  // Creates missing parent folders as well and accepts a folder that already exists.
  fs::create_directories(driver.shots);

  // The same wiring as the program's main().
  bq::app::shell::RunWiring wiring;
  wiring.dispatch = bq::app::dispatch;
  wiring.services.register_states = [](bq::app::AppHandle& app, bq::app::AppSetup& setup,
                                       const std::filesystem::path&) {
    // The shell pointer is taken here because main() never holds the handle itself; with another
    // kind of handle it stays null and the scenario does not start.
    if (auto* gtk = dynamic_cast<bq::app::shell::GtkAppHandle*>(&app)) {
      driver.shell = gtk->shell();
      // Registered before the application state, and so before this hook returns to the start-up
      // that called it.
      driver.shell->listen_any("brindle-quay:window-bootstrap-ready", [](const nlohmann::json&) {
        // The page can report ready more than once, for example after a reload; a second scenario
        // would replace the state of the first and add another poll timer.
        if (driver.started) return;
        driver.started = true;
        run_script(kScenario);
        g_timeout_add(150, poll, nullptr);
      });
    }
    return bq::app::register_app_state(app, setup);
  };
  // Limits the whole run, start-up included. The page's own waits can add up to more, such as 30
  // seconds for the side bar and 40 for the book, so this may end the run first and then names the
  // last step seen.
  g_timeout_add_seconds(
      55,
      [](gpointer) -> gboolean {
        quit(false, driver.started ? "timed out at step " + driver.last_step
                                   : "the main page never reported ready");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // Blocks while the program runs; the timers and callbacks set up above do their work in here.
  const int rc = bq::app::shell::run(std::move(options), std::move(wiring));
  // Covers a program that stops by itself, for instance when its start-up fails, so that a run
  // without a verdict counts as failed.
  if (!driver.finished) quit(false, "the program ended before the scenario");
  // Needs both a passed scenario and a zero status from the program, so a shutdown that reports an
  // error fails the run even after the last step succeeded.
  return rc == 0 && driver.passed ? 0 : 1;
}
