// The change previews of a library organisation: the ten kinds of change an
// organisation proposes, what the apply acts on and what the user is shown,
// with their JSON form in both directions, and the small request records of
// the preview and apply commands.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::library_organize {

// Field name → new value; no value clears the field. Keys in byte order.
using MetadataPatch = std::map<std::string, std::optional<std::string>>;

struct LibraryOrganizeBookMetadata {
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  bool operator==(const LibraryOrganizeBookMetadata&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeBookMetadata, "LibraryOrganizeBookMetadata",
               field("title", &LibraryOrganizeBookMetadata::title),
               field("author", &LibraryOrganizeBookMetadata::author, null_when_absent),
               field("publisher", &LibraryOrganizeBookMetadata::publisher, null_when_absent),
               field("description", &LibraryOrganizeBookMetadata::description, null_when_absent))

struct LibraryOrganizeFolderRef {
  // Empty for a folder that a creation of the same request makes.
  std::string folder_uuid;
  std::string name;
  bool operator==(const LibraryOrganizeFolderRef&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeFolderRef, "LibraryOrganizeFolderRef",
               field("folder_uuid", &LibraryOrganizeFolderRef::folder_uuid),
               field("name", &LibraryOrganizeFolderRef::name))

struct LibraryOrganizeUpdatePreview {
  std::string book_uuid;
  LibraryOrganizeBookMetadata before;
  LibraryOrganizeBookMetadata after;
  MetadataPatch metadata_patch;
  std::vector<std::string> changed_fields;
  bool operator==(const LibraryOrganizeUpdatePreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeUpdatePreview, "LibraryOrganizeUpdatePreview",
               field("book_uuid", &LibraryOrganizeUpdatePreview::book_uuid),
               field("before", &LibraryOrganizeUpdatePreview::before),
               field("after", &LibraryOrganizeUpdatePreview::after),
               field("metadata_patch", &LibraryOrganizeUpdatePreview::metadata_patch),
               field("changed_fields", &LibraryOrganizeUpdatePreview::changed_fields))

struct LibraryOrganizeCreateFolderPreview {
  std::string name;
  bool operator==(const LibraryOrganizeCreateFolderPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeCreateFolderPreview, "LibraryOrganizeCreateFolderPreview",
               field("name", &LibraryOrganizeCreateFolderPreview::name))

struct LibraryOrganizeRenameFolderPreview {
  std::string folder_uuid;
  std::string before_name;
  std::string after_name;
  bool operator==(const LibraryOrganizeRenameFolderPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeRenameFolderPreview, "LibraryOrganizeRenameFolderPreview",
               field("folder_uuid", &LibraryOrganizeRenameFolderPreview::folder_uuid),
               field("before_name", &LibraryOrganizeRenameFolderPreview::before_name),
               field("after_name", &LibraryOrganizeRenameFolderPreview::after_name))

struct LibraryOrganizeMoveBookPreview {
  std::string book_uuid;
  std::string title;
  std::optional<LibraryOrganizeFolderRef> from_folder;
  // None takes the book out of its folder.
  std::optional<LibraryOrganizeFolderRef> to_folder;
  bool operator==(const LibraryOrganizeMoveBookPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeMoveBookPreview, "LibraryOrganizeMoveBookPreview",
               field("book_uuid", &LibraryOrganizeMoveBookPreview::book_uuid),
               field("title", &LibraryOrganizeMoveBookPreview::title),
               field("from_folder", &LibraryOrganizeMoveBookPreview::from_folder, null_when_absent),
               field("to_folder", &LibraryOrganizeMoveBookPreview::to_folder, null_when_absent))

// Shared by the additions and the removals of a tag; the kind tells them apart.
struct LibraryOrganizeBookTagPreview {
  std::string book_uuid;
  std::string title;
  std::string tag;
  bool operator==(const LibraryOrganizeBookTagPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeBookTagPreview, "LibraryOrganizeBookTagPreview",
               field("book_uuid", &LibraryOrganizeBookTagPreview::book_uuid),
               field("title", &LibraryOrganizeBookTagPreview::title),
               field("tag", &LibraryOrganizeBookTagPreview::tag))

struct LibraryOrganizeRenameBookTagPreview {
  std::string before_name;
  std::string after_name;
  uint64_t book_count = 0;
  bool operator==(const LibraryOrganizeRenameBookTagPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeRenameBookTagPreview, "LibraryOrganizeRenameBookTagPreview",
               field("before_name", &LibraryOrganizeRenameBookTagPreview::before_name),
               field("after_name", &LibraryOrganizeRenameBookTagPreview::after_name),
               field("book_count", &LibraryOrganizeRenameBookTagPreview::book_count))

struct LibraryOrganizeRenameAuthorPreview {
  std::string before_name;
  std::string after_name;
  uint64_t book_count = 0;
  bool operator==(const LibraryOrganizeRenameAuthorPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeRenameAuthorPreview, "LibraryOrganizeRenameAuthorPreview",
               field("before_name", &LibraryOrganizeRenameAuthorPreview::before_name),
               field("after_name", &LibraryOrganizeRenameAuthorPreview::after_name),
               field("book_count", &LibraryOrganizeRenameAuthorPreview::book_count))

struct LibraryOrganizeDeleteBookPreview {
  std::string book_uuid;
  std::string title;
  std::optional<std::string> author;
  std::optional<LibraryOrganizeFolderRef> folder;
  bool operator==(const LibraryOrganizeDeleteBookPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeDeleteBookPreview, "LibraryOrganizeDeleteBookPreview",
               field("book_uuid", &LibraryOrganizeDeleteBookPreview::book_uuid),
               field("title", &LibraryOrganizeDeleteBookPreview::title),
               field("author", &LibraryOrganizeDeleteBookPreview::author, null_when_absent),
               field("folder", &LibraryOrganizeDeleteBookPreview::folder, null_when_absent))

struct LibraryOrganizeDeleteFolderPreview {
  std::string folder_uuid;
  std::string name;
  uint64_t book_count = 0;
  bool operator==(const LibraryOrganizeDeleteFolderPreview&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeDeleteFolderPreview, "LibraryOrganizeDeleteFolderPreview",
               field("folder_uuid", &LibraryOrganizeDeleteFolderPreview::folder_uuid),
               field("name", &LibraryOrganizeDeleteFolderPreview::name),
               field("book_count", &LibraryOrganizeDeleteFolderPreview::book_count))

// In the order of the kinds' wire table.
enum class LibraryOrganizeChangeKind : uint8_t {
  UpdateBookMetadata,
  CreateFolder,
  RenameFolder,
  MoveBookToFolder,
  AddBookTag,
  RemoveBookTag,
  RenameBookTag,
  RenameAuthor,
  DeleteBook,
  DeleteFolder,
};
inline constexpr size_t kLibraryOrganizeChangeKindCount = 10;

// "update_book_metadata", "create_folder", ...
std::string_view change_kind_name(LibraryOrganizeChangeKind kind);
// Exact match of a kind value; none for any other text.
std::optional<LibraryOrganizeChangeKind> change_kind_from_name(std::string_view name);

using LibraryOrganizeChangeRecord =
    std::variant<LibraryOrganizeUpdatePreview, LibraryOrganizeCreateFolderPreview,
                 LibraryOrganizeRenameFolderPreview, LibraryOrganizeMoveBookPreview,
                 LibraryOrganizeBookTagPreview, LibraryOrganizeRenameBookTagPreview,
                 LibraryOrganizeRenameAuthorPreview, LibraryOrganizeDeleteBookPreview,
                 LibraryOrganizeDeleteFolderPreview>;

// One change: its kind and the one record that the kind selects. Build it
// with the helpers below so the kind and the record always agree.
struct LibraryOrganizeChangePreview {
  LibraryOrganizeChangeKind kind = LibraryOrganizeChangeKind::CreateFolder;
  LibraryOrganizeChangeRecord record = LibraryOrganizeCreateFolderPreview{};

  template <class R>
  const R& as() const {
    return std::get<R>(record);
  }
  template <class R>
  R& as() {
    return std::get<R>(record);
  }
  bool operator==(const LibraryOrganizeChangePreview&) const = default;
};

LibraryOrganizeChangePreview make_change(LibraryOrganizeUpdatePreview record);
LibraryOrganizeChangePreview make_change(LibraryOrganizeCreateFolderPreview record);
LibraryOrganizeChangePreview make_change(LibraryOrganizeRenameFolderPreview record);
LibraryOrganizeChangePreview make_change(LibraryOrganizeMoveBookPreview record);
// `adding` chooses add_book_tag, else remove_book_tag.
LibraryOrganizeChangePreview make_change(LibraryOrganizeBookTagPreview record, bool adding);
LibraryOrganizeChangePreview make_change(LibraryOrganizeRenameBookTagPreview record);
LibraryOrganizeChangePreview make_change(LibraryOrganizeRenameAuthorPreview record);
LibraryOrganizeChangePreview make_change(LibraryOrganizeDeleteBookPreview record);
LibraryOrganizeChangePreview make_change(LibraryOrganizeDeleteFolderPreview record);

inline LibraryOrganizeChangePreview copy_change_preview(const LibraryOrganizeChangePreview& c) {
  return c;
}

// Reads one change from its object form ({"kind": ..., fields}) or array
// form (["kind", field values...]). Failures carry the reader's message.
Result<LibraryOrganizeChangePreview> read_change_preview(const nlohmann::json& value);

// The `request` argument of the preview command.
struct LibraryOrganizeRequest {
  std::string prompt;
  std::optional<std::string> run_id;
  bool operator==(const LibraryOrganizeRequest&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeRequest, "LibraryOrganizeRequest",
               field("prompt", &LibraryOrganizeRequest::prompt),
               field("run_id", &LibraryOrganizeRequest::run_id, null_when_absent))

struct LibraryOrganizeApplyUpdate {
  std::string book_uuid;
  MetadataPatch metadata_patch;
  bool operator==(const LibraryOrganizeApplyUpdate&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeApplyUpdate, "LibraryOrganizeApplyUpdate",
               field("book_uuid", &LibraryOrganizeApplyUpdate::book_uuid),
               field("metadata_patch", &LibraryOrganizeApplyUpdate::metadata_patch))

}  // namespace bq::library_organize

// Changes read and write through the project's record codec, so lists of
// them and the request records below use the ordinary reader and writer.
template <>
struct bq::json::Codec<bq::library_organize::LibraryOrganizeChangePreview> {
  using T = bq::library_organize::LibraryOrganizeChangePreview;
  static bool read(Source& s, T& out);
  static void write(std::string& o, const T& v);
  static void debug(std::string& o, const T& v, bool multiline, int indent);
  static bool equal(const T& a, const T& b) { return a == b; }
};

namespace bq::library_organize {

// The `request` argument of the apply command. Absent lists are empty, and a
// short array form is never an error.
struct LibraryOrganizeApplyRequest {
  std::vector<LibraryOrganizeChangePreview> changes;
  std::vector<LibraryOrganizeApplyUpdate> updates;
  bool operator==(const LibraryOrganizeApplyRequest&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeApplyRequest, "LibraryOrganizeApplyRequest",
               field("changes", &LibraryOrganizeApplyRequest::changes, defaulted),
               field("updates", &LibraryOrganizeApplyRequest::updates, defaulted))

}  // namespace bq::library_organize
