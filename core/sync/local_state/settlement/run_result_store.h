// The settled results of finished runs, one row per account and run id in
// `cloud_sync_run_results`, kept for a day. Runs on the caller's connection
// and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

// Stores (or replaces) the run's result text and prunes the account's
// results that are more than a day older than `now`. Outside a transaction
// it also prunes the account's finished intent history.
Status store_cloud_sync_run_result(db::Connection& conn, std::string_view account_key,
                                   std::string_view run_id, std::string_view result_json,
                                   int64_t now);

Result<std::optional<std::string>> load_cloud_sync_run_result(db::Connection& conn,
                                                              std::string_view account_key,
                                                              std::string_view run_id);

Result<std::optional<records::CloudSyncRunResult>> load_decoded_cloud_sync_run_result(
    db::Connection& conn, std::string_view account_key, std::string_view run_id);

}  // namespace bq::sync::local_state
