/*
 * Keeps running batches in one locked list, from which each guard removes its own batch once:
 * end() clears the log pointer, so a later call or the destructor does nothing.
 */
#include "core/services/cloud_sync/activity/activity_log.h"

#include <algorithm>

namespace bq::cloud_sync {

void CloudSyncActivityLog::append(CloudSyncActivityBatch batch) {
  batches_.lock()->push_back(std::move(batch));
}

void CloudSyncActivityLog::remove(const CloudSyncActivityBatch& batch) {
  auto guard = batches_.lock();
  std::erase_if(*guard, [&](const CloudSyncActivityBatch& entry) { return entry == batch; });
}

std::vector<CloudSyncActivityBatch> CloudSyncActivityLog::batches() const {
  return *batches_.lock();
}

std::vector<CloudSyncActivityItem> CloudSyncActivityLog::items() const {
  std::vector<CloudSyncActivityItem> out;
  // Works on a copy, so the lock is not held while the items are gathered.
  for (const CloudSyncActivityBatch& batch : batches()) {
    out.insert(out.end(), batch->begin(), batch->end());
  }
  return out;
}

void CloudSyncActivityGuard::end() {
  // Null after an earlier end or a move.
  if (!log_) return;
  // The notice goes out after the list's lock is released.
  std::exchange(log_, nullptr)->remove(batch_);
  if (notify_) (void)notify_();
}

void end_cloud_sync_activity(CloudSyncActivityGuard& guard) { guard.end(); }

}  // namespace bq::cloud_sync
