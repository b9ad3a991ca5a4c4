// The commands through which the front end hosts synchronisation: record
// why a run is wanted, ask what comes next, start a due run, wait for a
// run's stored outcome, and the two local overviews. The run and the join
// work on the blocking pool; the next action runs on the main thread.
#pragma once

#include <memory>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "app/state/app_state.h"
#include "core/services/cloud_sync/run/sync_run_services.h"

namespace bq::app::commands {

// Managed state: the pass of a run, which builds the host object over the
// application (see register_cloud_sync_states).
struct CloudSyncRunner {
  cloud_sync::CloudSyncPass run_pass;
};

// Registers the live activity list and the runner. The pass stops at its
// next phase boundary once the runtime is shutting down; its intents stay
// due for the next start.
void register_cloud_sync_states(AppHandle& app);

// What a run borrows from the application.
cloud_sync::CloudSyncRunServices cloud_sync_run_services(AppHandle& app, AppState& state);

void record_cloud_sync_intent(AppHandle& app, InvokeRequest request);
void get_cloud_sync_next_action(AppHandle& app, InvokeRequest request);
void record_cloud_sync_host_failure(AppHandle& app, InvokeRequest request);
void run_due_cloud_sync_core(AppHandle& app, InvokeRequest request);
void join_cloud_sync_run_core(AppHandle& app, InvokeRequest request);
void get_cloud_sync_overview(AppHandle& app, InvokeRequest request);
void get_cloud_sync_remote_overview(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
