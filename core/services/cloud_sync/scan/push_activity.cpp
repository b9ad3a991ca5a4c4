#include "core/services/cloud_sync/scan/push_activity.h"

namespace bq::cloud_sync {

LivePushActivity::LivePushActivity(CloudSyncHost& host, const std::vector<std::string>& groups)
    : host_(host) {
  if (groups.empty() || host_.cloud_activity_log() == nullptr) return;
  // The shared list itself comes with the activity records; until then
  // only the change notice is sent.
  shown_ = true;
  (void)host_.emit_job_progress("cloud_sync_activity", "Changed", "", "", "");
}

LivePushActivity::~LivePushActivity() {
  if (!shown_) return;
  (void)host_.emit_job_progress("cloud_sync_activity", "Changed", "", "", "");
}

}  // namespace bq::cloud_sync
