// Stops a book script that does not yield. Book documents run in the reader
// page's web process, on its one thread: a script that loops (or allocates in a
// loop) holds the whole reader. While the page says its book's scripts may run
// (a document carrying scripts was shown with scripts allowed), the shell asks
// it every second for a one-word answer; when an answer waits while the
// process's main thread spends a few seconds of its own CPU time, it ends the
// page's web process and loads the page again with a mark that makes the book
// show a notice in the place of the section that ran the script. Counting the
// thread's own time, not the clock's, lets a page that lays out a long section
// on a loaded machine take the time it is given. A script that answers in short
// pauses, or keeps workers spinning, is caught by the process's share of a core
// over a few seconds (all its threads), or, on a machine too loaded to give it
// that share, by how long its threads wanted a core (see kScriptWantShare); one
// that keeps what it allocates by the size of the process, checked at each
// probe (web_process_memory.h). Whenever the reader's process ends unasked
// while its book's scripts run, the page is loaded again with the same mark.
// The page is stopped twice at most for one opening of a book: the second time
// it is loaded with a mark that opens the book with its scripts off, saying so.
// The page tells the shell when it opens a book and when its book's scripts may
// run (`kReaderBookScripts`); a book whose documents carry no scripts is not
// watched for them, only for what its content takes (kLayoutStallLimit). The
// surface tells it which sections may be running them, and which it is
// preparing (stopped_scripts_record.h), which it hands back to the book
// opened again after a stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/web_process_id.h"

typedef struct _WebKitWebView WebKitWebView;

namespace bq::app::shell {

class WebShell;

// From the reader page: {"running": bool, "afterStop": bool}. `running`:
// whether the book shown may be running scripts of its own; `afterStop`,
// sent as the page opens a book: whether the page was loaded again by a
// stop (the opening goes on) or opens the book afresh.
inline constexpr const char* kReaderBookScripts = "brindle-quay:reader-book-scripts";

// How much of its main thread's own CPU time the page may spend before it
// answers; without a reading of the thread, how late the answer may be.
inline constexpr std::chrono::milliseconds kScriptStallLimit{4000};
// How late an answer may be however little the thread ran: a page held
// without running (a machine that gives it nothing) is stopped at last.
inline constexpr std::chrono::milliseconds kScriptStallCeiling{30000};
// The share of one core the process may keep: a book that keeps it for
// 10 s is to be stopped by then, on a loaded machine too. So the share is
// judged over a shorter span, read four times a second from the process's
// own CPU time: a spinner is stopped about 6.25 s after it starts, which
// leaves the rest of the 10 s to a main loop that runs late on a loaded
// machine, and to the page loaded again. Whatever keeps the share for 6 s
// without a break is doing the same as what keeps it for 10.
inline constexpr double kScriptBusyShare = 0.8;
inline constexpr std::chrono::milliseconds kScriptBusyWindow{6000};
// On a loaded machine a spinning thread gets only part of a core (a third at
// 40 runnable threads on 15 cores) and never keeps the share above. What it
// does keep is wanting a core: it runs, or waits on a run queue for one,
// nearly all the time. So the process is busy too when, over a span of at
// least kScriptBusyWindow and at most kScriptWantWindow, its threads were on
// a core or waiting for one for kScriptWantShare of the span (summed over
// them: one thread's worth), they used at least kScriptWantCpu of CPU time,
// and the page answered a probe in it and went on spending: it yields, and
// goes straight back to work.
// - 90%: a script that spins with short pauses sleeps for a few of them a
//   second, well under a tenth of its time; a page that animates sleeps
//   between its frames, so it wants a core a small part of the time on a
//   quiet machine, and its wanting grows on a loaded one only as the time
//   its frames wait grows (an animation that takes 30% of a core wants one
//   about 80% of the time at 40 runnable threads on 15 cores).
// - An answer, and work after it: a section laid out on a loaded machine
//   holds the thread without answering, then answers and rests; it is
//   judged by kScriptStallLimit alone. Two sections laid out one after the
//   other, with an answer between, on a machine that gives them a quarter
//   of a core, may be taken for a spinner.
// - 2 s of CPU: a spinner given a third of a core or more is stopped after
//   6 s, one given a quarter after 8.
// - 30 s: a spinner is stopped as long as the machine gives it more than
//   a tenth of a core; the readings of the process are kept for that long.
inline constexpr double kScriptWantShare = 0.9;
inline constexpr std::chrono::milliseconds kScriptWantCpu{2000};
inline constexpr std::chrono::milliseconds kScriptWantWindow{30000};
// How often the page is asked, and how often its process is read.
inline constexpr std::chrono::milliseconds kScriptProbeInterval{1000};
inline constexpr std::chrono::milliseconds kScriptSampleInterval{250};

// While a book is shown and none of its scripts run, the page is watched
// too, for what the book's content alone can do: a document or a picture
// that takes more than the reader can give to lay out or draw (an SVG whose
// <use> elements fan out to a billion shapes) holds the main thread and may
// fill the machine's memory. The page is stopped when a probe waits while
// the main thread spends kLayoutStallLimit of its own time, or when its
// process grows past the size bound (web_process_memory.h). The longest real
// chapters (the largest a reader opens: a standard's whole text in one
// document) hold the thread for about 3 s of its own time as they are laid
// out; 20 s leaves a margin of more than six times for a slower machine or a
// heavier book, and still frees a reader held by a book within half a
// minute of a loaded machine's time. The thread's own time, not the clock's,
// so that a machine too loaded to give the page a core stops nothing.
inline constexpr std::chrono::milliseconds kLayoutStallLimit{20000};
// How late an answer may be however little the thread ran: a layout given a
// fortieth of a core still ends under it.
inline constexpr std::chrono::milliseconds kLayoutStallCeiling{120000};

// How the page is loaded again after a stop: the section that ran the
// script shows a notice, or, at the second stop of one opening, the book
// opens with its scripts off. After a stop for what a book's content took,
// the section being prepared shows a notice, or, at the second stop of one
// opening, the book is not shown.
enum class StopMark { kSectionStopped, kScriptsOff, kSectionTooLarge, kBookTooLarge };

// The mark of a stop for what a book's content took, from the one a
// ScriptWatch kept for it gives.
StopMark too_large_mark(StopMark script_mark);

// The decision, apart from the web view: fed the probes sent, their answers,
// the CPU times of the page's web process and the time.
class ScriptWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::chrono::milliseconds stall = kScriptStallLimit;
    std::chrono::milliseconds ceiling = kScriptStallCeiling;
    double busy_share = kScriptBusyShare;
    std::chrono::milliseconds busy_window = kScriptBusyWindow;
    double want_share = kScriptWantShare;
    std::chrono::milliseconds want_cpu = kScriptWantCpu;
    std::chrono::milliseconds want_window = kScriptWantWindow;
  };
  // What kept the process busy: the share of a core it used over `over`,
  // and, when it was stopped for wanting a core, the share of `over` its
  // threads waited for one besides (summed over them).
  struct Busy {
    double share = 0;
    std::optional<double> waiting;
    std::chrono::milliseconds over{0};
  };
  explicit ScriptWatch(std::chrono::milliseconds stall_limit = kScriptStallLimit)
      : ScriptWatch(Limits{.stall = stall_limit}) {}
  explicit ScriptWatch(Limits limits) : limits_(limits) {}

  // What the page said last: whether its book may run scripts. A probe sent
  // before the book stopped running them is not waited for. After the stop
  // that turned them off, the book is not watched until an opening afresh.
  void set_running(bool running);
  // The page opens a book; `after_stop`: it was loaded again by a stop, so
  // the stops of this opening go on counting.
  void opened(bool after_stop);
  bool running() const { return running_; }
  // Whether a probe is to go out now: the book runs scripts and no probe
  // waits for its answer.
  bool probe_due() const { return running_ && !waiting_; }
  // Notes a probe sent at `now`; the number its answer comes back with.
  std::uint64_t sent(Clock::time_point now);
  // Probe `serial` was answered, or failed (the page was loading or went
  // away). Earlier probes are ignored.
  void answered(std::uint64_t serial);
  // The CPU times of the page's web process read at `now` (before a probe
  // is sent at the same moment), or none when they could not be read.
  void sample(Clock::time_point now, std::optional<CpuTimes> cpu);
  // Whether the page is to be stopped: its book runs scripts and the probe
  // has waited while the main thread spent its limit, or, without readings
  // of the thread since it was sent, for the limit.
  bool stalled(Clock::time_point now) const;
  // Whether the page is to be stopped for keeping its process busy: over
  // the last window the process used more than its share of a core, or it
  // wanted a core nearly all the time for long enough to use as much (see
  // kScriptWantShare). What it kept, for the log.
  std::optional<Busy> busy(Clock::time_point now) const;
  // For the log: how long the probe has waited, and the main thread's time
  // since.
  std::chrono::milliseconds waited(Clock::time_point now) const;
  std::chrono::milliseconds thread_spent() const;
  // The page is stopped: the mark it is loaded again with. The second stop
  // of one opening turns the book's scripts off.
  StopMark stopped();
  // After the page was stopped: nothing is known of the new one.
  void reset();

 private:
  struct Reading {
    Clock::time_point at;
    CpuTimes cpu;
    // The threads' waiting for a core since the first reading that said it,
    // counting none for an interval in which the sum went back (a thread
    // ended); none when this reading does not say.
    std::optional<std::chrono::milliseconds> waited;
    // Whether the page answered a probe since the reading before.
    bool answer_before = false;
  };
  std::optional<Busy> kept_share() const;
  std::optional<Busy> wanted_core() const;
  Limits limits_;
  bool waiting_ = false;
  bool running_ = false;
  bool scripts_off_ = false;
  int stops_ = 0;
  std::uint64_t serial_ = 0;
  // A probe was answered since the last reading.
  bool answer_since_reading_ = false;
  Clock::time_point sent_at_{};
  // The main thread's time when the probe went out, while every reading
  // since could be made.
  std::optional<std::chrono::milliseconds> thread_at_sent_;
  std::deque<Reading> readings_;
};

// `uri` with the mark the reader page reads after a stop, in its query
// before any fragment: "scriptsStopped=1", or "scriptsOff=1" for a book
// whose scripts are to stay off; "layoutStopped=1", or "layoutRefused=1"
// for a book not to be shown.
std::string with_stop_mark(std::string_view uri, StopMark mark);

// Watches `view`, the reader page, for as long as it lives.
void watch_book_scripts(WebShell& shell, WebKitWebView* view);

}  // namespace bq::app::shell
