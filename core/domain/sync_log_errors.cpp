/*
 * Builds the message and debug texts of the sync log errors and turns a reference error into a
 * general bq::Error. The held variant alternative selects the message, while debug texts go
 * through the JSON registrations in the header.
 */
#include "core/domain/sync_log_errors.h"

#include "core/utils/error_record.h"

namespace bq::domain {

std::string display(const CloudFileBackedV3ReferenceError& error) {
  using namespace reference_error;
  if (const auto* e = std::get_if<ReferencedObjectMissing>(&error)) {
    return fmt::format("v3 referenced immutable object is not visible: {}", e->path);
  }
  // This message leaves out the path, which stays available in the typed record.
  if (std::holds_alternative<ReferencedObjectTemporarilyUnavailable>(error)) {
    return "v3 referenced object is temporarily unavailable";
  }
  if (const auto* e = std::get_if<RepairUnrecoverable>(&error)) {
    // These texts repeat the ones registered for the enum in the header, so a change must be made
    // in both places.
    switch (e->reason) {
      case RepairUnrecoverableReason::EmptyInventory:
        return "v3_repair_unrecoverable_empty_inventory";
      case RepairUnrecoverableReason::TruncatedHistory:
        return "v3_repair_unrecoverable_truncated_history";
      case RepairUnrecoverableReason::MissingCheckpoint:
        return "v3_repair_unrecoverable_missing_checkpoint";
      case RepairUnrecoverableReason::MissingTransaction:
        return "v3_repair_unrecoverable_missing_transaction";
    }
    // Reached only when the reason matches no case above, such as a newly added enumerator.
    return "v3_repair_unrecoverable";
  }
  // The last alternative is assumed here: a fifth one without its own branch would make std::get
  // throw std::bad_variant_access.
  return fmt::format("v3 remote object failed integrity validation: {}",
                     std::get<InvalidRemoteObject>(error).path);
}

std::string debug_text(const CloudFileBackedV3ReferenceError& error, bool multiline) {
  // Without `json::` the call would find this same function and recurse endlessly.
  return json::debug_text(error, multiline);
}

bq::Error to_error(const CloudFileBackedV3ReferenceError& error) {
  return with_error_record(bq::Error(display(error)), error);
}

// For example, type "note", uuid "n1", 300 bytes and a limit of 256 end in "entity_type=note
// entity_uuid=n1 actual_bytes=300 max_bytes=256".
std::string CloudSyncEntityPayloadTooLarge::display() const {
  return fmt::format(
      "cloud_sync_entity_payload_too_large entity_type={} entity_uuid={} actual_bytes={} "
      "max_bytes={}",
      entity_type, entity_uuid, actual_bytes, max_bytes);
}

std::string CloudSyncEntityPayloadTooLarge::debug_text(bool multiline) const {
  return json::debug_text(*this, multiline);
}

std::string CloudFileBackedV3CheckpointTooLarge::display() const {
  // The scope as it is written in the log ("ask_book"), not its debug name.
  return fmt::format("v3_checkpoint_payload_too_large scope={} actual_bytes={} max_bytes={}",
                     json::Codec<CloudSyncScope>::text(scope, true), actual_bytes, max_bytes);
}

std::string CloudFileBackedV3CheckpointTooLarge::debug_text(bool multiline) const {
  return json::debug_text(*this, multiline);
}

}  // namespace bq::domain
