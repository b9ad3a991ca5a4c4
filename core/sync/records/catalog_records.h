// The catalog-scope records of synchronisation: one entry per book (its
// metadata, the user's state of it, its read-aloud progress and its cover
// reference) and one per stored book file. Each has four codecs: to and
// from a JSON value (keys sorted by bytes) and to and from compact JSON text
// (keys in declaration order). Decoding takes the object or the array form
// and checks JSON types only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/error.h"

namespace bq::sync::records {

enum class CloudCoverMode { None, Generated, Image };
BQ_JSON_ENUM(CloudCoverMode, "CloudCoverMode", item(CloudCoverMode::None, "none", "None"),
             item(CloudCoverMode::Generated, "generated", "Generated"),
             item(CloudCoverMode::Image, "image", "Image"))

// A stored cover image in the remote layout.
struct CloudCoverObject {
  std::string sha256;
  std::string mime;
  int64_t size_bytes = 0;
  std::string cloud_path;

  bool operator==(const CloudCoverObject&) const = default;
};
BQ_JSON_RECORD(CloudCoverObject, "CloudCoverObject", field("sha256", &CloudCoverObject::sha256),
               field("mime", &CloudCoverObject::mime),
               field("size_bytes", &CloudCoverObject::size_bytes),
               field("cloud_path", &CloudCoverObject::cloud_path))

// The cover choice of a book: none, generated, or an image object.
struct CloudBookCover {
  int64_t version = 0;
  CloudCoverMode mode = CloudCoverMode::None;
  std::string source;
  std::optional<CloudCoverObject> object;

  bool operator==(const CloudBookCover&) const = default;
};
BQ_JSON_RECORD(CloudBookCover, "CloudBookCover", field("version", &CloudBookCover::version),
               field("mode", &CloudBookCover::mode), field("source", &CloudBookCover::source),
               field("object", &CloudBookCover::object, null_when_absent))

// Where read-aloud stopped in a book.
struct CloudBookTtsProgress {
  std::optional<uint32_t> section_index;
  std::optional<std::string> locator;
  std::optional<std::string> sentence_mark;
  std::optional<std::string> sentence_text_hash;

  bool operator==(const CloudBookTtsProgress&) const = default;
};
BQ_JSON_RECORD(CloudBookTtsProgress, "CloudBookTtsProgress",
               field("section_index", &CloudBookTtsProgress::section_index, null_when_absent),
               field("locator", &CloudBookTtsProgress::locator, null_when_absent),
               field("sentence_mark", &CloudBookTtsProgress::sentence_mark, null_when_absent),
               field("sentence_text_hash", &CloudBookTtsProgress::sentence_text_hash,
                     null_when_absent))

// Entity type "book". Only `cover` is left out when absent; every other
// absent member is written as null.
struct CloudBookCatalogEntry {
  std::optional<CloudBookCover> cover;
  std::string book_uuid;
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::string> source_type;
  std::optional<std::string> text_epub_revision;
  std::optional<int64_t> source_updated_at;
  std::optional<int64_t> finished_at;
  std::optional<std::string> user_rating;
  std::optional<std::string> user_comment;
  std::optional<int64_t> user_state_updated_at;
  std::optional<CloudBookTtsProgress> tts_progress;
  std::optional<int64_t> tts_progress_updated_at;
  std::optional<int64_t> last_uploaded_at;
  std::optional<int64_t> deleted_at;

  bool operator==(const CloudBookCatalogEntry&) const = default;
};
BQ_JSON_RECORD(
    CloudBookCatalogEntry, "CloudBookCatalogEntry", field("cover", &CloudBookCatalogEntry::cover),
    field("book_uuid", &CloudBookCatalogEntry::book_uuid),
    field("title", &CloudBookCatalogEntry::title),
    field("author", &CloudBookCatalogEntry::author, null_when_absent),
    field("publisher", &CloudBookCatalogEntry::publisher, null_when_absent),
    field("description", &CloudBookCatalogEntry::description, null_when_absent),
    field("source_type", &CloudBookCatalogEntry::source_type, null_when_absent),
    field("text_epub_revision", &CloudBookCatalogEntry::text_epub_revision, null_when_absent),
    field("source_updated_at", &CloudBookCatalogEntry::source_updated_at, null_when_absent),
    field("finished_at", &CloudBookCatalogEntry::finished_at, null_when_absent),
    field("user_rating", &CloudBookCatalogEntry::user_rating, null_when_absent),
    field("user_comment", &CloudBookCatalogEntry::user_comment, null_when_absent),
    field("user_state_updated_at", &CloudBookCatalogEntry::user_state_updated_at, null_when_absent),
    field("tts_progress", &CloudBookCatalogEntry::tts_progress, null_when_absent),
    field("tts_progress_updated_at", &CloudBookCatalogEntry::tts_progress_updated_at,
          null_when_absent),
    field("last_uploaded_at", &CloudBookCatalogEntry::last_uploaded_at, null_when_absent),
    field("deleted_at", &CloudBookCatalogEntry::deleted_at, null_when_absent))

// Entity type "book_file": one stored file of a book. The digest's form is
// not checked here.
struct CloudBookFileCatalogEntry {
  std::string uuid;
  std::string book_uuid;
  std::optional<std::string> file_id;
  std::optional<std::string> cloud_path;
  std::string sha256;
  int64_t size_bytes = 0;
  std::optional<std::string> mime;
  std::optional<int64_t> source_updated_at;
  std::optional<int64_t> uploaded_at;
  std::optional<int64_t> deleted_at;

  bool operator==(const CloudBookFileCatalogEntry&) const = default;
};
BQ_JSON_RECORD(CloudBookFileCatalogEntry, "CloudBookFileCatalogEntry",
               field("uuid", &CloudBookFileCatalogEntry::uuid),
               field("book_uuid", &CloudBookFileCatalogEntry::book_uuid),
               field("file_id", &CloudBookFileCatalogEntry::file_id, null_when_absent),
               field("cloud_path", &CloudBookFileCatalogEntry::cloud_path, null_when_absent),
               field("sha256", &CloudBookFileCatalogEntry::sha256),
               field("size_bytes", &CloudBookFileCatalogEntry::size_bytes),
               field("mime", &CloudBookFileCatalogEntry::mime, null_when_absent),
               field("source_updated_at", &CloudBookFileCatalogEntry::source_updated_at,
                     null_when_absent),
               field("uploaded_at", &CloudBookFileCatalogEntry::uploaded_at, null_when_absent),
               field("deleted_at", &CloudBookFileCatalogEntry::deleted_at, null_when_absent))

// Written through the codecs of every entity record (entry_to_value,
// entry_to_json) and selected from change records by these entity types.
template <>
inline constexpr EntityKind kEntityKind<CloudBookCatalogEntry>{"book", CloudSyncScope::Catalog};
template <>
inline constexpr EntityKind kEntityKind<CloudBookFileCatalogEntry>{"book_file",
                                                                   CloudSyncScope::Catalog};

// Decoding failures carry the JSON reader's texts; from text they end in
// " at line {} column {}".
Result<CloudBookCatalogEntry> book_catalog_entry_from_json(std::string_view text);
Result<CloudBookFileCatalogEntry> book_file_catalog_entry_from_json(std::string_view text);

// Every device names a book's stored files and folders after its uuid, so a
// uuid taken from another device must be one safe name that no other uuid
// shares: 1 to 128 ASCII letters, digits, "-" or "_". Fails with
// "invalid book uuid".
Status check_catalog_book_uuid(std::string_view book_uuid);

}  // namespace bq::sync::records
