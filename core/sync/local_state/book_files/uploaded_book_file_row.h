// Records that a book's file is already stored remotely, as the import of
// a book restored from the cloud does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/upload_records.h"

namespace bq::sync::local_state {

// Inserts the book's 'uploaded' row, or updates the existing one keeping its
// uuid; returns the stored row.
Result<CloudBookFileRecord> insert_cloud_book_file_row(
    db::Connection& conn, std::string_view book_uuid, std::string_view local_path,
    std::optional<std::string_view> file_id, std::optional<std::string_view> cloud_path,
    std::string_view sha256, int64_t size_bytes, std::string_view mime,
    std::optional<int64_t> uploaded_at, int64_t updated_at);

}  // namespace bq::sync::local_state
