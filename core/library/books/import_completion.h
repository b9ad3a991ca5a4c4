// The step that finishes the database work of an imported book. Unlike the
// row operations, it owns its transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::books {

// Queues the book's index job (forced) and marks the import job done, both
// in one transaction: either both land or neither does.
Status complete_book_import_job(db::Connection& conn, std::string_view job_uuid,
                                std::string_view book_uuid, std::string_view app_directory,
                                int64_t now,
                                db::TransactionKind kind = db::TransactionKind::kDeferred);

}  // namespace bq::library::books
