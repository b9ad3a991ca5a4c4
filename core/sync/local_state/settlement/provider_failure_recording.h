// Makes a run's provider failure outlive the run: a block on the provider
// (until when it is not to be asked, the failure class, the throttle
// streak), the result's next retry time and the one message the user sees.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/cloud_errors.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

// Updates `next_retry_at`, `user_error_code` and `user_message_en` of the
// result from its provider error or its local preflight code, and from the
// stored block when the provider was found blocked; may block the provider
// and log the failure, and returns whether the failure is expected to clear
// on the next attempt (retry soon).
Result<bool> record_settlement_provider_failure(db::Connection& conn, std::string_view account_key,
                                                std::string_view run_id,
                                                records::CloudSyncRunResult& result,
                                                RunFailureCause failure, int64_t now);

// When a run retained for retry may run again, from the stored provider
// state; records the block it decides on.
Result<int64_t> retry_at_from_provider_state(db::Connection& conn, std::string_view account_key,
                                             const std::optional<std::string>& user_error_code,
                                             std::optional<int64_t> retry_at, int64_t now);

// Null without an error; otherwise its members in ascending key order.
nlohmann::json provider_error_to_json(const std::optional<domain::CloudRemoteError>& error);

}  // namespace bq::sync::local_state
