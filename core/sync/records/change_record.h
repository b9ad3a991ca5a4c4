// The change record, the unit of synchronisation in the remote log: the
// latest state of one entity as a JSON value, or its deletion, with the links
// the entity holds to other entities. Its canonical bytes are part of every
// document that holds it, so the writer is exact and the reader strict.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/sync_links.h"
#include "core/domain/sync_log_errors.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::sync::records {

using domain::CloudSyncEntityKey;
using domain::CloudSyncScope;

enum class CloudFileBackedRelationKind {
  RequiredParent,
  ContextRoute,
  OwnedContent,
  WeakAssociation
};
BQ_JSON_ENUM(CloudFileBackedRelationKind, "CloudFileBackedRelationKind",
             item(CloudFileBackedRelationKind::RequiredParent, "required_parent", "RequiredParent"),
             item(CloudFileBackedRelationKind::ContextRoute, "context_route", "ContextRoute"),
             item(CloudFileBackedRelationKind::OwnedContent, "owned_content", "OwnedContent"),
             item(CloudFileBackedRelationKind::WeakAssociation, "weak_association",
                  "WeakAssociation"))

struct CloudFileBackedLinkChange {
  std::string relation;
  CloudFileBackedRelationKind kind = CloudFileBackedRelationKind::RequiredParent;
  CloudSyncEntityKey source;
  CloudSyncEntityKey target;
  int64_t version = 0;
  bool tombstone = false;
};
BQ_JSON_RECORD(CloudFileBackedLinkChange, "CloudFileBackedLinkChange",
               field("relation", &CloudFileBackedLinkChange::relation),
               field("kind", &CloudFileBackedLinkChange::kind),
               field("source", &CloudFileBackedLinkChange::source),
               field("target", &CloudFileBackedLinkChange::target),
               field("version", &CloudFileBackedLinkChange::version),
               field("tombstone", &CloudFileBackedLinkChange::tombstone))

// A parsed JSON value carried inside a change record. Unlike the records
// around it, an object member given twice keeps its last value, and the
// value is written with its object keys in ascending byte order.
struct SyncPayload {
  nlohmann::json value;
  bool operator==(const SyncPayload& other) const { return value == other.value; }
};

struct CloudFileBackedChangeRecord {
  CloudSyncScope scope = CloudSyncScope::Account;
  std::string entity_type;
  std::string entity_uuid;
  std::vector<CloudFileBackedLinkChange> link_changes;
  std::optional<std::string> book_uuid;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  SyncPayload payload;

  CloudSyncEntityKey key() const { return {entity_type, entity_uuid}; }
};

// The canonical bytes of one record, appended to `out`.
void append_change_record(std::string& out, const CloudFileBackedChangeRecord& record);
// The canonical bytes of a list of records: a JSON array.
void append_change_records(std::string& out, const std::vector<CloudFileBackedChangeRecord>& list);
// Reads a JSON array of change records (a whole text; white space around it).
Result<std::vector<CloudFileBackedChangeRecord>> change_records_from_json(std::string_view text);
Result<CloudSyncEntityKey> entity_key_from_json(std::string_view text);

}  // namespace bq::sync::records

namespace bq::json {
template <>
struct Codec<sync::records::SyncPayload> {
  static bool read(Source& s, sync::records::SyncPayload& out);
  static void write(std::string& o, const sync::records::SyncPayload& v) {
    append_json_value(o, v.value);
  }
  static void debug(std::string& o, const sync::records::SyncPayload& v, bool ml, int ind) {
    append_debug_value(o, v.value, ml, ind);
  }
  static bool equal(const sync::records::SyncPayload& a, const sync::records::SyncPayload& b) {
    return a == b;
  }
};
}  // namespace bq::json

namespace bq::sync::records {
BQ_JSON_RECORD(CloudFileBackedChangeRecord, "CloudFileBackedChangeRecord",
               field("scope", &CloudFileBackedChangeRecord::scope),
               field("entity_type", &CloudFileBackedChangeRecord::entity_type),
               field("entity_uuid", &CloudFileBackedChangeRecord::entity_uuid),
               field("link_changes", &CloudFileBackedChangeRecord::link_changes,
                     defaulted | omit_when_empty),
               field("book_uuid", &CloudFileBackedChangeRecord::book_uuid, null_when_absent),
               field("updated_at", &CloudFileBackedChangeRecord::updated_at),
               field("deleted_at", &CloudFileBackedChangeRecord::deleted_at, null_when_absent),
               field("payload", &CloudFileBackedChangeRecord::payload))
}  // namespace bq::sync::records
