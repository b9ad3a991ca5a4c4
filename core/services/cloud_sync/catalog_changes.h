// One catalog pass of a sync run: the catalog changes that other devices
// committed are pulled from the engine, consolidated, applied to the library
// in one transaction, the stored files of books with several live copies are
// registered as maintenance debt, and one summary line is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/utils/error.h"

namespace bq::sync::apply {

struct CatalogChangesOutcome {
  std::vector<std::string> book_uuids;
  std::vector<domain::CoreOwnedEntityChange> notes;
  std::vector<domain::CoreOwnedEntityChange> ask_book_threads;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
};

// `pending_deletes` are the books whose remote deletion is still queued:
// their copies are never registered for clean-up. The summary line is
// written when a registration failed, or with `detailed_logging` when the
// page held any entry.
Result<CatalogChangesOutcome> apply_cloud_catalog_changes(
    db::Connection& conn, const std::filesystem::path& data_dir, engine::FileBackedV3Store& engine,
    std::string_view account_key, bool detailed_logging,
    const std::set<std::string>& pending_deletes, int64_t now);

}  // namespace bq::sync::apply
