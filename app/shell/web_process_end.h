// What becomes of a page whose web process ended without the shell asking:
// a process may crash, be killed from outside, or be ended for the memory a
// book script keeps (web_process_memory.h). Left alone, the view shows
// nothing until something loads it again; the shell loads the page again
// instead, unless it keeps ending at once.
#pragma once

#include <chrono>
#include <deque>

namespace bq::app::shell {

// Counts a view's unasked ends: a page whose process ends again and again
// (a crash on loading) is loaded again a few times in a while, then left.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRestarts = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Counts an end at `now`; whether the page may be loaded again.
  bool take(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace bq::app::shell
