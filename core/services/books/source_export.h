// Copies of a book's stored source file written where the user chooses: to
// a picked file (staged, then put in place) or into a picked folder under a
// free name. Nothing here writes the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/library/books/book_files.h"
#include "core/utils/error.h"

namespace bq::books {

inline constexpr std::string_view kChooseValidFile = "Choose a valid file.";
inline constexpr std::string_view kChooseFileNotFolder = "Choose a file name, not a folder.";
inline constexpr std::string_view kChooseValidFolder = "Choose a valid folder.";
inline constexpr std::string_view kPoisonedExportLock = "poisoned lock: another task failed inside";

struct BookSourceExportInfo {
  std::string default_filename;
  std::string mime;
  uint64_t size = 0;
};
BQ_JSON_RECORD(BookSourceExportInfo, "BookSourceExportInfo",
               field("default_filename", &BookSourceExportInfo::default_filename),
               field("mime", &BookSourceExportInfo::mime),
               field("size", &BookSourceExportInfo::size))

struct BookSourceExportResult {
  std::string output_path;
  std::string filename;
};
BQ_JSON_RECORD(BookSourceExportResult, "BookSourceExportResult",
               field("output_path", &BookSourceExportResult::output_path),
               field("filename", &BookSourceExportResult::filename))

BookSourceExportInfo book_source_export_info(const library::books::BookSourceFile& source);

// Checks the chosen path before the source is located.
Status check_export_file_target(std::string_view output_path);
Status check_export_directory(std::string_view directory_path);

// The whole source staged beside the target and moved over it. The staging
// workspace is recorded in `data_dir`, so that a copy cut off by a kill is
// swept at the next start.
Result<BookSourceExportResult> export_book_source_to_file(
    const library::books::BookSourceFile& source, const std::filesystem::path& output_path,
    const std::filesystem::path& data_dir);

// Under the process-wide export lock: the suggested name in the folder, or
// the first free numbered name, created exclusively so that a file that
// appears meanwhile is never overwritten. When every name is taken the
// export fails and writes nothing. The copy is staged in a workspace in the
// folder, recorded in `data_dir` like the file export's.
Result<BookSourceExportResult> export_book_source_to_directory(
    const library::books::BookSourceFile& source, const std::filesystem::path& directory,
    const std::filesystem::path& data_dir);

// The copy behind the folder export; returns the path written.
Result<std::filesystem::path> copy_to_unique_destination(const std::filesystem::path& source,
                                                         const std::filesystem::path& wanted,
                                                         const std::filesystem::path& data_dir);

}  // namespace bq::books
