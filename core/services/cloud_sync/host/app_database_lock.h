// The one way a sync step takes the application's main library connection.
// The guard is held only for the statements of one step, never across a
// network request or a call into another step.
#pragma once

#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync {

inline constexpr std::string_view kDatabaseMutexPoisoned = "database mutex was poisoned";

using AppDatabase = PoisonedMutex<db::Connection>;

// The guard of the connection, or "database mutex was poisoned" (with the
// mutex released again) when an earlier holder failed inside it.
inline Result<AppDatabase::Guard> lock_app_database(AppDatabase& database) {
  return database.lock_or_fail(std::string(kDatabaseMutexPoisoned));
}

// `step` run on the connection while its guard is held; the poisoned
// mutex's failure when the guard cannot be had.
template <class F>
auto with_app_database(AppDatabase& database, F&& step)
    -> decltype(step(std::declval<db::Connection&>())) {
  auto guard = lock_app_database(database);
  if (!guard) return fail(std::move(guard).error());
  return step(**guard);
}

}  // namespace bq::cloud_sync
