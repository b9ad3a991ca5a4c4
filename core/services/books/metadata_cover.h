// The metadata and cover of an import job: the format reader chosen by the
// file's extension, the merge into the job input (the input's values win)
// and the check of the default-cover mode for a book that brings none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/setting_values.h"
#include "core/services/books/ingest_input.h"
#include "core/utils/error.h"

namespace bq::books {

// The descriptive fields and the cover of a book, as read or decided, with
// the page progression direction its package declares.
struct ImportMetadata : ImportDescription {
  std::optional<std::string> page_progression_direction;

  bool operator==(const ImportMetadata&) const = default;
};

// The error code of a default cover whose picked image is not on disk yet;
// the drain holds the job until the image arrives.
inline constexpr std::string_view kDefaultCoverImagePendingCode = "default_cover_image_pending";

Result<ImportMetadata> read_book_metadata(const BookIngestInput& input);
void merge_metadata_into_input(BookIngestInput& input, ImportMetadata metadata);
Result<ImportMetadata> read_import_metadata_and_cover(db::Connection& conn, BookIngestInput input);

}  // namespace bq::books
