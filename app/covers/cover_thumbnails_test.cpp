/*
 * Checks the thumbnail queue on one thread with no real decoding, pool or waiting. The fixture
 * passes the runtime a generator that records keys, a clock read from now_, and a spawner that
 * only stores jobs; a test asks for keys, then runs the stored jobs and compares starts and
 * replies.
 */
#include "app/covers/cover_thumbnails.h"

#include <gtest/gtest.h>

#include <deque>

namespace bq::app::covers {
namespace {

using ::bq::covers::CoverThumbnailPlan;
using ::bq::covers::CoverThumbnailResult;
using Outcome = CoverThumbnailRuntime::Outcome;

// A runtime whose jobs wait until the test runs them, with a clock the test
// moves.
class ThumbnailQueueTest : public ::testing::Test {
 protected:
  ThumbnailQueueTest()
      : runtime_(
            [this](const CoverThumbnailPlan& plan, const std::filesystem::path&) -> Outcome {
              started_.push_back(plan.cache_key);
              if (failing_) return fail("decode failed for " + plan.cache_key);
              return CoverThumbnailResult{plan.cache_key, plan.bucket, "/t/" + plan.cache_key,
                                          "image/jpeg"};
            },
            [this] { return now_; },
            [this](std::function<Outcome()> work, std::function<void(Outcome)> then) {
              pending_.push_back({std::move(work), std::move(then)});
            }) {}

  CoverThumbnailPlan plan(const std::string& key) {
    CoverThumbnailPlan p;
    p.cache_key = key;
    p.bucket = 256;
    return p;
  }
  void ask(const std::string& key, CoverThumbnailPriority priority,
           std::vector<Outcome>* into = nullptr) {
    runtime_.request(plan(key), "/cache", priority, [this, into](Outcome o) {
      (into ? *into : replies_).push_back(std::move(o));
    });
  }
  // Runs the oldest started job to its end.
  void run_one() {
    ASSERT_FALSE(pending_.empty());
    auto job = std::move(pending_.front());
    // Taken off before it runs, because its completion calls dispatch, which may append the next
    // job to pending_.
    pending_.pop_front();
    job.second(job.first());
  }
  void run_all() {
    while (!pending_.empty()) run_one();
  }

  std::chrono::steady_clock::time_point now_{};
  bool failing_ = false;
  std::vector<std::string> started_;
  std::deque<std::pair<std::function<Outcome()>, std::function<void(Outcome)>>> pending_;
  std::vector<Outcome> replies_;
  // Declared last so that the members its callbacks use are built before it and destroyed after
  // it.
  CoverThumbnailRuntime runtime_;
};

// The first request is already dispatched when the second arrives, so this covers joining a
// running job, not just a queued one.
TEST_F(ThumbnailQueueTest, RequestsForOneThumbnailShareOneJob) {
  std::vector<Outcome> first, second;
  ask("k", CoverThumbnailPriority::Visible, &first);
  ask("k", CoverThumbnailPriority::Visible, &second);
  run_all();
  EXPECT_EQ(started_, std::vector<std::string>{"k"});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(*first[0], *second[0]);
}

// The two busy jobs fill both slots, leaving a, b, late and c queued. The second request for late
// adds a waiter and lifts the job to Critical without a new entry, so it runs before a. Six jobs
// give seven replies, as late has two.
TEST_F(ThumbnailQueueTest, TwoRunAtATimeAndTheQueueGoesByPriorityThenAge) {
  ask("busy-1", CoverThumbnailPriority::Visible);
  ask("busy-2", CoverThumbnailPriority::Visible);
  ask("a", CoverThumbnailPriority::Visible);
  ask("b", CoverThumbnailPriority::Visible);
  ask("late", CoverThumbnailPriority::Prefetch);
  ask("c", CoverThumbnailPriority::Visible);
  ask("late", CoverThumbnailPriority::Critical);  // raises the queued job
  EXPECT_EQ(runtime_.running(), 2u);
  EXPECT_EQ(runtime_.queued(), 4u);
  run_all();
  EXPECT_EQ(started_, (std::vector<std::string>{"busy-1", "busy-2", "late", "a", "b", "c"}));
  EXPECT_EQ(replies_.size(), 7u);
  EXPECT_EQ(runtime_.running(), 0u);
}

// The steps land on seconds 0, 29, 30, 329, 330, 3929 and 3930: each hold is tried one second
// before its deadline and again exactly on it, where the request goes through. A refused request
// still gets its one reply but starts nothing and leaves the deadline alone.
TEST_F(ThumbnailQueueTest, ASourceThatKeepsFailingIsHeldBackLongerEachTime) {
  failing_ = true;
  struct Step {
    std::chrono::seconds advance;
    bool attempts;
  };
  // Failure 1 holds for 30 s, failure 2 for 5 min, failure 3 and later an hour.
  const Step steps[] = {{std::chrono::seconds(0), true}, {std::chrono::seconds(29), false},
                        {std::chrono::seconds(1), true}, {std::chrono::seconds(299), false},
                        {std::chrono::seconds(1), true}, {std::chrono::seconds(3599), false},
                        {std::chrono::seconds(1), true}};
  size_t attempts = 0;
  for (const Step& s : steps) {
    now_ += s.advance;
    std::vector<Outcome> got;
    ask("bad", CoverThumbnailPriority::Visible, &got);
    run_all();
    if (s.attempts) ++attempts;
    EXPECT_EQ(started_.size(), attempts);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_FALSE(got[0]);
    const std::string expected = s.attempts ? "decode failed for bad"
                                            : "cover_thumbnail_retry_backoff:decode failed for bad";
    EXPECT_EQ(got[0].error().display(), expected);
  }
  // Another bucket of the same book is another key and is not held back.
  std::vector<Outcome> other;
  ask("bad-512", CoverThumbnailPriority::Visible, &other);
  run_all();
  EXPECT_EQ(started_.back(), "bad-512");
  // A success clears the record.
  failing_ = false;
  // Two hours outlast the one-hour hold left by the fourth failure, so this request runs and
  // succeeds.
  now_ += std::chrono::hours(2);
  ask("bad", CoverThumbnailPriority::Visible);
  run_all();
  ask("bad", CoverThumbnailPriority::Visible);
  run_all();
  EXPECT_TRUE(replies_.back());
}

}  // namespace
}  // namespace bq::app::covers
