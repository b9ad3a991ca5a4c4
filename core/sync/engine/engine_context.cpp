/*
 * Builds an engine context, checking the writer id before the epoch, so that when both are invalid
 * the error names writer_id; either failure returns before the provider and state store are moved
 * into the context.
 */
#include "core/sync/engine/engine_context.h"

#include "core/sync/log/layout.h"

namespace bq::sync::engine {

Result<EngineContext> make_engine_context(
    std::string_view writer_id, std::string_view writer_epoch,
    std::shared_ptr<storage::FileBackedStorageProvider> provider,
    std::shared_ptr<FileBackedV3StateStore> state_store, bool etag_compare_and_swap) {
  EngineContext context;
  context.writer_id = BQ_TRY(log::validate_writer_id(writer_id, "writer_id"));
  context.writer_epoch = BQ_TRY(log::validate_writer_id(writer_epoch, "writer_epoch"));
  context.provider = std::move(provider);
  context.state_store = std::move(state_store);
  context.etag_compare_and_swap = etag_compare_and_swap;
  return context;
}

}  // namespace bq::sync::engine
