// The database copy an export archives: the live data.db is copied with
// VACUUM INTO to tmp, then stripped to the portable library. Secret and
// cloud-connection settings go back to their defaults, local machinery
// (synchronisation bookkeeping, queues, caches, catalogues) is emptied,
// synchronisation state columns are reset, rows whose owner is gone are
// deleted and tables the export does not know are emptied with a warning
// (the listing's projection tables, kept in step by triggers, stay as they are).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/export_records.h"
#include "core/utils/error.h"

namespace bq::data_export {

// Kept as they are but for the steps below.
extern const std::array<std::string_view, 28> kPortableTables;
// Emptied, in this order.
extern const std::array<std::string_view, 42> kExcludedTables;
// Their synchronisation state columns are reset.
extern const std::array<std::string_view, 17> kSyncStateTables;

// tmp/brindlequay-export-<time>.db under the data directory.
std::filesystem::path export_snapshot_path(const std::filesystem::path& data_dir,
                                           int64_t export_time);

// Builds the sanitised snapshot and returns its path, appending its
// "unknown_table_excluded" warnings. On failure the snapshot file may stay;
// the caller removes it.
Result<std::filesystem::path> build_export_snapshot(db::Connection& library,
                                                    const std::filesystem::path& data_dir,
                                                    int64_t export_time,
                                                    std::vector<DataExportWarning>& warnings);

}  // namespace bq::data_export
