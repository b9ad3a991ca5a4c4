// Helpers with which the remote log engine reads and advances the remote
// store: complete listings of a prefix, parent collections of a path, cloud
// path normalisation, and the step of a writer head to its next generation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::records {

inline constexpr std::string_view kCloudRoot = "Brindlequay";
inline constexpr int kMaxListPages = 10000;

struct ListingPage {
  std::vector<CloudFileBackedObjectMetadata> entries;
  std::vector<std::string> collections;
  std::optional<std::string> next_cursor;
};

// The two operations of the storage provider that the helpers need.
class RemoteListing {
 public:
  virtual ~RemoteListing() = default;
  virtual Result<ListingPage> list_page(const std::string& prefix,
                                        const std::optional<std::string>& cursor) = 0;
  virtual Status ensure_collection(const std::string& path) = 0;
};

// Trims, drops a leading "/" and empty or "." segments; refuses "..",
// ill-formed text, an empty path and a path outside the root.
Result<std::string> build_cloud_path(std::string_view path);
Result<std::string> cloud_path_under_root(std::string_view path, std::string_view root);

// Every page of one folder, in order: the first without cursor, then each
// page's next cursor, trimmed; a missing or empty cursor ends the listing.
// A cursor met twice, or a next cursor after the last allowed page, fails.
Result<std::vector<ListingPage>> guard_list_paging(RemoteListing& provider,
                                                   std::string_view folder);

// Sorted by path bytes (stable), keeping the first entry of each path.
void sort_unique_by_path(std::vector<CloudFileBackedObjectMetadata>& entries);

// Every object under `prefix`, child collections included, sorted by path
// bytes with one entry per path (the first met).
Result<std::vector<CloudFileBackedObjectMetadata>> list_all_remote_paths(RemoteListing& provider,
                                                                         std::string_view prefix);

// Ensures every collection above `path`, outermost first.
Status ensure_parent_collections(RemoteListing& provider, std::string_view path);

// Moves `head` from `expected_generation` to the next, recording the sorted,
// unique parent digests (none when leaving generation 0).
Status check_generation_transition(CloudFileBackedV3WriterHead& head, uint64_t expected_generation,
                                   std::vector<std::string> parents);

}  // namespace bq::sync::records
