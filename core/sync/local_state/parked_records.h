// The one statement that parks a pulled record until the row it hangs on
// (book, folder, note, thread) arrives. Every applier parks through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// What a parked record waits for besides its book.
struct ParkedRecordParent {
  std::string entity_type;
  std::string entity_uuid;
};

struct ParkedRemoteRecord {
  std::string_view scope;
  std::string_view entity_type;
  std::string_view entity_uuid;
  std::optional<std::string_view> book_uuid;
  std::optional<ParkedRecordParent> parent;
  int64_t remote_version = 0;
  std::string_view payload_json;
};

// One row per scope, entity type and entity uuid. Keys are trimmed; a blank
// scope, type or uuid writes nothing and succeeds. A blank book or parent
// part is stored as NULL. A newer version makes the row due at once; the
// same version refreshes the payload and keeps its back-off; an older one
// keeps the stored version and payload.
Status park_remote_record(db::Connection& conn, const ParkedRemoteRecord& record, int64_t now);

// A deletion of the entity at `deleted_version` that had nothing here to
// delete supersedes the entity's parked record of an older version, which
// would otherwise bring the entity back once its book or parent arrives.
Status drop_parked_record_before(db::Connection& conn, std::string_view scope,
                                 std::string_view entity_type, std::string_view entity_uuid,
                                 int64_t deleted_version);

// A pulled record that could not be applied: it waits among the parked
// records with its reason while the rest of its batch and later batches
// apply.
struct SetAsideRecord {
  std::string entity_type;
  std::string entity_uuid;
  std::string reason;
  bool operator==(const SetAsideRecord&) const = default;
};

// Up to `limit` parked records of any scope that wait with a reason (a
// failed apply or replay), the oldest first (then by kind and uuid).
Result<std::vector<SetAsideRecord>> list_set_aside_records(db::Connection& conn, int64_t limit);

// What a run says of the records set aside, in words the Sync page shows
// whole: how many, and the first few by kind, uuid and reason.
std::string describe_set_aside_records(const std::vector<SetAsideRecord>& records);

}  // namespace bq::sync::local_state
