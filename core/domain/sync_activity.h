// Sync status helpers: laying live activities over stored activity items,
// the settled book-file record and the checkpoint coverage test. The item,
// row and scope records belong to the sync subsystems, so these work on any
// type with the members they read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::domain {

// Registered activity lists are immutable and shared.
template <class Item>
using LiveSyncActivityRegistry =
    PoisonedMutex<std::vector<std::shared_ptr<const std::vector<Item>>>>;

// Each live activity replaces the stored items of its kind and entity that do
// not wait for the user, and is appended; the last activity of an entity wins.
template <class Item>
void merge_live_sync_activities(LiveSyncActivityRegistry<Item>& registry,
                                std::vector<Item>& items) {
  std::vector<std::shared_ptr<const std::vector<Item>>> snapshot;
  {
    // A poisoned registry is still read as it is.
    auto guard = registry.lock();
    snapshot = *guard;
  }
  for (const auto& list : snapshot) {
    for (const Item& activity : *list) {
      std::erase_if(items, [&](const Item& item) {
        return !item.requires_user_action && item.kind == activity.kind &&
               item.entity_uuid == activity.entity_uuid;
      });
      items.push_back(activity);
    }
  }
}

struct SettledBookFileRecord {
  std::optional<int64_t> optional_time;
  std::string book_uuid;
  std::string file_id;
  std::string remote_path;
  std::string content_sha256;
  std::string mime;
  uint64_t size_bytes = 0;
  int64_t row_updated_at = 0;
  uint64_t settled_at = 0;
};

// `Row` is a `cloud_book_files` row with book_uuid, mime and updated_at; the
// texts and numbers are those just written into the row (`sha256` empty
// when the row has none).
template <class Row>
Result<SettledBookFileRecord> assemble_settled_book_file_record(
    const Row& row, const std::string& file_id, const std::string& remote_path,
    const std::string& sha256, uint64_t size_bytes, uint64_t settled_at) {
  return SettledBookFileRecord{std::nullopt, row.book_uuid, file_id,        remote_path, sha256,
                               row.mime,     size_bytes,    row.updated_at, settled_at};
}

// `Scopes` is a map of writer-head scopes with `watermark` and an optional
// `checkpoint` holding `through_sequence`.
template <class Scopes>
bool scope_lacks_covering_checkpoint(const Scopes& scopes, int64_t sequence) {
  for (const auto& [name, scope] : scopes) {
    if (scope.watermark < sequence) continue;
    if (!scope.checkpoint || scope.checkpoint->through_sequence < sequence) return true;
  }
  return false;
}

// Covered: some scope reaches `sequence` and none of those lacks a checkpoint.
template <class Scopes>
bool transaction_covered_by_checkpoints(const Scopes& scopes, int64_t sequence) {
  const bool reached = std::any_of(scopes.begin(), scopes.end(), [&](const auto& entry) {
    return entry.second.watermark >= sequence;
  });
  return reached && !scope_lacks_covering_checkpoint(scopes, sequence);
}

}  // namespace bq::domain
