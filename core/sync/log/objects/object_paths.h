// Where content objects (book files, user fonts, covers) live in the remote
// layout, how their names are formed from their digests, and which paths
// count as content of the current layout. Pure: no network, no disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::sync::log::objects {

inline constexpr std::string_view kBooksRoot = "Brindlequay/v3/objects/books";
inline constexpr std::string_view kFontsRoot = "Brindlequay/v3/objects/fonts";
inline constexpr std::string_view kCoversRoot = "Brindlequay/v3/objects/covers";
inline constexpr std::string_view kEarlierBooksRoot = "Brindlequay/books";
inline constexpr std::string_view kEarlierFontsRoot = "Brindlequay/fonts";
// Repair requests: a device that fetched a book object and found it damaged
// (cut short, other bytes, gone) leaves one named by the book's digest, and
// a device holding the book whole sends it again. Devices that know nothing
// of the folder leave it alone.
inline constexpr std::string_view kBookRepairsRoot = "Brindlequay/v3/repairs/books";

// A content object marked for deletion by the reference-aware collection.
struct CloudFileBackedV3ContentGcCandidate {
  std::string path;
  int64_t eligible_at = 0;
  std::optional<std::string> marked_etag;
  int64_t marked_size_bytes = 0;
  std::optional<int64_t> marked_updated_at;

  bool operator==(const CloudFileBackedV3ContentGcCandidate&) const = default;
};
BQ_JSON_RECORD(CloudFileBackedV3ContentGcCandidate, "CloudFileBackedV3ContentGcCandidate",
               field("path", &CloudFileBackedV3ContentGcCandidate::path),
               field("eligible_at", &CloudFileBackedV3ContentGcCandidate::eligible_at),
               field("marked_etag", &CloudFileBackedV3ContentGcCandidate::marked_etag,
                     null_when_absent),
               field("marked_size_bytes", &CloudFileBackedV3ContentGcCandidate::marked_size_bytes),
               field("marked_updated_at", &CloudFileBackedV3ContentGcCandidate::marked_updated_at,
                     null_when_absent))

// Trimmed and ASCII lower-cased; kept as it is when that gives 64 hex
// digits, else made safe as one name component.
std::string object_name_for_hash(std::string_view sha256);
// Trimmed; every character but ASCII letters, digits, "-", "." and "_"
// becomes "_" (a non-ASCII character once, whatever its length); "", "."
// and ".." give "item".
std::string safe_file_component(std::string_view text);

// The normalised path when it names one object of the current layout: a
// single name below the books or fonts root, or a folder and a 64-digit hex
// name below the covers root.
std::optional<std::string> content_object_path(std::string_view path);
// The normalised path when it lies under the root that its leading bytes
// select (the earlier books root when none matches).
Result<std::string> object_path_in_root(std::string_view path);

// Whether the path starts with a current-layout content root and a slash;
// compared as given, without normalisation.
bool is_current_layout_content(std::string_view path);
// The candidates that lie under a current-layout content root, in order.
std::vector<CloudFileBackedV3ContentGcCandidate> v3_content_gc_candidates(
    const std::vector<CloudFileBackedV3ContentGcCandidate>& candidates);

// The entity type of a dependent-record collection ("cloud_notes" gives
// "note"); names are compared exactly.
std::optional<std::string_view> entity_type_for_collection(std::string_view collection);

}  // namespace bq::sync::log::objects
