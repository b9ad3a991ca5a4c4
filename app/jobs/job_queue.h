// The background job queue: a few process-wide jobs (profile refresh, the
// cloud-sync directive announcement, reader translation runs) run on a worker
// thread of their own, away from the event loop and the command tasks. Two
// kinds coalesce, so a burst of requests yields at most one waiting and one
// running run of that kind. Nothing is persisted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "app/ipc/app_handle.h"
#include "core/utils/error.h"

namespace bq::app::jobs {

inline constexpr const char* kChannelClosed = "channel closed";
inline constexpr const char* kCloudSyncDirectiveChanged = "cloud_sync_directive_changed";

enum class JobKind { kRefreshUserProfile, kRecordCloudSyncIntent, kRunReaderTranslation };

struct BackgroundJob {
  JobKind kind = JobKind::kRecordCloudSyncIntent;
  bool force = false;  // RefreshUserProfile only
};

// The coalescing flags of one job kind.
struct JobRunFlags {
  bool queued = false;
  bool running = false;
  bool follow_up = false;
};

// The sending end of the job channel; the worker closes it when it stops.
class JobChannel;

// Managed state.
class JobQueue {
 public:
  JobQueue();
  Status request_user_profile_refresh(bool force);
  Status request_reader_translation_run();
  Status enqueue_cloud_sync_intent();

  JobRunFlags profile_flags() const;
  JobRunFlags translation_flags() const;

 private:
  friend class JobWorker;
  struct SharedFlags {
    mutable std::mutex mutex;
    JobRunFlags flags;
  };
  Status send(BackgroundJob job);

  std::shared_ptr<JobChannel> channel_;
  std::shared_ptr<SharedFlags> profile_;
  std::shared_ptr<SharedFlags> translation_;
};

// The job bodies, run on the worker's blocking pool. Each is wired to its
// service when that service exists; until then its jobs are skipped and
// logged, never reported as done.
struct JobBodies {
  // Refreshes the reading profile with `force`; true when a new analysis was
  // applied.
  std::function<Result<bool>(AppHandle&, bool force)> refresh_user_profile;
  // One run of the reader translation worker.
  std::function<Status(AppHandle&)> run_reader_translation;
};

struct JobWorkerOptions {
  std::chrono::steady_clock::duration profile_refresh_period = std::chrono::seconds(900);
  bool run_profile_refresh_ticker = true;
  int blocking_threads = 2;
};

// The worker: thread "bq-job-worker" with its own event loop, and blocking
// threads "bq-job-blocking". It finds the JobQueue among the managed states
// of `app`, which must outlive it.
class JobWorker {
 public:
  ~JobWorker();
  // Closes the channel, lets running bodies finish and joins every thread.
  void stop();

 private:
  friend std::unique_ptr<JobWorker> spawn_job_queue_worker(AppHandle&, std::shared_ptr<JobQueue>,
                                                           JobBodies, JobWorkerOptions);
  struct Impl;
  explicit JobWorker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Starts the worker for `queue`, which must already be registered with `app`.
std::unique_ptr<JobWorker> spawn_job_queue_worker(AppHandle& app, std::shared_ptr<JobQueue> queue,
                                                  JobBodies bodies, JobWorkerOptions options = {});

}  // namespace bq::app::jobs
