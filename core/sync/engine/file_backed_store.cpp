#include "core/sync/engine/file_backed_store.h"

#include "core/sync/log/layout.h"
#include "core/sync/records/engine_errors.h"

namespace bq::sync::engine {

Result<FileBackedV3Store> FileBackedV3Store::open(
    std::string_view writer_id, std::string_view writer_epoch,
    std::shared_ptr<storage::FileBackedStorageProvider> provider,
    std::shared_ptr<FileBackedV3StateStore> state_store) {
  FileBackedV3Store store;
  store.writer_id_ = BQ_TRY(log::validate_writer_id(writer_id, "writer_id"));
  store.writer_epoch_ = BQ_TRY(log::validate_writer_id(writer_epoch, "writer_epoch"));
  store.provider_ = std::move(provider);
  store.capabilities_ = std::make_shared<CapabilityCache>();
  store.database_state_ = std::make_shared<DatabaseState>(empty_remote_state());
  store.targeted_records_ = std::make_shared<TargetedRecordsCache>();
  store.state_store_ = std::move(state_store);
  return store;
}

Result<EngineContext> FileBackedV3Store::build_engine_context() {
  bool etag_compare_and_swap = false;
  {
    auto guard = BQ_TRY(records::lock_v3_capabilities(*capabilities_));
    if (!guard->has_value()) {
      // The one request made under a lock: context builds that meet it wait
      // for the answer instead of probing again.
      auto probed = provider_->probe_conditional_writes();
      if (!probed) return fail(std::move(probed).error());
      *guard = *probed;
    }
    etag_compare_and_swap = **guard;
  }
  return make_engine_context(writer_id_, writer_epoch_, provider_, state_store_,
                             etag_compare_and_swap);
}

}  // namespace bq::sync::engine
