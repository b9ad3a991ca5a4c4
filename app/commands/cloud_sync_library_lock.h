// The library connection as the sync, device and account commands take it:
// a lock poisoned by an earlier holder is refused with the sync wording.
#pragma once

#include "app/state/app_state.h"
#include "core/services/cloud_sync/host/app_database_lock.h"

namespace bq::app::commands {

inline Result<ConnectionLock::Guard> lock_app_database(AppState& state) {
  return cloud_sync::lock_app_database(state.main_db);
}

}  // namespace bq::app::commands
