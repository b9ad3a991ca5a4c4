// The reader's queued saves held at the database's write lock, as another
// writer or a slow disk holds them: a second connection takes the lock, and
// the reader's connection waits in its busy handler until the gate opens (or
// gives up after 20 s, so that a check that blocks fails the test instead of
// hanging it).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/state/app_state.h"
#include "core/db/connection.h"

namespace bq::app::testing {

class ReaderWriteLockGate {
 public:
  // `database`: the library's file, whose write lock is taken at once.
  ReaderWriteLockGate(AppState& state, const std::filesystem::path& database);
  // Opens the gate if still shut and gives the reader's connection back its
  // busy timeout.
  ~ReaderWriteLockGate();
  ReaderWriteLockGate(const ReaderWriteLockGate&) = delete;
  ReaderWriteLockGate& operator=(const ReaderWriteLockGate&) = delete;

  // Whether the lock was taken.
  bool held() const { return writer_.has_value(); }
  // Returns once a save waits at the lock.
  void wait_until_waiting();
  // Frees the lock and lets the waiting saves go on.
  void open();

 private:
  static int busy(void* data, int);

  AppState& state_;
  std::optional<db::Connection> writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool open_ = false;
};

}  // namespace bq::app::testing
