// The live list of what synchronisation is doing now. Work that runs (an
// upload, a download, a batch of notes) adds its batch of activity items for
// as long as it runs; the front end reads the list when told it changed.
// Each change is announced as a "job_progress" event of kind
// "cloud_sync_activity" with status "Changed" and no data of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/records/activity/activity_item.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync {

using sync::records::CloudSyncActivityItem;

// The event that carries the change notices.
inline constexpr std::string_view kJobProgressEvent = "job_progress";
inline constexpr std::string_view kActivityProgressKind = "cloud_sync_activity";
inline constexpr std::string_view kActivityProgressStatus = "Changed";

// One running piece of work's items. A batch is identified by its
// allocation: two equal batches are two entries.
using CloudSyncActivityBatch = std::shared_ptr<const std::vector<CloudSyncActivityItem>>;

class CloudSyncActivityLog {
 public:
  void append(CloudSyncActivityBatch batch);
  // Removes every entry that is this batch, keeping the others' order.
  void remove(const CloudSyncActivityBatch& batch);
  // A copy of the running batches, in the order they began.
  std::vector<CloudSyncActivityBatch> batches() const;
  // Their items, batch after batch.
  std::vector<CloudSyncActivityItem> items() const;

 private:
  // A holder that failed inside the lock leaves a whole list behind (each
  // change is one vector operation), so later users go on.
  mutable PoisonedMutex<std::vector<CloudSyncActivityBatch>> batches_;
};

// Keeps one batch in the list while the work runs; ending it (or dropping
// the guard, also when the work fails) removes the batch and announces the
// change.
class CloudSyncActivityGuard {
 public:
  using Notify = std::function<Status()>;
  CloudSyncActivityGuard(CloudSyncActivityLog& log, CloudSyncActivityBatch batch, Notify notify)
      : log_(&log), batch_(std::move(batch)), notify_(std::move(notify)) {}
  CloudSyncActivityGuard(CloudSyncActivityGuard&& other) noexcept
      : log_(std::exchange(other.log_, nullptr)),
        batch_(std::move(other.batch_)),
        notify_(std::move(other.notify_)) {}
  CloudSyncActivityGuard& operator=(CloudSyncActivityGuard&&) = delete;
  ~CloudSyncActivityGuard() { end(); }

  const CloudSyncActivityBatch& batch() const { return batch_; }
  void end();

 private:
  CloudSyncActivityLog* log_;
  CloudSyncActivityBatch batch_;
  Notify notify_;
};

// The change notice through the host's progress events.
template <class Host>
Status emit_cloud_sync_activity_changed(Host& host) {
  return host.emit_job_progress(kActivityProgressKind, kActivityProgressStatus, "", "", "");
}

// Begins an activity of `items` in the host's live list and announces it;
// none (and no notice) when the host has no list, so the work runs without
// one. A failing notice is dropped: it must not stop the work.
template <class Host>
std::optional<CloudSyncActivityGuard> begin_cloud_sync_activity(
    Host& host, std::vector<CloudSyncActivityItem> items) {
  CloudSyncActivityLog* log = host.cloud_activity_log();
  if (!log) return std::nullopt;
  auto batch = std::make_shared<const std::vector<CloudSyncActivityItem>>(std::move(items));
  log->append(batch);
  (void)emit_cloud_sync_activity_changed(host);
  return std::optional<CloudSyncActivityGuard>(std::in_place, *log, std::move(batch), [&host] {
    return emit_cloud_sync_activity_changed(host);
  });
}

// Ends the activity at once (the guard's drop does the same).
void end_cloud_sync_activity(CloudSyncActivityGuard& guard);

}  // namespace bq::cloud_sync
