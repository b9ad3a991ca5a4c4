// Deletions committed by entity key: the latest change record of each
// entity becomes its tombstone at the deletion time, its payload emptied of
// content but keeping the values that identify it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/records/change_record.h"

namespace bq::sync::records {

// Empties a deleted entity's payload in place: strings become "" ("{}"
// under a key ending in "_json"), arrays become empty, objects are scrubbed
// member by member; numbers, booleans, null and the values under identity
// keys stay. `key` is the key the value stands under, none for the payload.
void scrub_tombstone_payload(nlohmann::json& value, std::optional<std::string_view> key);

// The scrub of the payload of a deleted entity of `entity_type`, keeping the
// values its kind's readers check the form of so that the tombstone still
// reads as a record of its kind: a highlight keeps its colour.
void scrub_entity_tombstone(std::string_view entity_type, nlohmann::json& payload);

using LatestRecords =
    std::map<std::pair<CloudSyncScope, CloudSyncEntityKey>, CloudFileBackedChangeRecord>;

// One tombstone per live record, in key order; records already deleted
// are dropped.
std::vector<CloudFileBackedChangeRecord> entity_tombstones(const LatestRecords& latest,
                                                           int64_t deleted_at);

}  // namespace bq::sync::records
