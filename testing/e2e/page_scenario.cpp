#include "testing/e2e/page_scenario.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/covers/cover_services.h"
#include "app/covers/embedded_cover_fonts.h"
#include "app/ipc/dispatch.h"
#include "app/setup.h"
#include "app/shell/gtk_app_handle.h"
#include "app/state/app_state.h"
#include "app/state/search_states.h"

namespace bq::app::shell {

namespace {

namespace fs = std::filesystem;

struct Driver {
  WebShell* shell = nullptr;
  fs::path shots;
  std::string script;
  std::string reader_prelude;
  unsigned poll_ms = 100;
  bool started = false;
  bool finished = false;
  bool passed = false;
  bool busy = false;
  std::string last_step;
  std::string last_shot;
  size_t logs_printed = 0;
  int probe_seq = 0;
  int input_seq = 0;
  // The main view's painted frames while the page asks for it
  // (`recordFrames`): the frame clock's time of each, in microseconds.
  bool recording = false;
  gulong draw_handler = 0;
  int64_t last_frame_counter = -1;
  std::vector<int64_t> frame_times;
  // g_get_monotonic_time() at each of those paints, and the CPU time of
  // this process and of its web processes when the recording started.
  std::vector<int64_t> paint_times;
  double ui_cpu_start = 0;
  double web_cpu_start = 0;
  // The longest wait of this process's main loop for a 5 ms timer while
  // recording, and how many waits passed 50 ms: a stall of the program's
  // own thread, as against one of the web process.
  int64_t loop_last = 0;
  int64_t loop_max_gap = 0;
  int loop_stalls = 0;
};

Driver driver;

WebKitWebView* main_view() { return driver.shell ? driver.shell->webview("main") : nullptr; }

gboolean on_view_draw(GtkWidget* widget, cairo_t*, gpointer) {
  if (!driver.recording) return FALSE;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) return FALSE;
  // One entry per frame of the clock, however often the view paints in it.
  const int64_t counter = gdk_frame_clock_get_frame_counter(clock);
  if (counter == driver.last_frame_counter) return FALSE;
  driver.last_frame_counter = counter;
  driver.frame_times.push_back(gdk_frame_clock_get_frame_time(clock));
  driver.paint_times.push_back(g_get_monotonic_time());
  return FALSE;
}

// User + system CPU seconds of a process from /proc/PID/stat; 0 when
// unreadable. `parent` and `name` get its parent and command name.
double process_cpu_seconds(const std::string& pid, long* parent = nullptr,
                           std::string* name = nullptr) {
  std::FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
  if (!f) return 0;
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  // The command name is in parentheses and may hold spaces: fields are
  // counted after its closing one.
  const char* open = std::strchr(line, '(');
  const char* close = std::strrchr(line, ')');
  if (!open || !close) return 0;
  if (name) name->assign(open + 1, close);
  long ppid = 0;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(close + 2, "%*c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ppid, &utime,
                  &stime) != 3)
    return 0;
  if (parent) *parent = ppid;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU seconds of the web processes this process started.
double web_cpu_seconds() {
  double total = 0;
  const long self = static_cast<long>(getpid());
  for (const auto& entry :
       fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    long parent = 0;
    std::string name;
    const double cpu = process_cpu_seconds(pid, &parent, &name);
    if (parent == self && name.rfind("WebKitWebProces", 0) == 0) total += cpu;
  }
  return total;
}

gboolean on_loop_tick(gpointer) {
  if (!driver.recording) return G_SOURCE_REMOVE;
  const int64_t now = g_get_monotonic_time();
  const int64_t gap = now - driver.loop_last;
  driver.loop_max_gap = std::max(driver.loop_max_gap, gap);
  if (gap > 50000) ++driver.loop_stalls;
  driver.loop_last = now;
  return G_SOURCE_CONTINUE;
}

void set_recording(bool on) {
  WebKitWebView* view = main_view();
  if (on && view && !driver.draw_handler)
    driver.draw_handler = g_signal_connect_after(view, "draw", G_CALLBACK(on_view_draw), nullptr);
  if (on && view && !driver.recording) {
    driver.ui_cpu_start = process_cpu_seconds("self");
    driver.web_cpu_start = web_cpu_seconds();
    driver.loop_last = g_get_monotonic_time();
    g_timeout_add(5, on_loop_tick, nullptr);
  }
  if (!on && driver.recording) {
    driver.ui_cpu_start = process_cpu_seconds("self") - driver.ui_cpu_start;
    driver.web_cpu_start = web_cpu_seconds() - driver.web_cpu_start;
  }
  driver.recording = on && view;
}

// The intervals between the recorded frames, as the bench's figures: taken
// from the window's frame clock in microseconds, so they do not step by
// the page clock's whole milliseconds.
nlohmann::json interval_figures(const std::vector<int64_t>& times) {
  std::vector<int64_t> intervals;
  for (size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
  nlohmann::json out = {{"frames", intervals.size()}};
  if (intervals.empty()) return out;
  std::vector<int64_t> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  const auto ms = [](double us) { return std::round(us / 10.0) / 100.0; };
  const auto pct = [&](double p) {
    return ms(static_cast<double>(
        sorted[std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * sorted.size()))]));
  };
  const auto share = [&](int64_t us) {
    const auto over =
        std::count_if(sorted.begin(), sorted.end(), [&](int64_t v) { return v > us; });
    return std::round(10000.0 * static_cast<double>(over) / static_cast<double>(sorted.size())) /
           10000.0;
  };
  const double total = static_cast<double>(times.back() - times.front());
  out["p50_ms"] = pct(50);
  out["p95_ms"] = pct(95);
  out["p99_ms"] = pct(99);
  out["max_ms"] = ms(static_cast<double>(sorted.back()));
  out["mean_ms"] = ms(total / static_cast<double>(intervals.size()));
  out["over_16_7"] = share(16700);
  out["over_18"] = share(18000);
  out["over_25"] = share(25000);
  return out;
}

// The frame clock's intervals, the intervals of the paints themselves, and
// the CPU time spent per frame by each process.
nlohmann::json frame_figures() {
  nlohmann::json out = interval_figures(driver.frame_times);
  out["paints"] = interval_figures(driver.paint_times);
  const double frames = static_cast<double>(std::max<size_t>(1, driver.frame_times.size() - 1));
  const auto per_frame = [&](double seconds) { return std::round(seconds * 1e5 / frames) / 100.0; };
  out["ui_cpu_ms_per_frame"] = per_frame(driver.ui_cpu_start);
  out["web_cpu_ms_per_frame"] = per_frame(driver.web_cpu_start);
  out["main_loop_max_gap_ms"] = std::round(static_cast<double>(driver.loop_max_gap) / 100.0) / 10.0;
  out["main_loop_stalls_over_50_ms"] = driver.loop_stalls;
  return out;
}

void run_script(const std::string& script) {
  if (WebKitWebView* view = main_view())
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void quit(bool passed, const std::string& why) {
  if (driver.finished) return;
  driver.finished = true;
  driver.passed = passed;
  std::fprintf(stderr, "[e2e] %s%s\n", passed ? "passed" : "FAILED: ", why.c_str());
  gtk_main_quit();
}

struct ShotRequest {
  std::string name;
  // Set for the failure screenshot: the run ends once it is written.
  std::string failure;
  // A picture of the reader's web view instead of the main page's.
  bool reader = false;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  ShotRequest* request = static_cast<ShotRequest*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface) {
    const fs::path file = driver.shots / (request->name + ".png");
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    std::fprintf(stderr, "[e2e] screenshot %s\n", file.c_str());
  } else {
    std::fprintf(stderr, "[e2e] screenshot %s failed: %s\n", request->name.c_str(),
                 error ? error->message : "?");
    if (error) g_error_free(error);
  }
  if (!request->failure.empty())
    quit(false, request->failure);
  else
    run_script("window.__bqE2E.shotDone = " + nlohmann::json(request->name).dump() + ";");
  delete request;
}

void take_shot(ShotRequest* request) {
  WebKitWebView* view =
      request->reader && driver.shell ? driver.shell->webview("reader") : main_view();
  if (!view) {
    if (!request->failure.empty()) quit(false, request->failure);
    delete request;
    return;
  }
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, request);
}

// Keeps a picture of the page, then ends the run as failed.
void fail_with_shot(const std::string& why) {
  static bool asked = false;
  if (asked || driver.finished) return;
  asked = true;
  take_shot(new ShotRequest{"failure", why});
}

// Answers the page's reader probe {seq, expr}: the expression's value in the
// reader's page, as JSON (null without a reader or when it throws), goes
// back to the main page's `readerProbeResult` with `readerProbeDone` = seq.
void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  const int seq = GPOINTER_TO_INT(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string json = "null";
  if (value) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      json = text ? text : "null";
      g_free(text);
    }
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  run_script("window.__bqE2E.readerProbeResult = " + json +
             "; window.__bqE2E.readerProbeDone = " + std::to_string(seq) + ";");
}

void probe_reader(int seq, const std::string& expression, bool prelude) {
  WebKitWebView* reader = driver.shell ? driver.shell->webview("reader") : nullptr;
  if (!reader) {
    run_script("window.__bqE2E.readerProbeResult = null; window.__bqE2E.readerProbeDone = " +
               std::to_string(seq) + ";");
    return;
  }
  // Evaluations in one view run in the order they were asked for.
  if (prelude && !driver.reader_prelude.empty())
    webkit_web_view_evaluate_javascript(reader, driver.reader_prelude.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  const std::string script = "(() => { try { return JSON.stringify((" + expression +
                             ") ?? null); } catch (e) { return 'null'; } })()";
  webkit_web_view_evaluate_javascript(reader, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      on_probe, GINT_TO_POINTER(seq));
}

// Answers the page's `readerInput` {seq, click?, key?}: real input in the
// reader's web view, which takes the keyboard focus: a click of the first
// button in its middle when `click` is true, then a press and release of
// `key` (a GDK key name such as "Right"); `readerInputOk` tells whether it
// was sent, with `readerInputDone` = seq.
bool send_reader_input(bool click, const std::string& key) {
  WebKitWebView* reader = driver.shell ? driver.shell->webview("reader") : nullptr;
  GtkWidget* widget = reader ? GTK_WIDGET(reader) : nullptr;
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!window) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  gtk_widget_grab_focus(widget);
  const auto send = [&](GdkEvent* event, GdkDevice* device) {
    if (device) gdk_event_set_device(event, device);
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  if (click) {
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = area.width / 2.0;
      event->button.y = area.height / 2.0;
      event->button.button = 1;
      send(event, seat ? gdk_seat_get_pointer(seat) : nullptr);
    }
  }
  if (key.empty()) return true;
  const guint keyval = gdk_keyval_from_name(key.c_str());
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (keyval == GDK_KEY_VoidSymbol ||
      !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                         &count) ||
      count == 0) {
    g_free(keys);
    return false;
  }
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    send(event, seat ? gdk_seat_get_keyboard(seat) : nullptr);
  }
  g_free(keys);
  return true;
}

void on_state(GObject* source, GAsyncResult* result, gpointer) {
  driver.busy = false;
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    if (error) g_error_free(error);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  nlohmann::json state = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  g_object_unref(value);
  if (!state.is_object()) return;
  if (state["logs"].is_array()) {
    const auto& logs = state["logs"];
    for (; driver.logs_printed < logs.size(); ++driver.logs_printed)
      std::fprintf(stderr, "[page] %s\n",
                   logs[driver.logs_printed].is_string()
                       ? logs[driver.logs_printed].get<std::string>().c_str()
                       : logs[driver.logs_printed].dump().c_str());
  }
  const std::string step = state.value("step", "");
  if (step != driver.last_step) {
    driver.last_step = step;
    std::fprintf(stderr, "[e2e] step %s\n", step.c_str());
  }
  if (state["wantShot"].is_string() && state["wantShot"] != driver.last_shot) {
    driver.last_shot = state["wantShot"].get<std::string>();
    take_shot(new ShotRequest{driver.last_shot, "", state.value("shotOfReader", false)});
  }
  if (state["readerProbe"].is_object() &&
      state["readerProbe"].value("seq", 0) != driver.probe_seq) {
    driver.probe_seq = state["readerProbe"].value("seq", 0);
    probe_reader(driver.probe_seq, state["readerProbe"].value("expr", "null"),
                 state["readerProbe"].value("prelude", false));
  }
  if (state["readerInput"].is_object() &&
      state["readerInput"].value("seq", 0) != driver.input_seq) {
    const auto& input = state["readerInput"];
    driver.input_seq = input.value("seq", 0);
    const bool sent = send_reader_input(input.value("click", false), input.value("key", ""));
    run_script(std::string("window.__bqE2E.readerInputOk = ") + (sent ? "true" : "false") +
               "; window.__bqE2E.readerInputDone = " + std::to_string(driver.input_seq) + ";");
  }
  if (state.value("recordFrames", false) != driver.recording)
    set_recording(state.value("recordFrames", false));
  if (state.value("done", false)) {
    if (state["result"].is_object() && driver.frame_times.size() > 1)
      state["result"]["window_frames"] = frame_figures();
    if (!state["result"].is_null()) std::printf("[bench] %s\n", state["result"].dump().c_str());
    if (state.value("ok", false))
      quit(true, "");
    else
      fail_with_shot(
          "step " + step + ": " +
          (state["error"].is_string() ? state["error"].get<std::string>() : state["error"].dump()));
  }
}

gboolean poll(gpointer) {
  if (driver.finished) return G_SOURCE_REMOVE;
  WebKitWebView* view = main_view();
  if (view && !driver.busy) {
    driver.busy = true;
    webkit_web_view_evaluate_javascript(view, "JSON.stringify(window.__bqE2E || null)", -1, nullptr,
                                        nullptr, nullptr, on_state, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool take_common_option(int argc, char** argv, int& i, RunOptions& options,
                        PageScenario& scenario) {
  if (i + 1 >= argc) return false;
  const std::string_view arg = argv[i];
  if (arg == "--data-dir") {
    options.data_dir = argv[++i];
  } else if (arg == "--cache-dir") {
    options.cache_dir = argv[++i];
  } else if (arg == "--config-dir") {
    options.config_dir = argv[++i];
  } else if (arg == "--shots") {
    scenario.shots = argv[++i];
  } else {
    return false;
  }
  return true;
}

const char* const kReaderProbeScript = R"js(
  const probe = async (expr, prelude = false) => {
    const seq = (state.probeSeq = (state.probeSeq || 0) + 1);
    state.readerProbe = { seq, expr, prelude };
    // Generous: a loaded machine can take over ten seconds to lay out a large chapter.
    for (const end = Date.now() + 30000; state.readerProbeDone !== seq; await sleep(5)) {
      if (Date.now() > end) throw new Error('the reader did not answer ' + expr);
    }
    return (state.readerProbe = null), state.readerProbeResult;
  };
)js";

bool take_book_option(int argc, char** argv, int& i, nlohmann::json& books, bool& malformed) {
  if (i + 1 >= argc || std::string_view(argv[i]) != "--book") return false;
  const std::string value = argv[++i];
  const auto eq = value.find('=');
  if (eq == std::string::npos) {
    std::fprintf(stderr, "--book takes LABEL=UUID\n");
    malformed = true;
  } else {
    books.push_back({value.substr(0, eq), value.substr(eq + 1)});
  }
  return true;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

int run_page_scenario(RunOptions options, PageScenario scenario) {
  driver.shots = scenario.shots.empty() ? fs::current_path() : scenario.shots;
  fs::create_directories(driver.shots);
  driver.script = std::move(scenario.script);
  driver.reader_prelude = std::move(scenario.reader_prelude);
  driver.poll_ms = scenario.poll_ms;

  // The same wiring as the program's main().
  RunWiring wiring;
  wiring.dispatch = dispatch;
  // On the main thread before the set-up, which runs beside the windows:
  // the page may report ready before the set-up has ended.
  wiring.register_window_sessions = [](AppHandle& app) {
    if (auto* gtk = dynamic_cast<GtkAppHandle*>(&app)) {
      driver.shell = gtk->shell();
      driver.shell->listen_any("brindle-quay:window-bootstrap-ready", [](const nlohmann::json&) {
        if (driver.started) return;
        driver.started = true;
        run_script(driver.script);
        g_timeout_add(driver.poll_ms, poll, nullptr);
      });
      // Behind a reader opened with the command line's books the library
      // page loads only when asked for; the scenario runs in it, so it is
      // asked for once the reader shows its book.
      driver.shell->listen_any("brindle-quay:reader-ahead-shown", [](const nlohmann::json&) {
        if (driver.shell) driver.shell->load_deferred_page("main");
      });
    }
  };
  wiring.services.register_states = [](AppHandle& app, AppSetup& setup,
                                       const std::filesystem::path& cache_dir) -> Status {
    BQ_CHECK(register_app_state(app, setup));
    covers::register_cover_states(app, cache_dir, covers::embedded_cover_renderer());
    register_search_states(app);
    return Status{};
  };
  wiring.services.start_cover_maintenance = covers::start_cover_maintenance;
  g_timeout_add_seconds(
      static_cast<guint>(scenario.limit_seconds),
      [](gpointer) -> gboolean {
        fail_with_shot(driver.started ? "timed out at step " + driver.last_step
                                      : "the main page never reported ready");
        // Ends the run even when no screenshot can be taken.
        g_timeout_add_seconds(
            5,
            [](gpointer) -> gboolean {
              quit(false, "timed out at step " + driver.last_step);
              return G_SOURCE_REMOVE;
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  const int rc = run(std::move(options), std::move(wiring));
  if (!driver.finished) quit(false, "the program ended before the scenario");
  return rc == 0 && driver.passed ? 0 : 1;
}

}  // namespace bq::app::shell
