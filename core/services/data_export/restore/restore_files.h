// The files of a restore: the archive's file map decides, entry by entry,
// which files come into the library and where; each accepted file is copied
// out of the archive into the staging directory and verified before
// anything in the library changes, and the database copy is made to agree
// (book paths rewritten, rows of fonts whose file does not come dropped).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/restore/restore_staging.h"
#include "formats/archive/archive.h"

namespace bq::services::data_export::restore {

struct RestoreFileMapEntry {
  std::string kind;
  std::optional<std::string> book_uuid;
  std::optional<std::string> entity_uuid;
  std::string original_path;
  std::string archive_path;
  std::string sha256;
  uint64_t size_bytes = 0;
};

struct RestoreWarning {
  std::string kind;
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> book_uuid;
};

struct FileReconciliation {
  std::vector<RestoreWarning> warnings;
  uint64_t restored_files = 0;
};

// Letters, digits, '-', '.' and '_' kept, every other code point one '_',
// outer dots trimmed, "item" when nothing is left.
std::string sanitize_archive_name(std::string_view text);
// The sanitised last component of `path`, or `fallback` when it is not an
// ordinary name.
std::string archive_file_name(std::string_view path, std::string_view fallback);

// Copies the entry into "incoming/{n}" of the staging directory, checking
// its size and SHA-256 (and, for a theme package, its id), and adds it to
// the staged list.
Status verify_and_stage_restore_file(RestoreStaging& staging,
                                     const formats::archive::ArchiveIndex& archive,
                                     const RestoreFileMapEntry& entry,
                                     const std::filesystem::path& target);

Result<FileReconciliation> reconcile_restore_files(const std::vector<RestoreFileMapEntry>& entries,
                                                   db::Connection& copy, db::Connection& library,
                                                   const std::filesystem::path& data_dir,
                                                   const formats::archive::ArchiveIndex& archive,
                                                   RestoreStaging& staging);

}  // namespace bq::services::data_export::restore
