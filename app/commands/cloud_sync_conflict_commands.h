// The sync conflict commands of the Sync page: the open conflicts, each with
// its two versions, and settling one by keeping this computer's version or
// the other device's. Both run on the main library connection.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void list_cloud_sync_conflicts(AppHandle& app, InvokeRequest request);
// Arguments: `conflictUuid`, and `keep` as "this_device" or "other_device".
// Replies {"written": bool}: whether the kept version was written as a new
// change for the sync to send.
void resolve_cloud_sync_conflict(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
