// The listing of the writer heads under Brindlequay/v3/heads with which a
// remote state load starts. A provider that keeps a change log reports
// only what changed since a stored delta cursor; the unchanged heads are
// then taken from the cached known heads. A provider without one (all of
// this system's providers) is listed in full. The heads cursor is stored
// only beside the snapshot whose heads it continues.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/sync/engine/state_store.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3KnownHead;

// One answer of a provider's change log.
struct FileBackedChangePage {
  // Objects under the prefix created or changed.
  std::vector<CloudFileBackedObjectMetadata> changed;
  // Paths under the prefix removed.
  std::vector<std::string> removed;
  // The cursor of the next page of the same change listing.
  std::optional<std::string> next_page;
  // Where the next change listing starts; given when this one is complete.
  std::optional<std::string> delta_cursor;
};

// The change log of a provider that keeps one. A provider implements it
// beside FileBackedStorageProvider; one that does not keeps no change log.
class FileBackedChangeLog {
 public:
  virtual ~FileBackedChangeLog() = default;
  // None when the log cannot answer for the prefix. A cursor no longer
  // honoured fails with DeltaCursorExpired in the error's causes.
  virtual Result<std::optional<FileBackedChangePage>> list_changes_page(
      const std::string& prefix, const std::optional<std::string>& cursor) = 0;
};

// The provider's change listing of one page; none when it keeps no log.
Result<std::optional<FileBackedChangePage>> list_changes_page(
    storage::FileBackedStorageProvider& provider, const std::string& prefix,
    const std::optional<std::string>& cursor);

struct HeadsListing {
  // One per head document, ascending by path bytes (a full listing keeps
  // the provider's order).
  std::vector<CloudFileBackedObjectMetadata> entries;
  // The delta cursor to store with the next snapshot.
  std::optional<std::string> cursor;
  // Writers whose head documents were removed since the stored cursor.
  std::set<std::string> removed_writers;
  // True when the heads came from listing Brindlequay/v3/heads.
  bool listed = true;
};

HeadsListing full_listing_result(std::vector<CloudFileBackedObjectMetadata> entries);

// The heads as the change log reports them from `stored_cursor`, applied to
// the cached heads (or from nothing without a cursor). None when the
// provider keeps no change log, or when a listing started without a cursor
// is told its cursor expired.
Result<std::optional<HeadsListing>> list_remote_heads_delta(
    storage::FileBackedStorageProvider& provider,
    const std::map<std::string, CloudFileBackedV3KnownHead>& cached_heads,
    const std::optional<std::string>& stored_cursor);

// The heads listing of a remote state load with a state store: from the
// stored heads cursor when it can be completed against the cached heads,
// once more from nothing when that cursor expired, and in full when the
// provider keeps no change log. The listing's cursor is stored only with
// the next snapshot.
Result<HeadsListing> list_heads_for_load(
    storage::FileBackedStorageProvider& provider, FileBackedV3StateStore& state_store,
    const std::map<std::string, CloudFileBackedV3KnownHead>& cached_heads);

}  // namespace bq::sync::engine
