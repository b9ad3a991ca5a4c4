#include "core/sync/engine/remote_reset.h"

#include <map>
#include <string>
#include <utility>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/records/engine_errors.h"

namespace bq::sync::engine {
namespace {

// Brings the local view back to that of a device that never loaded the
// log: empty state, no targeted records, no snapshot and no cursors. The
// locks are taken one after the other, never together. With `best_effort`
// every step is tried and the first failure returned; otherwise the first
// failure ends it.
Status forget_local_view(DatabaseState& database_state, TargetedRecordsCache& targeted_records,
                         FileBackedV3StateStore* state_store, bool best_effort) {
  Status outcome;
  auto keep = [&](Status step) {
    if (!step && outcome) outcome = std::move(step);
    return best_effort || static_cast<bool>(outcome);
  };
  {
    auto state = records::lock_v3_database_state(database_state);
    Status step;
    if (state) {
      **state = empty_remote_state();
    } else {
      step = fail(std::move(state).error());
    }
    if (!keep(std::move(step))) return outcome;
  }
  {
    std::map<std::string, BookRecords> dropped;
    Status step;
    {
      auto cache = records::lock_v3_targeted_records(targeted_records);
      if (cache) {
        dropped.swap(**cache);
      } else {
        step = fail(std::move(cache).error());
      }
    }
    if (!keep(std::move(step))) return outcome;
  }
  if (state_store != nullptr) keep(state_store->delete_remote_snapshot());
  return outcome;
}

}  // namespace

Status FileBackedV3Store::reset_remote_log() {
  const auto objects = BQ_TRY(provider_->list_all(std::string(kRemoteLogRoot)));
  bool deleted_any = false;
  for (const records::CloudFileBackedObjectMetadata& object : objects) {
    Status deleted = provider_->delete_object(object.path);
    if (!deleted) {
      // Once anything is gone the cached state describes objects that no
      // longer exist; kept, it would make every later load fail on a
      // vanished writer or a missing transaction. Nothing deleted leaves the
      // local view as it was.
      if (deleted_any) {
        (void)forget_local_view(database_state(), targeted_records(), state_store_.get(), true);
      }
      return deleted;
    }
    deleted_any = true;
  }
  return forget_local_view(database_state(), targeted_records(), state_store_.get(), false);
}

Status FileBackedV3Store::forget_remote_view() {
  return forget_local_view(database_state(), targeted_records(), state_store_.get(), false);
}

}  // namespace bq::sync::engine
