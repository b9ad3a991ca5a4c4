// Stops a book script that does not yield. Book documents run in the reader
// page's web process, on its one thread: a script that loops (or allocates
// in a loop) holds the whole reader. While the page says its book's scripts
// run, the shell asks it every second for a one-word answer; when an answer
// is more than a few seconds late, it ends the page's web process and loads
// the page again with a mark that makes the book show a notice in the place
// of the section that ran the script. A script that keeps yielding but
// keeps what it allocates is caught by the size of the process instead,
// checked at each probe (web_process_memory.h); whenever the reader's
// process ends unasked while its book's scripts run, the page is loaded
// again with the same mark. The page tells
// the shell when its book's scripts start and stop running
// (`kReaderBookScripts`); the page is not asked otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace bq::app::shell {

class WebShell;

// From the reader page: {"running": bool}, whether the book shown runs its
// scripts.
inline constexpr const char* kReaderBookScripts = "brindle-quay:reader-book-scripts";

// How late an answer may be before the page is stopped.
inline constexpr std::chrono::milliseconds kScriptStallLimit{4000};
// How often the page is asked.
inline constexpr std::chrono::milliseconds kScriptProbeInterval{1000};

// The decision, apart from the web view: fed the probes sent, their answers
// and the time.
class ScriptWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ScriptWatch(std::chrono::milliseconds stall_limit = kScriptStallLimit)
      : limit_(stall_limit) {}

  // What the page said last: whether its book runs scripts. A probe sent
  // before the book stopped running them is not waited for.
  void set_running(bool running);
  bool running() const { return running_; }
  // Whether a probe is to go out now: the book runs scripts and no probe
  // waits for its answer.
  bool probe_due() const { return running_ && !waiting_; }
  // Notes a probe sent at `now`; the number its answer comes back with.
  std::uint64_t sent(Clock::time_point now);
  // Probe `serial` was answered, or failed (the page was loading or went
  // away). Earlier probes are ignored.
  void answered(std::uint64_t serial);
  // Whether the page is to be stopped: its book runs scripts and the probe
  // has waited past the limit.
  bool stalled(Clock::time_point now) const;
  // After the page was stopped: nothing is known of the new one.
  void reset();

 private:
  std::chrono::milliseconds limit_;
  bool waiting_ = false;
  bool running_ = false;
  std::uint64_t serial_ = 0;
  Clock::time_point sent_at_{};
};

// `uri` with the mark the reader page reads after a stop ("scriptsStopped=1"
// in its query, before any fragment).
std::string with_scripts_stopped_mark(std::string_view uri);

// Watches `view`, the reader page, for as long as it lives.
void watch_book_scripts(WebShell& shell, WebKitWebView* view);

}  // namespace bq::app::shell
