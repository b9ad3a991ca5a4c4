/*
 * Makes a test's saves wait at SQLite's write lock until the test lets them go. The constructor
 * puts `busy` on the reader's connection and then holds a write transaction open on a second one;
 * a blocked save flags itself and sleeps in `busy` until `open` commits and wakes it.
 */
#include "app/commands/write_lock_gate_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <utility>

namespace bq::app::testing {

ReaderWriteLockGate::ReaderWriteLockGate(AppState& state, const std::filesystem::path& database)
    : state_(state) {
  {
    auto guard = lock_connection(state_.reader_writes_db);
    if (!guard) {
      ADD_FAILURE() << guard.error().chain();
      return;
    }
    // Installed before the lock is taken, so no save meets that lock without it.
    sqlite3_busy_handler((*guard)->raw(), &ReaderWriteLockGate::busy, this);
  }
  auto writer = db::Connection::open(database);
  if (!writer) {
    ADD_FAILURE() << writer.error().chain();
    return;
  }
  if (auto begun = writer->exec("BEGIN IMMEDIATE"); !begun) {
    ADD_FAILURE() << begun.error().chain();
    return;
  }
  writer_ = std::move(*writer);
}

ReaderWriteLockGate::~ReaderWriteLockGate() {
  open();
  auto guard = lock_connection(state_.reader_writes_db);
  EXPECT_TRUE(guard);
  if (guard) EXPECT_TRUE((*guard)->set_busy_timeout_ms(5000));
}

void ReaderWriteLockGate::wait_until_waiting() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_; });
}

void ReaderWriteLockGate::open() {
  if (writer_) {
    // Committed before `open_` is set, so a woken save finds this lock gone when it retries.
    EXPECT_TRUE(writer_->exec("COMMIT"));
    writer_.reset();
  }
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

int ReaderWriteLockGate::busy(void* data, int) {
  auto* gate = static_cast<ReaderWriteLockGate*>(data);
  std::unique_lock lock(gate->mutex_);
  gate->waiting_ = true;
  gate->changed_.notify_all();
  gate->changed_.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open_; });
  // 1 makes SQLite try again; 0 ends the wait with SQLITE_BUSY.
  return gate->open_ ? 1 : 0;
}

}  // namespace bq::app::testing
