// The library connection as the sync, device and account commands take it:
// a lock poisoned by an earlier holder is refused with the sync wording.
#pragma once

#include "app/state/app_state.h"

namespace bq::app::commands {

inline constexpr std::string_view kDatabaseMutexPoisoned = "database mutex was poisoned";

inline Result<ConnectionLock::Guard> lock_app_database(AppState& state) {
  return state.main_db.lock_or_fail(std::string(kDatabaseMutexPoisoned));
}

}  // namespace bq::app::commands
