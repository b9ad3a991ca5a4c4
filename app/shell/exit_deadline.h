// The bound on the program's exit: once it is asked to end (a signal, the
// last window closed), the shutdown that follows gets a fixed time; work
// that does not reach a safe point by then is cut off and the process ends
// anyway. What such work had not committed stays as it was stored: a job it
// ran is found unfinished and queued again by the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace bq::app::shell {

class ExitDeadline {
 public:
  // `overrun` runs on the watch thread when the bound passes; by default it
  // ends the process at once with status 0.
  explicit ExitDeadline(std::chrono::milliseconds bound, std::function<void()> overrun = {});
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

  // Starts the count; later calls keep the first start, so the bound runs
  // from the first request to end.
  void arm();
  // The shutdown is over in time: the watch ends and its thread is joined.
  void disarm();
  bool armed() const;

 private:
  void watch(std::chrono::steady_clock::time_point until);

  const std::chrono::milliseconds bound_;
  std::function<void()> overrun_;
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool armed_ = false;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace bq::app::shell
