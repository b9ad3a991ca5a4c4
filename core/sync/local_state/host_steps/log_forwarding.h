// Which sync log lines reach the log: all of them with full logging, else
// only those of level "error".
#pragma once

#include <utility>

#include "core/sync/local_state/run_bookkeeping.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kErrorLogLevel = "error";

// Hands the entry to `sink(host, full_logging, entry)` when it is to be
// kept and returns the sink's result; a dropped entry is success.
template <class Host, class Sink>
Status forward_cloud_sync_log_entry(Host& host, Sink&& sink, bool full_logging,
                                    CloudSyncLogEntry entry) {
  // Exact and case-sensitive: "Error" and "warn" are dropped.
  if (!full_logging && entry.level != kErrorLogLevel) return {};
  return std::forward<Sink>(sink)(host, full_logging, std::move(entry));
}

}  // namespace bq::sync::local_state
