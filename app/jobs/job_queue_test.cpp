/*
 * Checks the queue's coalescing, failure and threading rules against a real worker with its
 * threads. A test builds a Fixture, usually installs bodies that count or record their runs,
 * starts the worker and polls flags or events until they settle. A Gate holds a run open while
 * more requests arrive. To show that no extra run happens, several tests then send a marker job
 * down the same ordered path, so that anything sent earlier has shown itself first. The worker is
 * declared after everything its bodies capture, so its threads are joined before those locals go.
 */
#include "app/jobs/job_queue.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

namespace bq::app::jobs {
namespace {

using namespace std::chrono_literals;

// Keeps events instead of delivering them. The worker's blocking threads emit while the test
// thread counts, hence the mutex.
class RecordingHandle : public AppHandle {
 public:
  const std::filesystem::path& app_data_dir() const override { return dir_; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  // Drops the target, so event_count() counts targeted and general events alike.
  void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
    emit(event, payload);
  }
  void run_on_main(std::function<void()> task) override { task(); }
  size_t event_count(const std::string& name) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : events_) n += e.first == name;
    return n;
  }

 private:
  std::filesystem::path dir_ = "/tmp";
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// A body that blocks until released, so requests can arrive mid-run.
class Gate {
 public:
  // Gives up silently after ten seconds, so a run that never starts shows up in the test's later
  // checks and not as a hang here.
  void wait_entered(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return entered_ >= count; });
  }
  // Announces the arrival before blocking, which lets the test know that the run is under way and
  // its flags say running.
  void enter() {
    std::unique_lock lock(mutex_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // The gate stays open from here on, so later calls of enter() pass straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

// Polls for about five seconds (500 rounds of 10 ms), then checks one last time. The condition may
// be evaluated many times, so it must not change anything.
template <class F>
bool eventually(F&& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

struct Fixture {
  RecordingHandle app;
  std::shared_ptr<JobQueue> queue = std::make_shared<JobQueue>();
  // on_tick() looks the queue up in the handle and aborts the process when it is not there, so it
  // is registered before any worker starts.
  Fixture() { app.manage(queue); }
};

// One blocking thread: the loop and the blocking pool then both run their work
// in the order it came, so a marker job sent through the queue reaches its body
// only after every job sent before it has reached its own.
JobWorkerOptions in_order() {
  JobWorkerOptions options;
  // The ticker would request a refresh of its own at the start and upset the run counts.
  options.run_profile_refresh_ticker = false;
  options.blocking_threads = 1;
  return options;
}

// A translation run used as a marker: wait_passed() returns once its body ran.
class Marker {
 public:
  // The body captures `this`, so the marker must outlive the worker.
  std::function<Status(AppHandle&)> body() {
    return [this](AppHandle&) -> Status {
      ++ran_;
      return {};
    };
  }
  // Works once per marker, since the count must be exactly 1. It is also no use while a
  // translation run is queued or active, as the request would then coalesce.
  bool wait_passed(JobQueue& queue) {
    if (!queue.request_reader_translation_run()) return false;
    return eventually([&] { return ran_.load() == 1; });
  }

 private:
  std::atomic<int> ran_{0};
};

// The first run is plain and held at the gate. The five forced requests all raise the one
// follow_up flag and the three plain ones are absorbed, so the recorded forces are false, then
// true.
TEST(JobQueue, ForcedRequestsDuringARefreshYieldOneForcedFollowUp) {
  Fixture f;
  Gate gate;
  std::mutex forces_mutex;
  std::vector<bool> forces;
  JobBodies bodies;
  bodies.refresh_user_profile = [&](AppHandle&, bool force) -> Result<bool> {
    {
      std::lock_guard lock(forces_mutex);
      forces.push_back(force);
    }
    if (forces.size() == 1) gate.enter();
    return false;
  };
  Marker marker;
  bodies.run_reader_translation = marker.body();
  auto worker = spawn_job_queue_worker(f.app, f.queue, bodies, in_order());

  ASSERT_TRUE(f.queue->request_user_profile_refresh(false));
  gate.wait_entered(1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.queue->request_user_profile_refresh(true));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.queue->request_user_profile_refresh(false));
  gate.open();
  // The flags never look idle between the two runs, because the ending run is marked queued in the
  // same step that clears running.
  ASSERT_TRUE(eventually([&] {
    auto flags = f.queue->profile_flags();
    std::lock_guard lock(forces_mutex);
    return forces.size() == 2 && !flags.queued && !flags.running;
  }));
  // A third refresh would have been sent before the marker and recorded its force by now.
  ASSERT_TRUE(marker.wait_passed(*f.queue));
  std::lock_guard lock(forces_mutex);
  EXPECT_EQ(forces, (std::vector<bool>{false, true}));
}

// Four plain requests during a run leave no follow-up, so there is one run, and its result of true
// gives one event.
TEST(JobQueue, PlainRequestsDuringARefreshAreAbsorbed) {
  Fixture f;
  Gate gate;
  std::atomic<int> runs{0};
  JobBodies bodies;
  bodies.refresh_user_profile = [&](AppHandle&, bool) -> Result<bool> {
    if (++runs == 1) gate.enter();
    return true;  // applied: sends one cloud-sync intent
  };
  Marker marker;
  bodies.run_reader_translation = marker.body();
  auto worker = spawn_job_queue_worker(f.app, f.queue, bodies, in_order());
  ASSERT_TRUE(f.queue->request_user_profile_refresh(false));
  gate.wait_entered(1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.queue->request_user_profile_refresh(false));
  gate.open();
  ASSERT_TRUE(eventually([&] {
    auto flags = f.queue->profile_flags();
    return f.app.event_count(kCloudSyncDirectiveChanged) == 1 && !flags.running && !flags.queued;
  }));
  // A second refresh would have been sent before the marker, so it would already be counted below.
  ASSERT_TRUE(marker.wait_passed(*f.queue));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(f.app.event_count(kCloudSyncDirectiveChanged), 1u);
  EXPECT_FALSE(f.queue->profile_flags().queued);
}

// The six requests during the first run share one follow-up, which makes two runs in all. The
// marker cannot be a translation run here, as that is the kind being counted.
TEST(JobQueue, TranslationRequestsDuringARunYieldExactlyOneMore) {
  Fixture f;
  Gate gate;
  std::atomic<int> runs{0};
  JobBodies bodies;
  bodies.run_reader_translation = [&](AppHandle&) -> Status {
    if (++runs == 1) gate.enter();
    return {};
  };
  auto worker = spawn_job_queue_worker(f.app, f.queue, bodies, in_order());
  ASSERT_TRUE(f.queue->request_reader_translation_run());
  gate.wait_entered(1);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.queue->request_reader_translation_run());
  // The request sets the flag before it returns, and the gate still holds the run, so no polling
  // is needed.
  EXPECT_TRUE(f.queue->translation_flags().follow_up);
  gate.open();
  ASSERT_TRUE(eventually([&] {
    return runs.load() == 2 && !f.queue->translation_flags().running &&
           !f.queue->translation_flags().queued;
  }));
  // A cloud-sync intent as the marker: its event comes after any third run began.
  ASSERT_TRUE(f.queue->enqueue_cloud_sync_intent());
  ASSERT_TRUE(eventually([&] { return f.app.event_count(kCloudSyncDirectiveChanged) == 1; }));
  EXPECT_EQ(runs.load(), 2);
}

// Intents do not coalesce: three requests give three events. The order does not matter, so the
// default two blocking threads are kept.
TEST(JobQueue, EveryCloudSyncIntentEmitsOnce) {
  Fixture f;
  JobWorkerOptions options;
  options.run_profile_refresh_ticker = false;
  auto worker = spawn_job_queue_worker(f.app, f.queue, {}, options);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.queue->enqueue_cloud_sync_intent());
  ASSERT_TRUE(eventually([&] { return f.app.event_count(kCloudSyncDirectiveChanged) == 3; }));
}

// No request is made here; the first tick alone causes the run. The next one is 900 seconds away,
// far beyond the polling time, so the count stays at 1.
TEST(JobQueue, TickerRequestsARefreshAtOnce) {
  Fixture f;
  std::atomic<int> runs{0};
  JobBodies bodies;
  bodies.refresh_user_profile = [&](AppHandle&, bool force) -> Result<bool> {
    EXPECT_FALSE(force);
    ++runs;
    return false;
  };
  auto worker = spawn_job_queue_worker(f.app, f.queue, bodies);
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
}

// Even a forced refresh announces nothing when it fails, and the failure still ends the run, so
// running goes back to false.
TEST(JobQueue, AFailedRefreshSendsNoIntent) {
  Fixture f;
  std::atomic<int> runs{0};
  JobBodies bodies;
  bodies.refresh_user_profile = [&](AppHandle&, bool) -> Result<bool> {
    ++runs;
    return fail("model unavailable");
  };
  Marker marker;
  bodies.run_reader_translation = marker.body();
  auto worker = spawn_job_queue_worker(f.app, f.queue, bodies, in_order());
  ASSERT_TRUE(f.queue->request_user_profile_refresh(true));
  ASSERT_TRUE(eventually([&] { return runs.load() == 1 && !f.queue->profile_flags().running; }));
  // An intent sent by the run reached the loop before the run ended, so its
  // event would be out before the marker's body runs.
  ASSERT_TRUE(marker.wait_passed(*f.queue));
  EXPECT_EQ(f.app.event_count(kCloudSyncDirectiveChanged), 0u);
}

// The ticker is off, so no refresh is queued or running when the worker stops, and the flags
// checked at the end come from the requests alone.
TEST(JobQueue, RequestsFailWithChannelClosedOnceTheWorkerIsGone) {
  Fixture f;
  auto worker = spawn_job_queue_worker(f.app, f.queue, {}, {.run_profile_refresh_ticker = false});
  worker->stop();
  // The plus signs turn the lambdas into plain function pointers of one type, which the braced
  // list needs.
  for (auto request : {+[](JobQueue& q) { return q.request_user_profile_refresh(false); },
                       +[](JobQueue& q) { return q.request_reader_translation_run(); },
                       +[](JobQueue& q) { return q.enqueue_cloud_sync_intent(); }}) {
    auto st = request(*f.queue);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "channel closed");
  }
  // A refused send must take back the queued flag it had set.
  EXPECT_FALSE(f.queue->profile_flags().queued);
  EXPECT_FALSE(f.queue->translation_flags().queued);
}

// Reads the names of this process's threads from Linux's /proc. Threads that share a name count
// once, and one that exits during the scan may leave an empty string in the set.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// The default options leave the ticker on, and its first tick supplies the refresh that records
// the thread's name.
TEST(JobQueue, RunsOnItsOwnNamedThreads) {
  Fixture f;
  std::string body_thread;
  JobBodies bodies;
  bodies.refresh_user_profile = [&](AppHandle&, bool) -> Result<bool> {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    body_thread = name;
    return false;
  };
  auto worker = spawn_job_queue_worker(f.app, f.queue, bodies);
  // Polled because the thread names itself only after it has started.
  EXPECT_TRUE(eventually([] { return thread_names().count("bq-job-worker") == 1; }));
  ASSERT_TRUE(
      eventually([&] { return !f.queue->profile_flags().running && !body_thread.empty(); }));
  // Linux keeps at most 15 characters of a thread name, and this one has exactly 15, so it comes
  // back whole.
  EXPECT_EQ(body_thread, "bq-job-blocking");
  worker->stop();
  // stop() has joined the thread, so its name must be gone.
  EXPECT_FALSE(thread_names().count("bq-job-worker"));
}

}  // namespace
}  // namespace bq::app::jobs
