// The body of one synchronisation pass. The claim's reason picks a short
// form (engine maintenance, settling submitted uploads, covers, remote
// repair, a targeted book pull, an account-scope run, a metadata and push
// run) or the full pass: remote state, remote deletes, account pull, local
// book-file scan, metadata, presence check, catalog, buffer restore,
// default cover and fonts, pushes, the three pulls, book upload and
// maintenance scheduling. Between phases the scan checks that the run may
// go on; phases that may fail without ending the run leave their first
// error, which comes back as a failure carrying the assembled result.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/services/cloud_sync/host/sync_host.h"
#include "core/services/cloud_sync/scan/scan_context.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

// The run fields of a due-intent claim.
struct ScanClaim {
  std::vector<std::string> intent_ids;
  std::optional<std::string> reason;
  bool requires_scan = false;
};

struct ScanRunInputs {
  CloudSyncHost& host;
  sync::engine::FileBackedV3Store& engine;
  ContentObjectStore& object_store;
  std::string provider_account_id;
  ScanClaim claim;
  std::string account_key;
  // For book-targeted reasons, the book's uuid.
  std::optional<std::string> focus_entity_key;
  CloudSyncRunContext context;
};

// A result, a plain error that ended the scan, or a failure carrying the
// result (sync::records::carried_run_result).
Result<CloudSyncRunResult> run_cloud_sync_scan(ScanRunInputs& in);

// True for "retry", "diagnostics" and "manual".
bool is_detailed_logging_reason(const std::optional<std::string>& reason);
// The reasons that load a fresh remote state first.
bool is_full_scan_reason(const std::optional<std::string>& reason);

// One book's records of every scope pulled and applied; an empty batch for
// a blank uuid, a disabled sync or a local-only book.
Result<domain::CoreDomainChangeBatch> targeted_book_pull(CloudSyncHost& host,
                                                         sync::engine::FileBackedV3Store& engine,
                                                         std::string_view book_uuid);
// The account scope alone: devices first, then the rest; resumes an
// unfinished commit when nothing is pending.
Status push_pending_account_changes(CloudSyncHost& host, sync::engine::FileBackedV3Store& engine);

}  // namespace bq::cloud_sync
