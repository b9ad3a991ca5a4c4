#include "app/shell/script_watchdog.h"

#include <fmt/format.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/book_storage.h"
#include "app/shell/bridge_script.h"
#include "app/shell/stopped_scripts_record.h"
#include "app/shell/surface_world.h"
#include "app/shell/web_process_memory.h"
#include "app/shell/web_shell.h"
#include "core/utils/log.h"

namespace bq::app::shell {

std::uint64_t ScriptWatch::sent(Clock::time_point now) {
  waiting_ = true;
  sent_at_ = now;
  thread_at_sent_.reset();
  if (!readings_.empty() && readings_.back().at == now)
    thread_at_sent_ = readings_.back().cpu.thread;
  return ++serial_;
}

void ScriptWatch::set_running(bool running) {
  if (running && scripts_off_) return;
  if (running == running_) return;
  running_ = running;
  readings_.clear();
  thread_at_sent_.reset();
  answer_since_reading_ = false;
  if (!running) {
    waiting_ = false;
    ++serial_;
  }
}

void ScriptWatch::opened(bool after_stop) {
  if (after_stop) return;
  stops_ = 0;
  scripts_off_ = false;
}

void ScriptWatch::answered(std::uint64_t serial) {
  if (serial != serial_ || !waiting_) return;
  waiting_ = false;
  answer_since_reading_ = true;
}

void ScriptWatch::sample(Clock::time_point now, std::optional<CpuTimes> cpu) {
  // A reading missed, or one from another process (its times went back),
  // leaves nothing to measure by until the readings start again.
  if (!cpu || (!readings_.empty() && (cpu->thread < readings_.back().cpu.thread ||
                                      cpu->process < readings_.back().cpu.process))) {
    readings_.clear();
    thread_at_sent_.reset();
    if (!cpu) return;
  }
  std::optional<std::chrono::milliseconds> waited;
  if (cpu->waited) {
    waited = std::chrono::milliseconds{0};
    if (!readings_.empty() && readings_.back().waited)
      waited = *readings_.back().waited +
               std::max(std::chrono::milliseconds{0}, *cpu->waited - *readings_.back().cpu.waited);
  }
  readings_.push_back({now, *cpu, waited, std::exchange(answer_since_reading_, false)});
  // The oldest reading kept is the latest one a whole window back.
  const auto window = std::max(limits_.busy_window, limits_.want_window);
  while (readings_.size() > 2 && now - readings_[1].at >= window) readings_.pop_front();
}

std::chrono::milliseconds ScriptWatch::waited(Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - sent_at_);
}

std::chrono::milliseconds ScriptWatch::thread_spent() const {
  if (!thread_at_sent_ || readings_.empty()) return std::chrono::milliseconds{0};
  return readings_.back().cpu.thread - *thread_at_sent_;
}

bool ScriptWatch::stalled(Clock::time_point now) const {
  if (!running_ || !waiting_) return false;
  const auto waited_for = now - sent_at_;
  if (waited_for >= limits_.ceiling) return true;
  if (thread_at_sent_) return thread_spent() >= limits_.stall;
  return waited_for >= limits_.stall;
}

namespace {

double seconds(std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::optional<ScriptWatch::Busy> ScriptWatch::kept_share() const {
  // Over the latest reading a whole window back.
  const Reading& last = readings_.back();
  for (auto first = readings_.rbegin() + 1; first != readings_.rend(); ++first) {
    const auto over = std::chrono::duration_cast<std::chrono::milliseconds>(last.at - first->at);
    if (over < limits_.busy_window) continue;
    const double share = seconds(last.cpu.process - first->cpu.process) / seconds(over);
    if (share > limits_.busy_share)
      return Busy{.share = share, .waiting = std::nullopt, .over = over};
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The CPU time before and after an answer that shows the page yields and
// goes straight back to work: a long layout answers at its end and rests,
// after answering as it rested before it.
constexpr std::chrono::milliseconds kWorkAroundAnswer{500};

}  // namespace

std::optional<ScriptWatch::Busy> ScriptWatch::wanted_core() const {
  const Reading& last = readings_.back();
  if (!last.waited) return std::nullopt;
  // Over any span of the readings that said how long the threads waited,
  // the shortest first, in which the page answered between two stretches
  // of work.
  for (auto first = readings_.rbegin() + 1; first != readings_.rend() && first->waited; ++first) {
    const auto worked_around = [&](const Reading& r) {
      return r.answer_before && r.cpu.process - first->cpu.process >= kWorkAroundAnswer &&
             last.cpu.process - r.cpu.process >= kWorkAroundAnswer;
    };
    const auto over = std::chrono::duration_cast<std::chrono::milliseconds>(last.at - first->at);
    if (over > limits_.want_window) break;
    if (over < limits_.busy_window) continue;
    const auto cpu = last.cpu.process - first->cpu.process;
    const auto waited = *last.waited - *first->waited;
    if (cpu < limits_.want_cpu || seconds(cpu + waited) < limits_.want_share * seconds(over))
      continue;
    if (std::any_of(readings_.rbegin(), first, worked_around))
      return Busy{.share = seconds(cpu) / seconds(over),
                  .waiting = seconds(waited) / seconds(over),
                  .over = over};
  }
  return std::nullopt;
}

std::optional<ScriptWatch::Busy> ScriptWatch::busy(Clock::time_point now) const {
  if (!running_ || readings_.size() < 2) return std::nullopt;
  // Readings that stopped coming measure nothing now.
  if (now - readings_.back().at > limits_.busy_window) return std::nullopt;
  if (auto kept = kept_share()) return kept;
  return wanted_core();
}

StopMark ScriptWatch::stopped() {
  ++stops_;
  reset();
  if (stops_ >= 2) scripts_off_ = true;
  return scripts_off_ ? StopMark::kScriptsOff : StopMark::kSectionStopped;
}

void ScriptWatch::reset() { set_running(false); }

StopMark too_large_mark(StopMark script_mark) {
  return script_mark == StopMark::kScriptsOff ? StopMark::kBookTooLarge : StopMark::kSectionTooLarge;
}

namespace {

std::string_view mark_text(StopMark mark) {
  switch (mark) {
    case StopMark::kSectionStopped:
      return "scriptsStopped=1";
    case StopMark::kScriptsOff:
      return "scriptsOff=1";
    case StopMark::kSectionTooLarge:
      return "layoutStopped=1";
    case StopMark::kBookTooLarge:
      return "layoutRefused=1";
  }
  return "scriptsStopped=1";
}

}  // namespace

std::string with_stop_mark(std::string_view uri, StopMark mark) {
  const std::string_view text = mark_text(mark);
  const size_t hash = uri.find('#');
  const std::string_view head = uri.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? "" : uri.substr(hash);
  std::string out(head);
  if (head.find('?') == std::string_view::npos)
    out += '?';
  else if (!head.ends_with('?') && !head.ends_with('&'))
    out += '&';
  out += text;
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
  // The book shown, while none of its scripts run: held by what its content
  // takes to lay out or draw. Only the stall is judged: a long book laid
  // out section after section keeps a core busy as it should.
  ScriptWatch layout{ScriptWatch::Limits{.stall = kLayoutStallLimit, .ceiling = kLayoutStallCeiling}};
  // The main thread's time when the last probe of the book shown went out.
  std::optional<std::chrono::milliseconds> layout_probed_at;
  std::uint32_t bound_mb = machine_web_process_bound_mb();
  // The view's web process, as its module said (web_process_id.h); 0 while
  // unknown.
  int pid = 0;
  // When the page was last asked and its memory last looked at.
  ScriptWatch::Clock::time_point probed{};
  // The engine's temporary folder, where the books' stored Blobs lie
  // (book_storage.h); empty when the program keeps no web data.
  std::filesystem::path engine_temp;
  gulong message_handler = 0;
  gulong load_handler = 0;
  // Which sections may be running the book's scripts, from the surface.
  StoppedScriptsRecord record;
  WebKitUserContentManager* content = nullptr;
  gulong record_handler = 0;
  ~Watched() {
    if (content) {
      g_signal_handler_disconnect(content, record_handler);
      g_object_unref(content);
    }
    if (!view) return;
    g_signal_handler_disconnect(view, message_handler);
    g_signal_handler_disconnect(view, load_handler);
    g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
};

gboolean on_record_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string answer = static_cast<Watched*>(data)->record.answer(text ? text : "");
  g_free(text);
  JSCValue* answered = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, answered);
  g_object_unref(answered);
  return TRUE;
}

struct Probe {
  std::weak_ptr<Watched> watched;
  std::uint64_t serial;
  // Whether it asks for the book shown while none of its scripts run.
  bool layout = false;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);
  if (value) g_object_unref(value);
  if (auto watched = probe->watched.lock())
    (probe->layout ? watched->layout : watched->watch).answered(probe->serial);
}

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != kWebProcessIdMessage) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32))
    static_cast<Watched*>(data)->pid = g_variant_get_int32(parameters);
  return TRUE;
}

// A page loaded anew shows no book until it says it opens one.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& w = *static_cast<Watched*>(data);
  w.layout.set_running(false);
  w.layout_probed_at.reset();
}

constexpr std::string_view kReopened = "its web process is ended and the page loaded again";

std::string_view then_text(StopMark mark) {
  return mark == StopMark::kScriptsOff ? ", with the book's scripts off as it was stopped before"
                                       : "";
}

void stop_page(Watched& w, StopCause cause, std::string_view why) {
  const char* current = webkit_web_view_get_uri(w.view);
  const StopMark mark = w.watch.stopped();
  w.layout.reset();
  w.record.stopped(cause);
  const std::string uri = with_stop_mark(current ? current : "", mark);
  log::warn("[Brindlequay][Shell] {} while its book's scripts ran: {}{}", why, kReopened,
            then_text(mark));
  w.pid = 0;
  webkit_web_view_terminate_web_process(w.view);
  webkit_web_view_load_uri(w.view, uri.c_str());
}
// Stops the page for what the book shown took to lay out or draw: the
// section being prepared shows a notice when the page is loaded again, or,
// at the second stop of one opening, the book is not shown.
void stop_layout(Watched& w, std::string_view why) {
  const char* current = webkit_web_view_get_uri(w.view);
  const StopMark mark = too_large_mark(w.layout.stopped());
  w.watch.reset();
  w.layout_probed_at.reset();
  w.record.stopped(StopCause::kLayout);
  const std::string uri = with_stop_mark(current ? current : "", mark);
  log::warn("[Brindlequay][Shell] {} while it showed a book: {}{}", why, kReopened,
            mark == StopMark::kBookTooLarge
                ? ", saying the book cannot be shown as it was stopped before"
                : ", with a notice in place of the part being laid out");
  w.pid = 0;
  webkit_web_view_terminate_web_process(w.view);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

// The thread's time after which a probe goes out: an idle reader, whose
// main thread does not run, is never asked.
constexpr std::chrono::milliseconds kLayoutProbeAfterRun{100};

// Watches the book shown while none of its scripts run; whether it stopped
// the page. Its thread is read at every tick, its size too: a book's
// picture can grow the process by 500 MB a second.
bool watch_layout(const std::shared_ptr<Watched>& watched, ScriptWatch::Clock::time_point now) {
  Watched& w = *watched;
  auto& layout = w.layout;
  const auto thread = w.pid > 0 ? main_thread_cpu(w.pid) : std::nullopt;
  layout.sample(now, thread ? std::optional<CpuTimes>(CpuTimes{.thread = *thread,
                                                                .process = *thread,
                                                                .waited = std::nullopt})
                            : std::nullopt);
  if (layout.stalled(now)) {
    stop_layout(w, fmt::format("the reader page did not answer for {} ms ({} ms of its own "
                               "thread's time)",
                               layout.waited(now).count(), layout.thread_spent().count()));
    return true;
  }
  if (const auto mb = w.pid > 0 ? process_private_mb(w.pid) : std::nullopt;
      mb && *mb > w.bound_mb) {
    stop_layout(w, fmt::format("the reader's web process grew to {} MB, past the bound of {} MB",
                               *mb, w.bound_mb));
    return true;
  }
  if (now - w.probed < kScriptProbeInterval || !layout.probe_due() ||
      webkit_web_view_is_loading(w.view))
    return false;
  if (thread && w.layout_probed_at && *thread - *w.layout_probed_at < kLayoutProbeAfterRun)
    return false;
  w.probed = now;
  w.layout_probed_at = thread;
  auto* probe = new Probe{watched, layout.sent(now), true};
  webkit_web_view_evaluate_javascript(w.view, kProbe, -1, kBridgeWorld, nullptr, nullptr,
                                      on_answer, probe);
  return false;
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

// Past its bound, the engine's temporary folder holds what a book's scripts
// stored beyond the quota its windows keep (a worker's writes): the page is
// stopped, and the files go, with the rest of the books' stored Blobs,
// which the engine keeps for the run only. Says whether it stopped it.
bool bound_engine_temp(Watched& w) {
  if (w.engine_temp.empty()) return false;
  auto bytes = folder_bytes(w.engine_temp);
  // With the databases a book's workers keep on disk.
  const auto web_dir = w.engine_temp.parent_path();
  for (const auto& dir : book_database_dirs(web_dir))
    if (bytes) bytes = *bytes + folder_bytes(dir).value_or(0);
  if (!bytes || *bytes <= kEngineTempBound) return false;
  stop_page(w, StopCause::kBusy,
            fmt::format("the books' stored files grew to {} MB, past the bound of {} MB",
                        *bytes >> 20, kEngineTempBound >> 20));
  empty_engine_temp_dir(w.engine_temp);
  remove_book_databases(web_dir);
  return true;
}

gboolean tick(gpointer data) {
  auto& watched = *static_cast<std::shared_ptr<Watched>*>(data);
  if (!watched->view) return G_SOURCE_REMOVE;
  auto& watch = watched->watch;
  const auto now = ScriptWatch::Clock::now();
  if (!watch.running() && watched->layout.running()) {
    watch_layout(watched, now);
    return G_SOURCE_CONTINUE;
  }
  if (watch.running())
    watch.sample(now, watched->pid > 0 ? process_cpu_times(watched->pid) : std::nullopt);
  if (watch.stalled(now)) {
    stop_page(*watched, StopCause::kHeld,
              fmt::format("the reader page did not answer for {} ms ({} ms of its own "
                          "thread's time)",
                          watch.waited(now).count(), watch.thread_spent().count()));
    return G_SOURCE_CONTINUE;
  }
  // The stored files are looked at every tick: a script stores hundreds of
  // MB a second.
  if (watch.running() && bound_engine_temp(*watched)) return G_SOURCE_CONTINUE;
  if (const auto busy = watch.busy(now)) {
    const auto over = std::chrono::duration_cast<std::chrono::seconds>(
        busy->waiting ? busy->over : std::chrono::milliseconds(kScriptBusyWindow));
    const std::string waited =
        busy->waiting ? fmt::format(", and waited for a core {:.0f}% of the time besides,",
                                    *busy->waiting * 100)
                      : "";
    stop_page(*watched, StopCause::kBusy,
              fmt::format("the reader's web process kept {:.0f}% of a core busy{} for {} s",
                          busy->share * 100, waited, over.count()));
    return G_SOURCE_CONTINUE;
  }
  // The process is read at every tick; the page is asked, and the sizes
  // looked at, once a probe interval.
  if (now - watched->probed < kScriptProbeInterval) return G_SOURCE_CONTINUE;
  if (watch.running()) bound_memory(*watched);
  if (!watch.probe_due() || webkit_web_view_is_loading(watched->view)) return G_SOURCE_CONTINUE;
  watched->probed = now;
  auto* probe = new Probe{watched, watch.sent(now)};
  webkit_web_view_evaluate_javascript(watched->view, kProbe, -1, kBridgeWorld, nullptr, nullptr,
                                      on_answer, probe);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_book_scripts(WebShell& shell, WebKitWebView* view) {
  auto watched = std::make_shared<Watched>();
  watched->view = view;
  if (!shell.options().app_data_dir.empty())
    watched->engine_temp = engine_temp_dir(shell.options().app_data_dir);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&watched->view));
  watched->message_handler =
      g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), watched.get());
  watched->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), watched.get());
  watched->content =
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
  webkit_user_content_manager_register_script_message_handler_with_reply(
      watched->content, kScriptsRecordHandler, kSurfaceWorld);
  watched->record_handler = g_signal_connect(
      watched->content,
      (std::string("script-message-with-reply-received::") + kScriptsRecordHandler).c_str(),
      G_CALLBACK(on_record_message), watched.get());
  shell.add_web_process_ended_hook(
      [weak = std::weak_ptr<Watched>(watched)](WebShell&, const std::string&, WebKitWebView* ended,
                                               std::string& address) {
        auto w = weak.lock();
        if (!w || w->view != ended) return;
        w->pid = 0;
        if (!w->watch.running()) return;
        const StopMark mark = w->watch.stopped();
        w->record.stopped(StopCause::kHeld);
        log::warn(
            "[Brindlequay][Shell] the reader's web process ended while its book's scripts ran: the "
            "section that ran them is not shown again{}",
            then_text(mark));
        address = with_stop_mark(address, mark);
      });
  shell.listen_any(kReaderBookScripts, [weak = std::weak_ptr<Watched>(watched)](
                                           const nlohmann::json& payload) {
    auto w = weak.lock();
    if (!w || !payload.is_object()) return;
    const auto after_stop = payload.find("afterStop");
    if (after_stop != payload.end() && after_stop->is_boolean()) {
      w->watch.opened(after_stop->get<bool>());
      if (!after_stop->get<bool>()) w->record.opened_afresh();
    }
    // A book opens: it is watched while none of its scripts run.
    if (after_stop != payload.end() && after_stop->is_boolean()) {
      w->layout.opened(after_stop->get<bool>());
      w->layout.set_running(true);
    }
    const auto running = payload.find("running");
    w->watch.set_running(running != payload.end() && running->is_boolean() && running->get<bool>());
  });
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kScriptSampleInterval.count()), tick,
                     new std::shared_ptr<Watched>(std::move(watched)),
                     [](gpointer data) { delete static_cast<std::shared_ptr<Watched>*>(data); });
}

}  // namespace bq::app::shell
