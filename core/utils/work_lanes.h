// Work side by side: up to `lanes` pieces of work run at once on threads of
// their own while the calling thread takes their results as they finish and
// keeps every step that must stay on it (database steps, above all). Book
// transfers use it so that one book's bookkeeping never waits for another
// book's bytes; translation so that several model calls are under way.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/utils/thread_name.h"

namespace bq {

template <class T>
class WorkLanes {
 public:
  // `name` labels the threads (at most 12 bytes keep the lane number).
  WorkLanes(size_t lanes, std::string name)
      : lanes_(std::max<size_t>(1, lanes)), name_(std::move(name)) {}
  WorkLanes(const WorkLanes&) = delete;
  WorkLanes& operator=(const WorkLanes&) = delete;
  // Waits for the work under way and joins every lane; work not started
  // is dropped unrun.
  ~WorkLanes() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      waiting_.clear();
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  size_t lanes() const { return lanes_; }
  // Started and not yet taken back with next_done.
  size_t in_flight() const { return in_flight_; }

  // Queues `work` for the next free lane.
  void start(std::function<T()> work) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(work));
    }
    ++in_flight_;
    if (threads_.size() < lanes_ && threads_.size() < in_flight_) {
      const size_t index = threads_.size();
      threads_.emplace_back([this, index] { serve(index); });
    }
    work_ready_.notify_one();
  }

  // The result of the next work to finish, in the order they finish; waits
  // for one. Only while in_flight() > 0. An exception that ended the work
  // is thrown here, on the calling thread.
  T next_done() {
    std::unique_lock lock(mutex_);
    done_ready_.wait(lock, [&] { return !done_.empty(); });
    Outcome outcome = std::move(done_.front());
    done_.pop_front();
    lock.unlock();
    --in_flight_;
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
  }

 private:
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };

  void serve(size_t index) {
    name_this_thread(name_, index);
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      std::function<T()> work = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      Outcome outcome;
      try {
        outcome.value.emplace(work());
      } catch (...) {
        outcome.error = std::current_exception();
      }
      work = nullptr;
      lock.lock();
      done_.push_back(std::move(outcome));
      done_ready_.notify_one();
    }
  }

  const size_t lanes_;
  const std::string name_;
  size_t in_flight_ = 0;  // the calling thread's count
  std::vector<std::jthread> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable done_ready_;
  std::deque<std::function<T()>> waiting_;
  std::deque<Outcome> done_;
  bool closing_ = false;
};

}  // namespace bq
