/*
 * Exercises the flush against an in-memory state and a real library database, then the resume
 * operation on a local runtime. The fixture passes made-up monotonic times, so no test sleeps, and
 * its recorder either collects intents or fails on demand. The tests check the written seconds,
 * the carried rest and the tick together, since a mistake in one of them shows up as lost or
 * doubled time.
 */
#include "core/db/reading_session_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/row_test_support.h"

namespace bq::db {
namespace {

using namespace std::chrono_literals;
using test_support::LibraryTest;

class ReadingSessionClockTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The slices have a foreign key to books, so b1 must exist before a flush can write.
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'T')");
    state_.session_uuid = "s1";
    state_.book_uuid = "b1";
    state_.device_uuid = "d1";
    state_.max_percentage = 0.25;
    state_.active = true;
    state_.last_tick = t0_;
    recorder_ = [this](Connection&, const LocalChangeIntent& intent) -> Status {
      if (fail_intent_) return fail("intent store unavailable");
      intents_.push_back(intent);
      return {};
    };
  }

  Status flush(MonotonicTime now) {
    return flush_reading_session_time(conn_, state_, now, 1000, "2024-05-01", recorder_);
  }
  int64_t seconds() {
    // SUM over no rows is NULL, hence the COALESCE to 0; -1 marks a failed query and matches no
    // expected total.
    return integer("SELECT COALESCE(SUM(read_seconds), 0) FROM book_reading_session_slices")
        .value_or(-1);
  }

  MonotonicTime t0_ = MonotonicTime(100s);
  ReadingSessionState state_;
  LocalChangeIntentRecorder recorder_;
  std::vector<LocalChangeIntent> intents_;
  bool fail_intent_ = false;
};

TEST_F(ReadingSessionClockTest, WholeSecondsAreWrittenAndFractionsCarried) {
  ASSERT_TRUE(flush(t0_ + 2600ms));
  EXPECT_EQ(seconds(), 2);
  EXPECT_EQ(state_.carried, 600ms);
  EXPECT_EQ(state_.last_tick, t0_ + 2600ms);
  ASSERT_TRUE(flush(t0_ + 3100ms));
  // The second flush measures 500 ms and adds the carried 600 ms: one more second is written and
  // 100 ms remain.
  EXPECT_EQ(seconds(), 3);
  EXPECT_EQ(state_.carried, 100ms);
  ASSERT_EQ(intents_.size(), 2u);
  EXPECT_EQ(intents_[0], (LocalChangeIntent{"reader_progress",
                                            {"account"},
                                            {"reading_session_slice:s1:2024-05-01"},
                                            "reader-progress:b1",
                                            false,
                                            "{}",
                                            1000}));
  EXPECT_EQ(text("SELECT max_percentage || ':' || estimated_chars FROM "
                 "book_reading_session_slices"),
            "0.25:0");

  // Under a second in total: nothing written, nothing announced.
  ASSERT_TRUE(flush(t0_ + 3500ms));
  // 400 ms elapsed plus the carried 100 ms stays under a second.
  EXPECT_EQ(seconds(), 3);
  EXPECT_EQ(state_.carried, 500ms);
  EXPECT_EQ(intents_.size(), 2u);
}

TEST_F(ReadingSessionClockTest, PausedSessionsAndClocksGoingBackCountNothing) {
  state_.active = false;
  ASSERT_TRUE(flush(t0_ + 5s));
  // The five paused seconds are dropped by moving the tick, not by adding to `carried`.
  EXPECT_EQ(state_.last_tick, t0_ + 5s);
  EXPECT_EQ(seconds(), 0);

  state_.active = true;
  state_.carried = 300ms;
  ASSERT_TRUE(flush(t0_ + 1s));  // earlier than the last tick
  EXPECT_EQ(seconds(), 0);
  EXPECT_EQ(state_.carried, 300ms);
  // The tick follows the clock backwards, so the next flush counts from the earlier time.
  EXPECT_EQ(state_.last_tick, t0_ + 1s);
  EXPECT_TRUE(intents_.empty());
}

TEST_F(ReadingSessionClockTest, FailuresLeaveTheStateForTheNextFlush) {
  state_.book_uuid = "missing";  // the slice write fails on its foreign key
  auto st = flush(t0_ + 2500ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(state_.last_tick, t0_);
  EXPECT_EQ(state_.carried, 0ns);

  state_.book_uuid = "b1";
  fail_intent_ = true;
  st = flush(t0_ + 2500ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "intent store unavailable");
  EXPECT_EQ(state_.last_tick, t0_);

  // No intent store configured counts as success.
  ASSERT_TRUE(flush_reading_session_time(conn_, state_, t0_ + 2500ms, 1000, "2024-05-01", {}));
  // Both failures left the tick at t0_, so this flush still measures the full 2.5 s: 2 s written,
  // 500 ms carried.
  EXPECT_EQ(state_.carried, 500ms);
}

TEST(ReadingSessionRuntime, ResumeOnlyTheCurrentSession) {
  ReadingSessionRuntime runtime;
  EXPECT_FALSE(resume_reading_session(runtime, "s1").value());
  {
    // The inner scope releases the guard before resume_reading_session takes the same lock.
    auto guard = runtime.lock();
    ReadingSessionState s;
    s.session_uuid = "s1";
    s.last_tick = MonotonicTime(1s);
    *guard = s;
  }
  // Identifiers are compared exactly, including case, and a mismatch leaves the session paused.
  EXPECT_FALSE(resume_reading_session(runtime, "S1").value());
  EXPECT_FALSE((*runtime.lock())->active);
  EXPECT_TRUE(resume_reading_session(runtime, "s1").value());
  const MonotonicTime resumed_at = (*runtime.lock())->last_tick;
  EXPECT_GT(resumed_at, MonotonicTime(1s));
  EXPECT_TRUE((*runtime.lock())->active);
  EXPECT_TRUE(resume_reading_session(runtime, "s1").value());
  // Resuming a session that is already running must not move its tick.
  EXPECT_EQ((*runtime.lock())->last_tick, resumed_at);

  // An exception that unwinds through a live guard poisons the mutex, and later operations report
  // that as an error.
  try {
    auto guard = runtime.lock();
    throw std::runtime_error("failed inside the lock");
  } catch (const std::runtime_error&) {
  }
  auto poisoned = resume_reading_session(runtime, "s1");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().display(), "reading session runtime lock poisoned");
}

}  // namespace
}  // namespace bq::db
