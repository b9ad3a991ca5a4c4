#include "app/shell/script_watchdog.h"

#include <signal.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/shell/bridge_script.h"
#include "app/shell/web_process_memory.h"
#include "app/shell/web_shell.h"
#include "core/utils/log.h"

namespace bq::app::shell {

std::uint64_t ScriptWatch::sent(Clock::time_point now) {
  waiting_ = true;
  sent_at_ = now;
  return ++serial_;
}

void ScriptWatch::set_running(bool running) {
  running_ = running;
  if (!running) {
    waiting_ = false;
    ++serial_;
  }
}

void ScriptWatch::answered(std::uint64_t serial) {
  if (serial == serial_) waiting_ = false;
}

bool ScriptWatch::stalled(Clock::time_point now) const {
  return running_ && waiting_ && now - sent_at_ >= limit_;
}

void ScriptWatch::reset() { set_running(false); }

std::string with_scripts_stopped_mark(std::string_view uri) {
  constexpr std::string_view kMark = "scriptsStopped=1";
  const size_t hash = uri.find('#');
  const std::string_view head = uri.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? "" : uri.substr(hash);
  std::string out(head);
  if (head.find('?') == std::string_view::npos)
    out += '?';
  else if (!head.ends_with('?') && !head.ends_with('&'))
    out += '&';
  out += kMark;
  out += fragment;
  return out;
}

namespace {

// Any answer will do; it runs in the shell's own script world, which book
// scripts never see.
constexpr const char* kProbe = "1";

struct Watched {
  WebKitWebView* view = nullptr;  // a weak pointer: null once the view is gone
  ScriptWatch watch;
  std::uint32_t bound_mb = machine_web_process_bound_mb();
  ~Watched() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
};

struct Probe {
  std::weak_ptr<Watched> watched;
  std::uint64_t serial;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);
  if (value) g_object_unref(value);
  if (auto watched = probe->watched.lock()) watched->watch.answered(probe->serial);
}

void stop_page(Watched& w) {
  const char* current = webkit_web_view_get_uri(w.view);
  const std::string uri = with_scripts_stopped_mark(current ? current : "");
  log::warn(
      "[Brindlequay][Shell] the reader page did not answer for {} ms while its book's scripts "
      "ran: its web process is ended and the page loaded again",
      kScriptStallLimit.count());
  w.watch.reset();
  webkit_web_view_terminate_web_process(w.view);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

// Kills the largest of the program's web processes past the bound. Which
// view it serves does not matter: the shell loads that view's page again
// when its process ends, the reader's with the stop mark while its book's
// scripts run.
void bound_memory(const Watched& w) {
  std::vector<ProcessSize> sizes;
  for (int pid : own_web_processes())
    if (const auto mb = process_private_mb(pid)) sizes.push_back({pid, *mb});
  const auto past = largest_past(sizes, w.bound_mb);
  if (!past) return;
  log::warn(
      "[Brindlequay][Shell] a web process grew to {} MB, past the bound of {} MB, while a book's "
      "scripts ran: it is killed",
      past->mb, w.bound_mb);
  kill(past->pid, SIGKILL);
}

gboolean tick(gpointer data) {
  auto& watched = *static_cast<std::shared_ptr<Watched>*>(data);
  if (!watched->view) return G_SOURCE_REMOVE;
  const auto now = ScriptWatch::Clock::now();
  if (watched->watch.stalled(now)) {
    stop_page(*watched);
    return G_SOURCE_CONTINUE;
  }
  if (watched->watch.running()) bound_memory(*watched);
  if (!watched->watch.probe_due() || webkit_web_view_is_loading(watched->view))
    return G_SOURCE_CONTINUE;
  auto* probe = new Probe{watched, watched->watch.sent(now)};
  webkit_web_view_evaluate_javascript(watched->view, kProbe, -1, kBridgeWorld, nullptr, nullptr,
                                      on_answer, probe);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_book_scripts(WebShell& shell, WebKitWebView* view) {
  auto watched = std::make_shared<Watched>();
  watched->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&watched->view));
  shell.add_web_process_ended_hook(
      [weak = std::weak_ptr<Watched>(watched)](WebShell&, const std::string&, WebKitWebView* ended,
                                               std::string& address) {
        auto w = weak.lock();
        if (!w || w->view != ended || !w->watch.running()) return;
        log::warn(
            "[Brindlequay][Shell] the reader's web process ended while its book's scripts ran: the "
            "section that ran them is not shown again");
        w->watch.reset();
        address = with_scripts_stopped_mark(address);
      });
  shell.listen_any(kReaderBookScripts, [weak = std::weak_ptr<Watched>(watched)](
                                           const nlohmann::json& payload) {
    auto w = weak.lock();
    if (!w || !payload.is_object()) return;
    const auto running = payload.find("running");
    w->watch.set_running(running != payload.end() && running->is_boolean() && running->get<bool>());
  });
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kScriptProbeInterval.count()), tick,
                     new std::shared_ptr<Watched>(std::move(watched)),
                     [](gpointer data) { delete static_cast<std::shared_ptr<Watched>*>(data); });
}

}  // namespace bq::app::shell
