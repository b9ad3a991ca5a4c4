#include "app/shell/script_watchdog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bq::app::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ScriptWatch::Clock;

TEST(ScriptWatchTest, StopsOnlyABookRunningScriptsWhoseProbeIsLate) {
  const Clock::time_point t0{};
  ScriptWatch watch(4000ms);
  EXPECT_FALSE(watch.probe_due()) << "no probe while the book runs no scripts";
  watch.set_running(true);
  ASSERT_TRUE(watch.probe_due());
  const auto first = watch.sent(t0);
  EXPECT_FALSE(watch.probe_due()) << "one probe at a time";
  EXPECT_FALSE(watch.stalled(t0 + 3999ms));
  watch.answered(first);
  EXPECT_FALSE(watch.stalled(t0 + 10s)) << "an answered probe stalls nothing";
  const auto second = watch.sent(t0 + 10s);
  EXPECT_FALSE(watch.stalled(t0 + 13s));
  EXPECT_TRUE(watch.stalled(t0 + 14s));
  // An answer to an earlier probe does not stand for the late one.
  watch.answered(first);
  EXPECT_TRUE(watch.stalled(t0 + 14s));
  watch.answered(second);
  EXPECT_FALSE(watch.stalled(t0 + 20s));
}

TEST(ScriptWatchTest, ABookThatStopsRunningScriptsOrAStoppedPageIsNotWaitedFor) {
  const Clock::time_point t0{};
  for (bool by_reset : {false, true}) {
    ScriptWatch watch(4000ms);
    watch.set_running(true);
    const auto late = watch.sent(t0);
    if (by_reset)
      watch.reset();
    else
      watch.set_running(false);
    EXPECT_FALSE(watch.stalled(t0 + 1min)) << by_reset;
    EXPECT_FALSE(watch.probe_due()) << by_reset;
    // The next book runs scripts: the old probe's late answer is not taken
    // for the new one's.
    watch.set_running(true);
    ASSERT_TRUE(watch.probe_due()) << by_reset;
    watch.sent(t0 + 2min);
    watch.answered(late);
    EXPECT_TRUE(watch.stalled(t0 + 2min + 4s)) << by_reset;
  }
}

// One second of a page's life, as the shell's tick sees it: the CPU its web
// process's main thread and all its threads spent in that second, how long
// its threads waited for a core in it, and whether the page answered the
// probe waiting (it answers in its pauses).
struct Second {
  double thread = 0;
  double process = 0;
  double waited = 0;
  bool answers = true;
  bool readable = true;
  // Whether the kernel says how long the threads waited.
  bool says_waited = true;
  // Waiting a thread that ended took with it.
  double ended = 0;
};

struct Outcome {
  std::optional<double> stopped_at;  // seconds from the start
  bool busy = false;                 // stopped for its share of a core, not a late answer
  bool wanting = false;              // for wanting a core, where it kept a smaller share

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (!o.stopped_at) return out << "not stopped";
  return out << "stopped at " << *o.stopped_at << " s"
             << (o.wanting ? " for wanting a core"
                 : o.busy  ? " for its share"
                           : " for its answer");
}

std::chrono::milliseconds ms(double seconds) {
  return std::chrono::milliseconds(std::lround(seconds * 1000));
}

// Walks `seconds` of a page whose book may run scripts the way the shell's
// tick does, at each sample interval: reads the process, judges, then, once
// a probe interval, probes. Each second's CPU and waiting are spread evenly
// over it; a page that answers in a second answers a probe waiting in it.
Outcome walk(const std::function<Second(int)>& page, int seconds, bool running = true) {
  const Clock::time_point t0{};
  ScriptWatch watch;
  watch.opened(false);
  watch.set_running(running);
  CpuTimes cpu{};
  double thread = 0, process = 0, waited = 0;
  std::optional<std::uint64_t> waiting;
  const int per_second = static_cast<int>(1000ms / kScriptSampleInterval);
  const int per_probe = static_cast<int>(kScriptProbeInterval / kScriptSampleInterval);
  for (int step = 0; step <= seconds * per_second; ++step) {
    const auto now = t0 + step * kScriptSampleInterval;
    const Second s = page(step / per_second);
    if (step > 0) {
      const Second spent = page((step - 1) / per_second);
      thread += spent.thread / per_second;
      process += (spent.process + spent.thread) / per_second;
      waited += (spent.waited - spent.ended) / per_second;
    }
    cpu.thread = ms(thread);
    cpu.process = ms(process);
    cpu.waited = s.says_waited ? std::optional(ms(waited)) : std::nullopt;
    if (waiting && s.answers) {
      watch.answered(*waiting);
      waiting.reset();
    }
    const double at = std::chrono::duration<double>(now - t0).count();
    if (watch.running()) watch.sample(now, s.readable ? std::optional(cpu) : std::nullopt);
    if (watch.stalled(now)) return {at, false};
    if (const auto busy = watch.busy(now)) return {at, true, busy->waiting.has_value()};
    if (step % per_probe == 0 && watch.probe_due()) waiting = watch.sent(now);
  }
  return {};
}

TEST(ScriptWatchTest, ALoopIsStoppedWhetherItYieldsOrNotAndABusyPageOnlyWhenItsScriptsKeepIt) {
  struct Case {
    std::string name;
    std::function<Second(int)> page;
    bool running;
    Outcome expected;
  };
  // What the page does starts 2 s in; it is stopped, where it is, that many
  // seconds from the start.
  const std::vector<Case> cases = {
      {"an endless loop",
       [](int t) { return t < 2 ? Second{} : Second{.thread = 1, .answers = false}; },
       true,
       {6, false}},
      {"an endless loop on a machine that gives it half a core",
       [](int t) { return t < 2 ? Second{} : Second{.thread = 0.5, .answers = false}; },
       true,
       {10, false}},
      {"an endless loop while its process cannot be read",
       [](int t) {
         return t < 2 ? Second{} : Second{.thread = 1, .answers = false, .readable = false};
       },
       true,
       {6, false}},
      // Busy 3.5 s with 20 ms breaks: it answers in one second of every
      // three or four. A book that keeps its share for 10 s is stopped well
      // within them, quiet or loaded.
      {"a loop busy 3.5 s at a time",
       [](int t) { return t < 2 ? Second{} : Second{.thread = 0.99, .answers = (2 * t) % 7 < 2}; },
       true,
       {7, true}},
      {"a loop busy 3.5 s at a time on a machine that gives it 85% of a core",
       [](int t) { return t < 2 ? Second{} : Second{.thread = 0.85, .answers = (2 * t) % 7 < 2}; },
       true,
       {7.75, true}},
      {"a loop that pauses 20 ms every 3 s",
       [](int t) { return t < 2 ? Second{} : Second{.thread = 0.98, .answers = t % 3 == 0}; },
       true,
       {7, true}},
      {"a loop that pauses 20 ms every 3 s on a loaded machine",
       [](int t) { return t < 2 ? Second{} : Second{.thread = 0.85, .answers = t % 3 == 0}; },
       true,
       {7.75, true}},
      {"16 spinning workers beside a page that answers",
       [](int t) { return t < 2 ? Second{} : Second{.process = 16}; },
       true,
       {6, true}},
      {"one spinning worker held to half a core",
       [](int t) { return t < 2 ? Second{} : Second{.process = 0.5}; },
       true,
       {}},
      // A long section laid out on a loaded machine, in a book with scripts:
      // 3.6 s of the thread's time over 12 s, no answer meanwhile.
      {"a heavy layout on a loaded machine",
       [](int t) { return t >= 2 && t < 14 ? Second{.thread = 0.3, .answers = false} : Second{}; },
       true,
       {}},
      {"a page that idles on a timer", [](int) { return Second{.thread = 0.05}; }, true, {}},
      // Held without running at all (a machine that gives it nothing): the
      // clock stops it at last.
      {"a page held without running",
       [](int t) { return t < 2 ? Second{} : Second{.answers = false}; },
       true,
       {32, false}},
      // A book whose documents carry no scripts is not watched, whatever
      // its page does.
      {"a heavy layout of a book without scripts",
       [](int t) { return t < 2 ? Second{} : Second{.thread = 1, .process = 3, .answers = false}; },
       false,
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.page, 60, c.running), c.expected) << c.name;
  }
}

TEST(ScriptWatchTest,
     OnALoadedMachineASpinnerIsStoppedForWantingACoreAndALayoutOrAnAnimationIsNot) {
  struct Case {
    std::string name;
    std::function<Second(int)> page;
    Outcome expected;
  };
  // A spinner given a third of a core, waiting on a run queue the rest of
  // the time (40 runnable threads on 15 cores).
  const auto spins_at_load = [](Second s) {
    s.thread = 0.35;
    s.waited = 0.65;
    return s;
  };
  // Its first 2 s of CPU take it about 5.7 s from its start, the span judged
  // at least 6 s: it is stopped within 10 s of its start, however loaded.
  const std::vector<Case> cases = {
      {"a loop that pauses 20 ms every 3 s, given a third of a core",
       [&](int t) { return t < 2 ? Second{} : spins_at_load({.answers = t % 3 == 0}); },
       {7.75, true, true}},
      {"a loop busy 3.5 s at a time, given a quarter of a core",
       [](int t) {
         return t < 2 ? Second{}
                      : Second{.thread = 0.25, .waited = 0.75, .answers = (2 * t) % 7 < 2};
       },
       {10, true, true}},
      {"16 spinning workers given a third of a core among them",
       [](int t) { return t < 2 ? Second{} : Second{.process = 0.35, .waited = 15.65}; },
       {7.75, true, true}},
      {"a page that reads for 20 s before its script spins, given a third of a core",
       [&](int t) { return t < 21 ? Second{.thread = 0.01} : spins_at_load({}); },
       {26.75, true, true}},
      // The sum of the threads' waiting goes back by what the worker took.
      {"a spinner given a third of a core, whose worker that waited 5 s ends",
       [&](int t) { return t < 2 ? Second{} : spins_at_load({.ended = t == 10 ? 5.0 : 0}); },
       {7.75, true, true}},
      {"a spinner given a third of a core, while its process cannot be read",
       [&](int t) { return t < 2 ? Second{} : spins_at_load({.readable = false}); },
       {}},
      {"a spinner given a third of a core, where the kernel does not say how long it waited",
       [&](int t) { return t < 2 ? Second{} : spins_at_load({.says_waited = false}); },
       {}},
      // 3 s of the thread's time over 10 s, waiting the rest, no answer
      // meanwhile.
      {"a long section laid out at load",
       [](int t) {
         return t >= 2 && t < 12 ? Second{.thread = 0.3, .waited = 0.7, .answers = false}
                                 : Second{};
       },
       {}},
      {"an animation that takes 30% of a core",
       [](int) { return Second{.thread = 0.3, .waited = 0.02}; },
       {}},
      {"an animation that takes 30% of a core, its frames waiting at load",
       [](int) { return Second{.thread = 0.3, .waited = 0.5}; },
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.page, 60), c.expected) << c.name;
}

TEST(ScriptWatchTest, TheSecondStopOfAnOpeningTurnsTheBooksScriptsOffAndNoThirdFollows) {
  struct Case {
    std::string name;
    // Each opening: whether the page was loaded again by a stop.
    std::vector<bool> after_stop;
    // The mark each opening's stop loads the page with; none: not stopped.
    std::vector<std::optional<StopMark>> marks;
  };
  using enum StopMark;
  const std::vector<Case> cases = {
      {"stopped, stopped again, then scripts off",
       {false, true, true},
       {kSectionStopped, kScriptsOff, std::nullopt}},
      {"two books each stopped once", {false, false}, {kSectionStopped, kSectionStopped}},
      {"scripts off, then the book opened afresh",
       {false, true, true, false, true},
       {kSectionStopped, kScriptsOff, std::nullopt, kSectionStopped, kScriptsOff}},
  };
  for (const Case& c : cases) {
    ScriptWatch watch;
    Clock::time_point now{};
    for (size_t i = 0; i < c.after_stop.size(); ++i) {
      watch.opened(c.after_stop[i]);
      watch.set_running(false);
      // The page says a document with scripts is shown, then it loops.
      watch.set_running(true);
      std::optional<StopMark> mark;
      for (int t = 0; t < 60 && !mark; ++t, now += 1s) {
        if (watch.probe_due()) watch.sent(now);
        if (watch.stalled(now)) mark = watch.stopped();
      }
      EXPECT_EQ(mark, c.marks[i]) << c.name << ", opening " << i;
    }
  }
}

TEST(ScriptWatchTest, TheStopMarkGoesIntoTheQueryBeforeTheFragment) {
  struct Case {
    std::string uri, marked;
  };
  const std::vector<Case> cases = {
      {"bq-app://localhost/reader.html", "bq-app://localhost/reader.html?scriptsStopped=1"},
      {"bq-app://localhost/reader.html?singleWindow=1&allowJavaScript=1",
       "bq-app://localhost/reader.html?singleWindow=1&allowJavaScript=1&scriptsStopped=1"},
      {"bq-app://localhost/reader.html?a=1#top",
       "bq-app://localhost/reader.html?a=1&scriptsStopped=1#top"},
      {"bq-app://localhost/reader.html?#x?y",
       "bq-app://localhost/reader.html?scriptsStopped=1#x?y"},
      {"", "?scriptsStopped=1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(with_stop_mark(c.uri, StopMark::kSectionStopped), c.marked) << c.uri;
  EXPECT_EQ(with_stop_mark("bq-app://localhost/reader.html?a=1#top", StopMark::kScriptsOff),
            "bq-app://localhost/reader.html?a=1&scriptsOff=1#top");
  EXPECT_EQ(with_stop_mark("bq-app://localhost/reader.html?a=1#top", StopMark::kSectionTooLarge),
            "bq-app://localhost/reader.html?a=1&layoutStopped=1#top");
  EXPECT_EQ(with_stop_mark("bq-app://localhost/reader.html", StopMark::kBookTooLarge),
            "bq-app://localhost/reader.html?layoutRefused=1");
}

TEST(ScriptWatchTest, ABookShownIsStoppedOnlyForHoldingItsThreadFarLongerThanALayout) {
  // The watch of a book shown while none of its scripts run, probed once a
  // second while its main thread runs. Each case: the share of a core the
  // main thread gets while it holds without answering, how long it holds
  // (0: for ever), and when it is stopped (none: it answers first).
  struct Case {
    std::string name;
    double share;
    std::chrono::seconds holds;
    std::optional<std::chrono::seconds> stopped_at;
  };
  const std::vector<Case> cases = {
      {"the longest real chapter, laid out on a quiet machine", 1.0, 3s, std::nullopt},
      {"that chapter, given a tenth of a core", 0.1, 30s, std::nullopt},
      {"a layout six times longer still", 1.0, 19s, std::nullopt},
      {"a picture that holds the thread for ever", 1.0, 0s, 20s},
      {"that picture on a machine that gives it half a core", 0.5, 0s, 40s},
      {"a page held without running at all", 0.0, 0s, 120s},
  };
  for (const Case& c : cases) {
    ScriptWatch watch(ScriptWatch::Limits{.stall = kLayoutStallLimit, .ceiling = kLayoutStallCeiling});
    watch.opened(false);
    watch.set_running(true);
    const Clock::time_point t0{};
    std::optional<std::uint64_t> probe;
    std::optional<std::chrono::seconds> stopped_at;
    for (std::chrono::seconds t{0}; t <= 200s && !stopped_at; t += 1s) {
      const auto now = t0 + t;
      const auto thread = std::chrono::milliseconds(static_cast<long>(c.share * 1000 * t.count()));
      watch.sample(now, CpuTimes{.thread = thread, .process = thread, .waited = std::nullopt});
      if (watch.stalled(now)) stopped_at = t;
      // The probe sent as the hold begins is answered once it ends.
      if (!probe && watch.probe_due()) probe = watch.sent(now);
      if (probe && c.holds.count() > 0 && t >= c.holds) {
        watch.answered(*probe);
        break;
      }
    }
    EXPECT_EQ(stopped_at, c.stopped_at) << c.name;
  }
  // The second stop of one opening does not show the book again.
  ScriptWatch watch(ScriptWatch::Limits{.stall = kLayoutStallLimit, .ceiling = kLayoutStallCeiling});
  watch.opened(false);
  watch.set_running(true);
  EXPECT_EQ(too_large_mark(watch.stopped()), StopMark::kSectionTooLarge);
  watch.opened(true);
  watch.set_running(true);
  EXPECT_EQ(too_large_mark(watch.stopped()), StopMark::kBookTooLarge);
}

}  // namespace
}  // namespace bq::app::shell
