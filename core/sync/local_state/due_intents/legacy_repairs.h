// One-time repairs of bookkeeping that older schedulers left without an
// intent: books never queued for upload, pending rows no intent covers,
// intents naming books that are gone, and provider blocks recorded without
// a failure. Each runs under its own savepoint and records its key in
// `brindlequay_data_migrations`, so it does its work once.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kBookObligationsRepairKey = "cloud-book-obligations-v1";
inline constexpr std::string_view kObligationClosureRepairKey = "cloud-sync-obligation-closure-v1";
inline constexpr std::string_view kProviderFailureRepairPrefix =
    "cloud-sync-structured-provider-failure-v1:";

Status record_data_migration(db::Connection& conn, std::string_view migration_key, int64_t now);

// The provider part of the trimmed key is "s3", "webdav", "onedrive" or
// "google_drive"; false without a ":".
bool is_file_backed_provider_account(std::string_view account_key);

// Whether a pending row of the scope's query (one column, the entity key)
// has no covering pending or running intent of the account.
Result<bool> scope_has_uncovered_pending_rows(db::Connection& conn, std::string_view account_key,
                                              std::string_view scope,
                                              std::string_view pending_rows_query);

// The three repairs, in the order the next-action decision runs them.
Status repair_legacy_book_sync_obligations(db::Connection& conn, std::string_view account_key,
                                           int64_t now);
Status repair_legacy_obligation_closure(db::Connection& conn, std::string_view account_key,
                                        int64_t now);
Status repair_legacy_unstructured_provider_failure(db::Connection& conn,
                                                   std::string_view account_key, int64_t now);

}  // namespace bq::sync::local_state
