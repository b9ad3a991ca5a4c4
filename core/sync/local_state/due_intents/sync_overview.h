// The local picture of synchronisation (enabled, book files by status, the
// retry status of open intents, the last full scan) and the cached remote
// overview of the configured account.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/records/run_results.h"
#include "core/sync/records/status.h"

namespace bq::sync::local_state {

Result<int64_t> count_cloud_book_files_with_status(db::Connection& conn, std::string_view status);

Result<records::CloudSyncOverview> get_cloud_sync_overview_counts(db::Connection& conn);

// Fails with the code "cloud_provider_not_selected" without a provider; an account
// with no cached overview gets the empty one.
Result<records::CloudSyncRemoteOverview> get_cloud_sync_remote_overview_core(db::Connection& conn);

}  // namespace bq::sync::local_state
