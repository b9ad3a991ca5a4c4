// The catalog pass of a scan run, through the host: the catalog changes
// other devices committed are pulled from the engine, consolidated and
// applied by the host in one transaction; the stored files of books with
// several live copies become maintenance debt, and one summary line is
// logged.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/services/cloud_sync/host/sync_host.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

struct CatalogApplyOutcome {
  std::vector<std::string> book_uuids;
  std::vector<domain::CoreOwnedEntityChange> notes;
  std::vector<domain::CoreOwnedEntityChange> ask_book_threads;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
};

// `pending_deletes`: books whose remote deletion is still queued; their
// copies are never registered for clean-up.
Result<CatalogApplyOutcome> apply_cloud_catalog_changes(
    CloudSyncHost& host, sync::engine::FileBackedV3Store& engine, std::string_view account_key,
    bool detailed_logging, const std::set<std::string>& pending_deletes);

}  // namespace bq::cloud_sync
