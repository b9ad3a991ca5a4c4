// What every remote step of the log engine works with: the checked writer
// identity, the storage, the optional local journal and whether the storage
// replaces an object only while its ETag still matches.
#pragma once

#include <memory>
#include <string>

#include "core/sync/engine/state_store.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::sync::engine {

struct EngineContext {
  std::string writer_id;
  std::string writer_epoch;
  std::shared_ptr<storage::FileBackedStorageProvider> provider;
  // Null when nothing is journalled or saved locally.
  std::shared_ptr<FileBackedV3StateStore> state_store;
  // True when heads are published by compare-and-swap; false when they are
  // published through head-generation anchors.
  bool etag_compare_and_swap = false;
};

// A context of checked (trimmed) copies of the writer id and epoch; fails
// with "invalid writer_id" or "invalid writer_epoch".
Result<EngineContext> make_engine_context(
    std::string_view writer_id, std::string_view writer_epoch,
    std::shared_ptr<storage::FileBackedStorageProvider> provider,
    std::shared_ptr<FileBackedV3StateStore> state_store, bool etag_compare_and_swap);

}  // namespace bq::sync::engine
