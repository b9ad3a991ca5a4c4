// Maintenance over the whole sync bookkeeping: forgetting what the device
// knows about a remote store (everything account-independent, or the rows
// and state keys of one account), marking every local record unsent again
// for a full re-push, and counting the sync work still outstanding. None
// opens a transaction; the callers wrap them.
#pragma once

#include <cstdint>
#include <filesystem>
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
// requeue_all_local_data, then one intent, due now, that runs every scope
// with a book-file scan; `source` says in its evidence why.
Status requeue_all_for_account(db::Connection& conn, std::string_view account_key,
                               std::string_view source, int64_t now);
// The failed import jobs of books that came from the download buffer.
Status delete_failed_cloud_buffer_import_jobs(db::Connection& conn);
// Starts the device's sync bookkeeping of a file-backed account afresh:
// what it knew of the store is forgotten (reset_cloud_sync_tables), every
// local record, setting, book and book file is sent again
// (requeue_all_for_account, the book files reconciled), and the local
// state is marked adopted. Used when the device first adopts the account,
// and when the account's history on the server turns out to be gone or
// older than what the device read.
Status restart_file_backed_bookkeeping(db::Connection& conn,
                                       const std::filesystem::path& app_data_dir,
                                       std::string_view account_key, std::string_view source,
                                       int64_t now);
// restart_file_backed_bookkeeping when the account's history on the server
// turned out gone or older than what the device read: the book deletions
// the device made stay in its queue as they were, so that one not yet sent
// still goes out (the user deleted the book, whatever the server holds) and
// the work waiting for it settles.
Status restart_bookkeeping_after_replaced_history(db::Connection& conn,
                                                  const std::filesystem::path& app_data_dir,
                                                  std::string_view account_key, int64_t now);
// Unsent or unfinished queue, upload, download, deferred and record work.
Result<int64_t> get_cloud_sync_backlog_total(db::Connection& conn);
// Whether any sync bookkeeping exists at all, finished history included.
Result<bool> has_cloud_sync_bookkeeping(db::Connection& conn);
// The backlog with the synchronised records that are not yet synced.
Result<int64_t> count_outstanding_sync_items(db::Connection& conn);

}  // namespace bq::sync::local_state
