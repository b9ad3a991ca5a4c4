/*
 * Turns the latest live records into deletion records. Each record is copied, stamped with the
 * deletion time and then scrubbed, with a highlight's colour set aside during the scrub and put
 * back after it. The scrub walks the payload recursively and decides by value type and by the key
 * directly above the value.
 */
#include "core/sync/records/tombstones.h"

#include <array>

namespace bq::sync::records {

namespace {

// Compared as whole keys at any depth: device_uuid keeps its value, while device_id is not listed
// and is emptied.
constexpr std::array<std::string_view, 24> kIdentityKeys = {
    "key",
    "cfi",
    "uuid",
    "name",
    "sha256",
    "book_uuid",
    "note_uuid",
    "source_id",
    "cfi_range",
    "local_date",
    "block_uuid",
    "profile_key",
    "device_uuid",
    "thread_uuid",
    "folder_uuid",
    "source_type",
    "account_uuid",
    "session_uuid",
    "message_uuid",
    "target_locale",
    "file_extension",
    "source_revision",
    "normalized_name",
    "related_book_uuid",
};

bool is_identity_key(std::string_view key) {
  for (std::string_view k : kIdentityKeys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

void scrub_tombstone_payload(nlohmann::json& value, std::optional<std::string_view> key) {
  // Returns before looking at the type, so an object or array under an identity key is kept whole,
  // contents included.
  if (key && is_identity_key(*key)) return;
  if (value.is_string()) {
    value = key && key->ends_with("_json") ? "{}" : "";
  } else if (value.is_array()) {
    value = nlohmann::json::array();
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      scrub_tombstone_payload(it.value(), it.key());
    }
  }
}

void scrub_entity_tombstone(std::string_view entity_type, nlohmann::json& payload) {
  std::optional<nlohmann::json> color;
  if (entity_type == "highlight" && payload.is_object()) {
    if (const auto it = payload.find("color"); it != payload.end() && it->is_string()) {
      // Must be copied before the scrub, which would turn it into an empty string.
      color = *it;
    }
  }
  scrub_tombstone_payload(payload, std::nullopt);
  if (color) payload["color"] = std::move(*color);
}

std::vector<CloudFileBackedChangeRecord> entity_tombstones(const LatestRecords& latest,
                                                           int64_t deleted_at) {
  std::vector<CloudFileBackedChangeRecord> tombstones;
  for (const auto& [key, record] : latest) {
    if (record.deleted_at) continue;
    CloudFileBackedChangeRecord tombstone = record;
    tombstone.deleted_at = deleted_at;
    nlohmann::json& payload = tombstone.payload.value;
    if (payload.is_object()) {
      // Added even if the payload lacks it; the stamps below are only updated where present. All
      // are numbers, so the scrub leaves them.
      payload["deleted_at"] = deleted_at;
      for (const char* stamp : {"updated_at", "last_uploaded_at"}) {
        if (payload.contains(stamp)) payload[stamp] = deleted_at;
      }
    }
    scrub_entity_tombstone(record.entity_type, payload);
    tombstones.push_back(std::move(tombstone));
  }
  return tombstones;
}

}  // namespace bq::sync::records
