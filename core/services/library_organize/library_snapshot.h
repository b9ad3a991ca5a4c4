// The questions an organisation asks of its library snapshot (folders by
// uuid or name, a book's folder and tags, authors by name, metadata) and the
// two text rules every model-supplied text passes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/books/library_readers.h"
#include "core/services/library_organize/change_preview.h"
#include "core/utils/error.h"

namespace bq::library_organize {

using library::books::build_library_organize_snapshot;
using library::books::LibraryOrganizeSnapshot;

// Trimmed of Unicode white space, then the full Unicode lowercase mapping.
// Folder and author names are matched by this key.
std::string folder_name_key(std::string_view name);

// U+0000 to U+001F or U+007F to U+009F.
bool has_control_character(std::string_view text);

// A required, non-blank string entry of an object, trimmed: "missing {}",
// "{} is too long" (more than `max_chars` scalar values) or "{} contains
// control characters", each naming the key.
Result<std::string_view> required_text_field(const nlohmann::json& value, std::string_view key,
                                             size_t max_chars);

// "{} cannot be empty", "{} is too long", "{} contains control characters",
// each naming `name`, checked on the trimmed text in that order.
Status check_text_value(std::string_view text, std::string_view name, size_t max_chars);

// "unknown folder_uuid: {}" when no folder has the uuid.
Result<LibraryOrganizeFolderRef> folder_ref_by_uuid(const LibraryOrganizeSnapshot& snapshot,
                                                    std::string_view folder_uuid);
// The first folder whose name key equals that of `name`.
std::optional<std::string> find_folder_uuid_by_name(const LibraryOrganizeSnapshot& snapshot,
                                                    std::string_view name);
// None when the book is in no folder or its folder is not in the list.
std::optional<LibraryOrganizeFolderRef> folder_ref_of_book(const LibraryOrganizeSnapshot& snapshot,
                                                           std::string_view book_uuid);
bool book_has_tag(const LibraryOrganizeSnapshot& snapshot, std::string_view book_uuid,
                  std::string_view tag_key);
LibraryOrganizeBookMetadata book_metadata_of(const db::LibraryBook& book);

// {"name", "book_count"} per distinct trimmed author, names in byte order.
std::vector<nlohmann::json> author_summaries(const std::vector<db::LibraryBook>& books);
// {"folder_uuid", "name", "book_count"} per folder, in folder-list order.
std::vector<nlohmann::json> folder_summaries(const LibraryOrganizeSnapshot& snapshot);

struct ResolvedAuthor {
  std::string name;
  uint64_t book_count = 0;
};
// The exact trimmed name first, else the one name with the same key:
// "unknown author: {}" or "ambiguous author name: {}".
Result<ResolvedAuthor> resolve_author_name(const std::vector<db::LibraryBook>& books,
                                           std::string_view name);
// The same over the snapshot's books, through its author indexes.
Result<ResolvedAuthor> resolve_author_name(const LibraryOrganizeSnapshot& snapshot,
                                           std::string_view name);

// Compact JSON, object keys in byte order; "null" when writing fails.
std::string json_text_or_null(const nlohmann::json& value);

}  // namespace bq::library_organize
