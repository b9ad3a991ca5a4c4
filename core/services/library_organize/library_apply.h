// Applying the changes a user confirmed: the request is checked, every
// change is compared with the library as it stands, then the changes are
// applied kind by kind through the ordinary library mutations, each counted
// as applied, skipped or failed, with one change notice for the whole apply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/library/books/book_deletion.h"
#include "core/services/books/book_removal.h"
#include "core/services/library_organize/change_preview.h"
#include "core/utils/error.h"

namespace bq::library_organize {

inline constexpr size_t kMaxApplyChanges = 200;
inline constexpr size_t kMetadataUpdatesPerCall = 50;
inline constexpr std::string_view kMetadataToolName = "metadata.update_books";

// What one confirmed call of the metadata tool gives back: an error with its
// code, or its output (none when the tool gave no result).
struct MetadataToolReply {
  std::optional<std::string> error_code;
  std::string error_message;
  std::optional<nlohmann::json> output;
};

// Runs "metadata.update_books", confirmed, on the apply's connection.
using MetadataToolRunner = std::function<MetadataToolReply(
    db::Connection& conn, const std::string& call_id, const nlohmann::json& arguments)>;

struct LibraryOrganizeApplyOutcome {
  domain::CoreDomainChangeBatch batch;
  uint64_t applied_count = 0;
  uint64_t skipped_count = 0;
  uint64_t failed_count = 0;
};

struct LibraryOrganizeApplyInputs {
  db::Connection& conn;
  books::SearchDocumentRemover& search;
  std::filesystem::path data_dir;
  MetadataToolRunner metadata_tool;
  // Whole Unix seconds; read for every mutation.
  std::function<int64_t()> now;
};

Result<LibraryOrganizeApplyOutcome> apply_library_organize_changes(
    const LibraryOrganizeApplyInputs& inputs, LibraryOrganizeApplyRequest request, bool confirmed);

// Applied (true) or skipped (false); an error counts the change as failed.
Result<bool> apply_book_tag_change(db::Connection& conn,
                                   const LibraryOrganizeBookTagPreview& change, bool adding,
                                   int64_t now);

// After a committed deletion: the books' search documents, the notes the
// deletion detached, and the reading profile. The first error ends it.
Status finish_book_deletion(db::Connection& conn, books::SearchDocumentRemover& search,
                            const library::books::BookDeletionOutcome& outcome);

// "target folder not found: {}" with the reference's name.
Error target_folder_not_found_error(const LibraryOrganizeFolderRef& folder);

}  // namespace bq::library_organize

namespace bq::library_organize {

// The metadata tool through the library AI tool dispatcher.
MetadataToolReply run_metadata_tool(db::Connection& conn, const std::string& call_id,
                                    const nlohmann::json& arguments);

}  // namespace bq::library_organize
