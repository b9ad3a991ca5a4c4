// The open conflicts of the sync as a page shows them: what each record is
// in words, the content of the two versions that differ, when and where
// each was made as far as its snapshot tells, and which of the two this
// computer holds now.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/sync/local_state/conflicts.h"

namespace bq::services::cloud_sync {

// The content of one version of a record: the members its kind has; a note
// gives its text as plain text.
struct ConflictVersionContent {
  bool deleted = false;
  std::optional<std::string> title;
  std::optional<std::string> text;
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<std::string> style;
  bool operator==(const ConflictVersionContent&) const = default;
};

struct ConflictVersion {
  ConflictVersionContent content;
  // The later of the version's change and deletion times.
  std::optional<int64_t> changed_at;
  // The device that made it, when the snapshot names one.
  std::optional<std::string> device_uuid;
  std::optional<std::string> device_name;
  // This computer holds this version now.
  bool current = false;
};

struct OpenSyncConflict {
  std::string uuid;
  std::string entity_type;
  std::string entity_uuid;
  std::string policy;
  // The record in words: a note's title (else the start of its text), a
  // folder's or tag's name, a highlight's text.
  std::optional<std::string> label;
  std::optional<std::string> book_title;
  // The content members in which the two versions differ, in member order
  // ("deleted", "title", "text", "name", "color", "style").
  std::vector<std::string> differing;
  // Either version can be kept here; false for the kinds whose versions this
  // page cannot write back.
  bool resolvable = false;
  ConflictVersion this_device;
  ConflictVersion other_device;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct OpenSyncConflictList {
  std::vector<OpenSyncConflict> conflicts;
};

// The kinds whose versions can be written back.
bool conflict_kind_resolvable(std::string_view entity_type);
// Of a resolvable kind, and both snapshots hold a version.
bool conflict_versions_resolvable(std::string_view entity_type, const nlohmann::json& local,
                                  const nlohmann::json& remote);

// The content of a snapshot of a record of `entity_type`.
ConflictVersionContent conflict_version_content(std::string_view entity_type,
                                                const nlohmann::json& snapshot);

// The content of the row this computer holds now; none without a row or for
// a kind that is not resolvable.
Result<std::optional<ConflictVersionContent>> current_version_content(db::Connection& conn,
                                                                      std::string_view entity_type,
                                                                      std::string_view entity_uuid);

// Fails with code "sync_conflict_not_found" for an unknown uuid.
Result<sync::local_state::CloudSyncConflict> load_sync_conflict(db::Connection& conn,
                                                                std::string_view uuid);

// The open conflicts of the user's records (not of the devices' entries),
// the newest first.
Result<OpenSyncConflictList> list_open_sync_conflicts(db::Connection& conn);

}  // namespace bq::services::cloud_sync

namespace bq::services::cloud_sync {
BQ_JSON_RECORD(ConflictVersionContent, "ConflictVersionContent",
               field("deleted", &ConflictVersionContent::deleted),
               field("title", &ConflictVersionContent::title, null_when_absent),
               field("text", &ConflictVersionContent::text, null_when_absent),
               field("name", &ConflictVersionContent::name, null_when_absent),
               field("color", &ConflictVersionContent::color, null_when_absent),
               field("style", &ConflictVersionContent::style, null_when_absent))
BQ_JSON_RECORD(ConflictVersion, "ConflictVersion", field("content", &ConflictVersion::content),
               field("changed_at", &ConflictVersion::changed_at, null_when_absent),
               field("device_uuid", &ConflictVersion::device_uuid, null_when_absent),
               field("device_name", &ConflictVersion::device_name, null_when_absent),
               field("current", &ConflictVersion::current))
BQ_JSON_RECORD(OpenSyncConflict, "OpenSyncConflict", field("uuid", &OpenSyncConflict::uuid),
               field("entity_type", &OpenSyncConflict::entity_type),
               field("entity_uuid", &OpenSyncConflict::entity_uuid),
               field("policy", &OpenSyncConflict::policy),
               field("label", &OpenSyncConflict::label, null_when_absent),
               field("book_title", &OpenSyncConflict::book_title, null_when_absent),
               field("differing", &OpenSyncConflict::differing),
               field("resolvable", &OpenSyncConflict::resolvable),
               field("this_device", &OpenSyncConflict::this_device),
               field("other_device", &OpenSyncConflict::other_device),
               field("created_at", &OpenSyncConflict::created_at),
               field("updated_at", &OpenSyncConflict::updated_at))
BQ_JSON_RECORD(OpenSyncConflictList, "OpenSyncConflictList",
               field("conflicts", &OpenSyncConflictList::conflicts))
}  // namespace bq::services::cloud_sync
