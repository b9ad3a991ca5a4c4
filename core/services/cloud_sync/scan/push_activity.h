// The live activity a push shows while its commit runs: one item per
// activity group, shared in the host's activity list from before the commit
// until after it, with a change notice each time the list changes.
#pragma once

#include <string>
#include <vector>

#include "core/services/cloud_sync/host/sync_host.h"

namespace bq::cloud_sync {

class LivePushActivity {
 public:
  // Nothing is shown when there are no groups or the host has no list.
  LivePushActivity(CloudSyncHost& host, const std::vector<std::string>& groups);
  ~LivePushActivity();
  LivePushActivity(const LivePushActivity&) = delete;
  LivePushActivity& operator=(const LivePushActivity&) = delete;

 private:
  CloudSyncHost& host_;
  bool shown_ = false;
};

}  // namespace bq::cloud_sync
