// The entity keys and link changes of synchronised change records, and the
// small steps the sync projection takes over them: the live link of an
// entity, the books a list of records refers to, and taking indexed
// references out by key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {

// One synchronised entity; ordered by type, then uuid (byte order).
struct CloudSyncEntityKey {
  std::string entity_type;
  std::string entity_uuid;
  auto operator<=>(const CloudSyncEntityKey&) const = default;
  bool operator==(const CloudSyncEntityKey&) const = default;
};
BQ_JSON_RECORD(CloudSyncEntityKey, "CloudSyncEntityKey",
               field("entity_type", &CloudSyncEntityKey::entity_type),
               field("entity_uuid", &CloudSyncEntityKey::entity_uuid))

// One link from an entity to another.
struct CloudFileBackedLinkChange {
  std::string relation;  // e.g. "required_parent.note", "context.book"
  std::string kind;      // "required_parent", "context_route", "owned_content", "weak_association"
  CloudSyncEntityKey source;
  CloudSyncEntityKey target;
  int64_t version = 0;
  bool tombstone = false;
  bool operator==(const CloudFileBackedLinkChange&) const = default;
};

struct LiveLink {
  CloudSyncEntityKey entity;  // the matched end
  CloudSyncEntityKey other;   // the other end
  std::string relation;
  bool operator==(const LiveLink&) const = default;
};

// The first link that is not a tombstone and has `entity` at one end.
std::optional<LiveLink> find_live_link(const std::vector<CloudFileBackedLinkChange>& link_changes,
                                       const CloudSyncEntityKey& entity);

// A reference that the projection of a change record yields.
struct ProjectedReference {
  std::string kind;  // e.g. "book"
  std::string target;
  bool operator==(const ProjectedReference&) const = default;
};

// The targets of every "book" reference of the records, in record order;
// `project` gives a record's references.
template <class Record>
std::vector<std::string> book_references(
    const std::vector<Record>& records,
    const std::function<std::vector<ProjectedReference>(const Record&)>& project) {
  std::vector<std::string> books;
  for (const Record& record : records) {
    for (ProjectedReference& ref : project(record)) {
      if (ref.kind == "book") books.push_back(std::move(ref.target));
    }
  }
  return books;
}

// Removes and yields the index entry of each key, in ascending key order;
// keys without an entry are skipped.
template <class Value>
std::vector<std::pair<CloudSyncEntityKey, Value>> take_indexed_references(
    std::vector<CloudSyncEntityKey> keys, std::map<CloudSyncEntityKey, Value>& index) {
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<CloudSyncEntityKey, Value>> taken;
  for (const CloudSyncEntityKey& key : keys) {
    auto node = index.extract(key);
    if (node) taken.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  return taken;
}

}  // namespace bq::domain
