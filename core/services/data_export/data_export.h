// Writing the whole library into one data export archive: the sanitised
// database snapshot, every file that belongs to the library with its
// SHA-256, the file map and the manifest, streamed into a temporary archive
// beside the target and renamed onto it when complete. Missing files do not
// fail the export; they become warnings in the manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/export_records.h"
#include "core/utils/error.h"
#include "formats/archive/zip_writer.h"

namespace bq::data_export {

struct DataExportResult {
  std::string path;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t warning_count = 0;
};

// Knobs for tests; the export itself uses the defaults.
struct DataExportOptions {
  uint64_t zip64_threshold = formats::archive::ZipFileWriter::kZip64Threshold;
};

// `connection` is only read, once, by the snapshot copy; `target` must not
// exist yet.
Result<DataExportResult> export_app_data_archive(db::Connection& connection,
                                                 const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& target,
                                                 int64_t export_time,
                                                 const DataExportOptions& options = {});

// The target's parent joined with ".brindlequay-export-<uuid>.zip.tmp".
std::filesystem::path export_temp_archive_path(const std::filesystem::path& target);

// Whether a source file of this name is archived without compression.
bool is_stored_export_file(const std::filesystem::path& source);

// The file map and the manifest entries.
Status write_export_file_map(formats::archive::ZipFileWriter& zip,
                             const formats::archive::ZipEntryOptions& options,
                             const std::vector<DataExportFileMapEntry>& entries);
Status write_export_manifest(formats::archive::ZipFileWriter& zip,
                             const formats::archive::ZipEntryOptions& options,
                             const DataExportManifest& manifest);

}  // namespace bq::data_export
