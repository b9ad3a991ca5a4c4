/*
 * Carries background jobs from the requesting threads to one event loop thread, which decides what
 * runs and hands the bodies to a pool of blocking threads. A refresh or translation request sets
 * its kind's flags under a mutex, then sends a message through the channel. The loop marks the
 * kind running and posts the body to that kind's strand, and the body posts back to the loop to
 * end the run. Ending a run sends one more message if a follow-up was asked for meanwhile. Jobs
 * may be sent before the worker starts, but once stop() has closed the channel, sends fail.
 */
#include "app/jobs/job_queue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "core/utils/log.h"
#include "core/utils/thread_name.h"

namespace bq::app::jobs {

namespace asio = boost::asio;

// Unbounded: messages wait here until the worker attaches, then go straight
// to the worker's loop.
class JobChannel {
 public:
  // The sink is called with mutex_ held, so it must not use this channel itself. The worker's sink
  // only posts to its loop, and a post never runs the job inline.
  bool send(BackgroundJob job) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (sink_) {
      sink_(job);
    } else {
      waiting_.push_back(job);
    }
    return true;
  }
  // Hands over the waiting jobs under the lock that send() takes, so a job sent during the
  // handover lands behind the older ones.
  void attach(std::function<void(BackgroundJob)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    for (const BackgroundJob& job : waiting_) sink_(job);
    waiting_.clear();
  }
  // Jobs still waiting are dropped, although their send() already returned true.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    sink_ = nullptr;
    waiting_.clear();
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::function<void(BackgroundJob)> sink_;
  std::deque<BackgroundJob> waiting_;
};

// The state sits behind shared pointers, so a copied JobQueue works on the same channel and flags.
JobQueue::JobQueue()
    : channel_(std::make_shared<JobChannel>()),
      profile_(std::make_shared<SharedFlags>()),
      translation_(std::make_shared<SharedFlags>()) {}

Status JobQueue::send(BackgroundJob job) {
  if (!channel_->send(job)) return fail(kChannelClosed);
  return {};
}

// A forced request raises follow_up in whatever state the kind is. If a plain refresh is still
// queued, its run picks the flag up and becomes forced; if one is running,
// finish_profile_refresh() sends another. A plain request is absorbed in both cases.
Status JobQueue::request_user_profile_refresh(bool force) {
  {
    std::lock_guard lock(profile_->mutex);
    if (force) profile_->flags.follow_up = true;
    if (profile_->flags.queued || profile_->flags.running) return {};
    profile_->flags.queued = true;
  }
  // queued was set before sending, so concurrent requests send one message between them. A refused
  // send must take it back, or later requests would return success at the check above without
  // sending anything.
  if (auto st = send({JobKind::kRefreshUserProfile, force}); !st) {
    std::lock_guard lock(profile_->mutex);
    profile_->flags.queued = false;
    return st;
  }
  return {};
}

// Unlike a plain profile refresh, a request during a run asks for one more run. Six requests
// during one run raise the same flag and give one further run; a request that finds a run merely
// queued adds nothing.
Status JobQueue::request_reader_translation_run() {
  {
    std::lock_guard lock(translation_->mutex);
    if (translation_->flags.running) {
      translation_->flags.follow_up = true;
      return {};
    }
    if (translation_->flags.queued) return {};
    translation_->flags.queued = true;
  }
  if (auto st = send({JobKind::kRunReaderTranslation}); !st) {
    std::lock_guard lock(translation_->mutex);
    translation_->flags.queued = false;
    return st;
  }
  return {};
}

Status JobQueue::enqueue_cloud_sync_intent() { return send({JobKind::kRecordCloudSyncIntent}); }

JobRunFlags JobQueue::profile_flags() const {
  std::lock_guard lock(profile_->mutex);
  return profile_->flags;
}

JobRunFlags JobQueue::translation_flags() const {
  std::lock_guard lock(translation_->mutex);
  return translation_->flags;
}

// The handlers hold a plain `this`, so the threads must be joined before an Impl is destroyed; the
// JobWorker destructor sees to that through stop().
struct JobWorker::Impl {
  AppHandle& app;
  std::shared_ptr<JobQueue> queue;
  JobBodies bodies;
  JobWorkerOptions options;

  // The hint of 1 tells Asio that a single thread runs this loop; other threads may still post to
  // it.
  asio::io_context loop{1};
  asio::io_context blocking;
  // Without the two guards, run() would return as soon as no handler was pending, and the threads
  // would end while idle.
  asio::executor_work_guard<asio::io_context::executor_type> loop_work =
      asio::make_work_guard(loop);
  asio::executor_work_guard<asio::io_context::executor_type> blocking_work =
      asio::make_work_guard(blocking);
  // One strand per coalesced kind: at most one body of the kind runs at a time.
  asio::strand<asio::io_context::executor_type> profile_strand = asio::make_strand(blocking);
  asio::strand<asio::io_context::executor_type> translation_strand = asio::make_strand(blocking);
  asio::steady_timer ticker{loop};
  std::thread worker;
  std::vector<std::thread> blocking_threads;
  bool stopping = false;  // loop thread only

  Impl(AppHandle& a, std::shared_ptr<JobQueue> q, JobBodies b, JobWorkerOptions o)
      : app(a), queue(std::move(q)), bodies(std::move(b)), options(o) {}

  void start() {
    // Zero or a negative count still gives one thread, as the bodies would otherwise never run.
    for (int i = 0; i < std::max(1, options.blocking_threads); ++i) {
      blocking_threads.emplace_back([this] {
        name_this_thread("bq-job-blocking");
        blocking.run();
      });
    }
    worker = std::thread([this] {
      name_this_thread("bq-job-worker");
      if (options.run_profile_refresh_ticker) {
        // An expiry of now fires the first tick at once. If it comes before the attach below, its
        // job waits in the channel.
        ticker.expires_after(std::chrono::seconds(0));
        ticker.async_wait([this](const boost::system::error_code& ec) { on_tick(ec); });
      }
      loop.run();
    });
    queue->channel_->attach(
        [this](BackgroundJob job) { asio::post(loop, [this, job] { dispatch(job); }); });
  }

  // The channel closes first, so no new job gets in while the loops drain. Without their guards,
  // both run() calls return once their pending handlers are done. A second call finds nothing left
  // to join. Must not be called from one of the worker's own threads, which cannot join itself.
  void stop() {
    queue->channel_->close();
    // A pending tick counts as work and would hold up the join for as long as a whole period. The
    // timer is cancelled on the loop thread because it may not be used from two threads at once.
    asio::post(loop, [this] {
      stopping = true;
      ticker.cancel();
    });
    loop_work.reset();
    blocking_work.reset();
    if (worker.joinable()) worker.join();
    for (std::thread& t : blocking_threads) {
      if (t.joinable()) t.join();
    }
    blocking_threads.clear();
  }

  void on_tick(const boost::system::error_code& ec) {
    // A tick that had already expired when the timer was cancelled arrives without an error, so
    // `stopping` is needed as well.
    if (ec || stopping) return;
    auto registered = app.try_state<JobQueue>();
    if (!registered) {
      log::error("[Brindlequay][Jobs] JobQueue is not a managed state");
      std::abort();
    }
    (void)registered->request_user_profile_refresh(false);
    // Counted from the previous expiry, not from now, so late handlers do not add up to a drift:
    // with 900 seconds the ticks fall due at 0, 900 and 1800.
    ticker.expires_at(ticker.expiry() + options.profile_refresh_period);
    ticker.async_wait([this](const boost::system::error_code& e) { on_tick(e); });
  }

  void dispatch(BackgroundJob job) {
    switch (job.kind) {
      case JobKind::kRefreshUserProfile:
        run_profile_refresh(job.force);
        break;
      case JobKind::kRecordCloudSyncIntent:
        // Uses no strand and no flags, so each intent emits its own event, possibly alongside
        // other bodies.
        asio::post(blocking, [this] { app.emit(kCloudSyncDirectiveChanged, nullptr); });
        break;
      case JobKind::kRunReaderTranslation:
        run_translation();
        break;
    }
  }

  void run_profile_refresh(bool message_force) {
    bool force = message_force;
    {
      std::lock_guard lock(queue->profile_->mutex);
      JobRunFlags& f = queue->profile_->flags;
      if (!f.running) {
        // The re-sent follow-up has already cleared `follow_up`; its own
        // force must not be lost.
        force = f.follow_up || message_force;
        f.follow_up = false;
        f.queued = false;
        f.running = true;
      }
    }
    asio::post(profile_strand, [this, force] {
      // Starts as a success holding false, so a skipped refresh neither logs a failure nor
      // announces a sync.
      Result<bool> outcome = false;
      if (bodies.refresh_user_profile) {
        outcome = bodies.refresh_user_profile(app, force);
      } else {
        log::debug("[Brindlequay][Jobs] user profile refresh skipped: no profile service");
      }
      if (!outcome) {
        log::error("User AI profile refresh failed: {}", outcome.error().display());
      } else if (*outcome) {
        (void)queue->enqueue_cloud_sync_intent();
      }
      // Posted after the intent above, so the loop takes up the intent before it ends the run.
      asio::post(loop, [this] { finish_profile_refresh(); });
    });
  }

  // Ends a run. When a request came in meanwhile the job is marked queued
  // again and true tells the caller to send it.
  template <class Shared>
  static bool end_run(Shared& shared) {
    // running turns into queued in one locked step, so a request that arrives before the re-send
    // is absorbed instead of sending a second message.
    std::lock_guard lock(shared.mutex);
    JobRunFlags& f = shared.flags;
    f.running = false;
    f.queued = f.follow_up;
    f.follow_up = false;
    return f.queued;
  }

  void finish_profile_refresh() {
    // Forced, because only forced requests raise follow_up for this kind and end_run() has just
    // cleared it.
    if (end_run(*queue->profile_)) (void)queue->send({JobKind::kRefreshUserProfile, true});
  }

  void run_translation() {
    {
      std::lock_guard lock(queue->translation_->mutex);
      JobRunFlags& f = queue->translation_->flags;
      if (f.running) return;
      f.queued = false;
      f.running = true;
    }
    asio::post(translation_strand, [this] {
      Status outcome;
      if (bodies.run_reader_translation) {
        outcome = bodies.run_reader_translation(app);
      } else {
        log::debug("[Brindlequay][Jobs] reader translation run skipped: no translation worker");
      }
      if (!outcome) log::error("Reader translation worker failed: {}", outcome.error().display());
      asio::post(loop, [this] { finish_translation(); });
    });
  }

  void finish_translation() {
    if (end_run(*queue->translation_)) (void)queue->send({JobKind::kRunReaderTranslation});
  }
};

JobWorker::JobWorker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JobWorker::~JobWorker() { stop(); }

void JobWorker::stop() {
  if (impl_) impl_->stop();
}

std::unique_ptr<JobWorker> spawn_job_queue_worker(AppHandle& app, std::shared_ptr<JobQueue> queue,
                                                  JobBodies bodies, JobWorkerOptions options) {
  auto impl = std::make_unique<JobWorker::Impl>(app, std::move(queue), std::move(bodies), options);
  impl->start();
  // make_unique cannot reach the private constructor; this friend function can.
  return std::unique_ptr<JobWorker>(new JobWorker(std::move(impl)));
}

}  // namespace bq::app::jobs
