// Maintenance over the whole sync bookkeeping: forgetting what the device
// knows about a remote store (everything account-independent, or the rows
// and state keys of one account), marking every local record unsent again
// for a full re-push, and counting the sync work still outstanding. None
// opens a transaction; the callers wrap them.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// Device identity, writer identities, remote-schema marks and the reading
// positions of local-only books stay.
Status reset_cloud_sync_tables(db::Connection& conn);
// Fails with "account_key_required" for a blank key, before any write.
Status reset_cloud_sync_runtime_tables(db::Connection& conn, std::string_view account_key);
// Registers this device again, seeds its reading positions, queues the
// stored structured settings, fonts and records as pending, and queues
// every synchronised book's catalog record. Rows being pushed at the moment
// keep their state.
Status requeue_all_local_data(db::Connection& conn, int64_t now);
// Unsent or unfinished queue, upload, download, deferred and record work.
Result<int64_t> get_cloud_sync_backlog_total(db::Connection& conn);
// Whether any sync bookkeeping exists at all, finished history included.
Result<bool> has_cloud_sync_bookkeeping(db::Connection& conn);
// The backlog with the synchronised records that are not yet synced.
Result<int64_t> count_outstanding_sync_items(db::Connection& conn);

}  // namespace bq::sync::local_state
