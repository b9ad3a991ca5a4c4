// Import jobs held until the default-cover picture they need is on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::books {

// Puts held jobs back in the queue, in queue order: every job in mode
// "system" or without pictures, a job whose input does not read, and a job
// whose picked picture exists under `app_directory` (else under the job's
// own data directory). Returns how many were released.
Result<uint64_t> requeue_default_cover_pending_imports(
    db::Connection& conn, const std::optional<std::string>& app_directory, int64_t now);

}  // namespace bq::books
