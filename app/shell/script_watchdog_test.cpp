#include "app/shell/script_watchdog.h"

#include <gtest/gtest.h>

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
  for (const Case& c : cases) EXPECT_EQ(with_scripts_stopped_mark(c.uri), c.marked) << c.uri;
}

}  // namespace
}  // namespace bq::app::shell
