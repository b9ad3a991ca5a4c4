// Conflicts between a pulled record and the local row: the tolerant
// comparison of two JSON snapshots and the conflict rows, one open row for
// each pair of versions of an entity, settled once both sides agree.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"

namespace bq::sync::local_state {

struct CloudSyncConflict {
  std::string uuid;
  std::string entity_type;
  std::string entity_uuid;
  std::optional<std::string> book_uuid;
  std::string local_snapshot_json;
  std::string remote_snapshot_json;
  std::string policy;
  std::string status = "open";
  int64_t created_at = 0;
  int64_t updated_at = 0;
  bool operator==(const CloudSyncConflict&) const = default;
};

// Fails with "parse {label}", the reader's failure as its cause.
Result<nlohmann::json> parse_snapshot_json(std::string_view text, std::string_view label);
// Numbers within a relative 1e-12, objects over their shared keys with
// `device_id` never compared, arrays element by element.
bool json_values_equal(const nlohmann::json& left, const nlohmann::json& right);
Result<bool> snapshot_json_equal(std::string_view left, std::string_view right);

// Records the open conflict of the entity and policy, or refreshes the one
// holding the same two versions (whichever side holds which); when the two
// snapshots agree, settles the entity's agreeing open conflicts instead.
Result<CloudSyncConflict> record_cloud_sync_conflict(db::Connection& conn,
                                                     CloudSyncConflict conflict);
// A new open conflict of the entity under `policy`, created at `now`.
Status record_open_conflict(db::Connection& conn, std::string_view entity_type,
                            std::string_view entity_uuid, std::optional<std::string> book_uuid,
                            std::string local_snapshot, std::string remote_snapshot,
                            std::string_view policy, int64_t now);
Result<int64_t> resolve_cloud_sync_conflicts(db::Connection& conn, std::string_view entity_type,
                                             std::string_view entity_uuid, int64_t now);

}  // namespace bq::sync::local_state
