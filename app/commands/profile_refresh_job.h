// The body of the AI profile refresh job of the background job queue.
#pragma once

#include "app/ipc/app_handle.h"
#include "core/utils/error.h"

namespace bq::app::commands {

// One analysis run: prepares under the main connection's lock, calls the
// model with the lock released, stores the outcome under the lock again and
// publishes the change notice. True when a new analysis was stored; false
// when the run was skipped or the model call failed (its failure is
// recorded with the retry back-off).
Result<bool> run_user_profile_refresh(AppHandle& app, bool force);

}  // namespace bq::app::commands
