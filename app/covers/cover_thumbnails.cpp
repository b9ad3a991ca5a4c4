/*
 * Answers a cover command in up to two stages: the book's row is read on the calling thread, then
 * prepared on the blocking pool, which yields either a finished result or a plan. A plan goes to
 * CoverThumbnailRuntime, where request adds or joins a job, dispatch starts jobs while a slot is
 * free, and finish answers the waiters and calls dispatch again. One mutex guards the queue,
 * waiters, failure records and running count; generation, spawning and replies happen outside it.
 */
#include "app/covers/cover_thumbnails.h"

#include <algorithm>
#include <memory>

#include "app/covers/cover_services.h"
#include "app/ipc/command_frame.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/services/covers/thumbnail_generation.h"
#include "core/utils/error_codes.h"

namespace bq::app::covers {

namespace fs = std::filesystem;
using ::bq::covers::CoverThumbnailPlan;
using ::bq::covers::CoverThumbnailResult;
using ::bq::covers::CoverThumbnailSource;

namespace {

constexpr size_t kMaxRunning = 2;
constexpr std::string_view kNotCurrent = "cover thumbnail source is no longer current";

// Takes the count with the latest failure already added, so a first failure passes 1 and waits 30
// seconds.
std::chrono::seconds backoff_delay(uint32_t failures) {
  if (failures <= 1) return std::chrono::seconds(30);
  if (failures == 2) return std::chrono::seconds(300);
  return std::chrono::seconds(3600);
}

void spawn_on_blocking_pool(std::function<CoverThumbnailRuntime::Outcome()> work,
                            std::function<void(CoverThumbnailRuntime::Outcome)> then) {
  runtime::Runtime::shared().spawn_blocking<CoverThumbnailRuntime::Outcome>(
      std::move(work), [then = std::move(then)](Result<CoverThumbnailRuntime::Outcome> done) {
        // A failure of the pool task itself becomes a failed Outcome, so finish still runs, frees
        // the slot and answers the waiters.
        then(done ? std::move(*done) : CoverThumbnailRuntime::Outcome(fail(done.error())));
      });
}

Result<std::optional<CoverThumbnailSource>> read_cover_row(AppState& state,
                                                           std::string_view book_uuid) {
  auto guard = BQ_TRY(lock_connection(state.read_db));
  return ::bq::covers::load_cover_thumbnail_source(*guard, book_uuid);
}

}  // namespace

CoverThumbnailRuntime::CoverThumbnailRuntime()
    : CoverThumbnailRuntime(
          ::bq::covers::generate_cover_thumbnail, [] { return std::chrono::steady_clock::now(); },
          spawn_on_blocking_pool) {}

CoverThumbnailRuntime::CoverThumbnailRuntime(Generate generate, Clock clock, Spawn spawn)
    : generate_(std::move(generate)), clock_(std::move(clock)), spawn_(std::move(spawn)) {}

void CoverThumbnailRuntime::request(const CoverThumbnailPlan& plan, const fs::path& cache_dir,
                                    CoverThumbnailPriority priority, Reply reply) {
  const std::string& key = plan.cache_key;
  {
    std::unique_lock lock(mutex_);
    // The record outlives its deadline: a request at or after that moment goes through, but the
    // failure count stays, so another failure gets the longer delay.
    if (auto held = backoff_.find(key);
        held != backoff_.end() && clock_() < held->second.deadline) {
      // The text is copied while the lock still protects the record, and the reply runs after the
      // unlock because it may call back into this object, whose mutex is not recursive.
      const std::string text = "cover_thumbnail_retry_backoff:" + held->second.error;
      lock.unlock();
      return reply(fail(text));
    }
    auto waiting = waiters_.find(key);
    if (waiting != waiters_.end()) {
      // A key stays in waiters_ from queueing until finish, so this also joins a job already
      // running; the loop then finds nothing to raise. The priority can only go up, and the job
      // keeps the plan, directory and sequence of its first request.
      waiting->second.push_back(std::move(reply));
      for (Job& job : queue_) {
        if (job.key == key) job.priority = std::max(job.priority, priority);
      }
    } else {
      waiters_[key].push_back(std::move(reply));
      queue_.push_back({key, plan, cache_dir, next_sequence_++, priority});
    }
  }
  dispatch();
}

void CoverThumbnailRuntime::dispatch() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (running_ >= kMaxRunning || queue_.empty()) return;
      // The smallest element is the next job: higher priority first, then lower sequence. A
      // Critical job with sequence 4 beats a Visible one with sequence 2, which beats a Visible
      // one with sequence 3.
      auto best = std::min_element(queue_.begin(), queue_.end(), [](const Job& a, const Job& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.sequence < b.sequence;
      });
      job = std::move(*best);
      queue_.erase(best);
      // The slot is taken under the same lock as the limit check, so two threads dispatching at
      // once cannot both claim the last one.
      ++running_;
    }
    // Spawned without the lock, since a spawner that ran the work at once would reach finish,
    // which locks the mutex. Both callbacks hold a plain this, so the runtime must outlive its
    // jobs.
    spawn_(
        [this, plan = job.plan, cache_dir = job.cache_dir] { return generate_(plan, cache_dir); },
        [this, key = job.key](Outcome outcome) { finish(key, std::move(outcome)); });
  }
}

void CoverThumbnailRuntime::finish(const std::string& key, Outcome outcome) {
  std::vector<Reply> replies;
  {
    std::lock_guard lock(mutex_);
    if (running_ > 0) --running_;
    if (!outcome) {
      Backoff& b = backoff_[key];
      // The count stops at its maximum, as wrapping to 0 would bring back the shortest delay.
      b.failures = b.failures == UINT32_MAX ? b.failures : b.failures + 1;
      b.error = outcome.error().display();
      // The delay runs from the end of the failed job, not from the request.
      b.deadline = clock_() + backoff_delay(b.failures);
    } else {
      backoff_.erase(key);
    }
    if (auto it = waiters_.find(key); it != waiters_.end()) {
      // The replies are taken out together with the key, so a request arriving from here on opens
      // a new job instead of joining one that has already answered.
      replies = std::move(it->second);
      waiters_.erase(it);
    }
  }
  for (Reply& reply : replies) reply(outcome);
  dispatch();
}

size_t CoverThumbnailRuntime::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

size_t CoverThumbnailRuntime::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void resolve_book_cover_thumbnail(AppHandle& app, InvokeRequest request) {
  auto args = take_arg<DesktopCoverThumbnailRequest>(request, "request");
  if (!args) return reply_error(request, args.error());
  auto runtime = take_state<CoverThumbnailRuntime>(app, request, "runtime");
  if (!runtime) return reply_error(request, runtime.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto services = cover_services(app);
  const fs::path app_dir = app.app_data_dir();
  if (app_dir.empty())
    return reply_error(
        request, Error(error_code::kIoError, "cannot resolve the application data directory"));
  // Only the registered directory counts here; there is no fallback to the default one as in
  // cover_thumbnail_dir.
  if (!services || services->cache_dir.empty()) {
    return reply_error(
        request, Error(error_code::kIoError, "cannot resolve the application cache directory"));
  }
  auto row = read_cover_row(**state, args->book_uuid);
  if (!row) return reply_error(request, row.error());
  if (!*row) return reply_error(request, kNotCurrent);

  // The callbacks outlive this call, so the request moves into shared ownership, and from here on
  // replies go through shared.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  const fs::path cache_dir = services->cache_dir;
  runtime::Runtime::shared().spawn_blocking<Result<::bq::covers::CoverThumbnailPreparation>>(
      [app_dir, cache_dir, state = *state, row = **row, edge = args->display_long_edge_pixels] {
        const auto reread = [&]() { return read_cover_row(*state, row.uuid); };
        return ::bq::covers::prepare_cover_thumbnail(app_dir, cache_dir, reread, row, edge);
      },
      [shared, runtime = *runtime, cache_dir,
       priority = args->priority](Result<Result<::bq::covers::CoverThumbnailPreparation>> done) {
        // Two layers of failure: the outer result is the pool task's, the inner one the
        // preparation's.
        if (!done) return reply_error(*shared, done.error());
        if (!*done) return reply_error(*shared, done->error());
        if (auto* ready = std::get_if<CoverThumbnailResult>(&**done)) {
          return reply_value(*shared, *ready);
        }
        // Only a plan reaches the queue, so a thumbnail that was ready is answered above without
        // using a slot or meeting the backoff.
        runtime->request(std::get<CoverThumbnailPlan>(**done), cache_dir, priority,
                         [shared](CoverThumbnailRuntime::Outcome outcome) {
                           if (!outcome) return reply_error(*shared, outcome.error());
                           reply_value(*shared, *outcome);
                         });
      });
}

void discard_corrupt_book_cover_thumbnail(AppHandle& app, InvokeRequest request) {
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  auto services = cover_services(app);
  if (!services || services->cache_dir.empty()) {
    return reply_error(
        request, Error(error_code::kIoError, "cannot resolve the application cache directory"));
  }
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  runtime::Runtime::shared().spawn_blocking<Result<bool>>(
      [cache_dir = services->cache_dir, path = std::move(*path)] {
        return ::bq::covers::discard_cover_thumbnail_artifact(cache_dir, path);
      },
      [shared](Result<Result<bool>> done) {
        if (!done) return reply_error(*shared, done.error());
        reply_result(*shared, *done);
      });
}

}  // namespace bq::app::covers
