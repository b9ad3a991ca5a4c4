/*
 * Maps reference errors to the failure records a run reports, and moves overviews and failures to
 * and from JSON. The mapping visits the error variant and picks one failure kind per alternative.
 * The JSON functions hold no format of their own: they call the codecs generated from the field
 * tables in the header, so a change to a table changes their text.
 */
#include "core/sync/records/status.h"

#include "core/utils/overloaded.h"

namespace bq::sync::records {

CloudSyncRecoveryFailure recovery_failure_of(const domain::CloudFileBackedV3ReferenceError& error) {
  namespace re = domain::reference_error;
  // There is no catch-all lambda, so a new alternative in the variant needs its own mapping here
  // before this compiles.
  return std::visit(
      Overloaded{
          [](const re::ReferencedObjectMissing& e) {
            return CloudSyncRecoveryFailure{CloudSyncRecoveryFailureKind::ReferenceNotVisible,
                                            e.path, e.full_inventory, std::nullopt};
          },
          [](const re::ReferencedObjectTemporarilyUnavailable& e) {
            return CloudSyncRecoveryFailure{
                CloudSyncRecoveryFailureKind::ReferenceTemporarilyUnavailable, e.path,
                e.full_inventory, std::nullopt};
          },
          [](const re::RepairUnrecoverable& e) {
            // This alternative always reports full_inventory as true, whereas the other three copy
            // the flag from the error.
            return CloudSyncRecoveryFailure{CloudSyncRecoveryFailureKind::RepairUnrecoverable,
                                            e.path, true, std::nullopt};
          },
          [](const re::InvalidRemoteObject& e) {
            return CloudSyncRecoveryFailure{CloudSyncRecoveryFailureKind::InvalidRemoteData, e.path,
                                            e.full_inventory, e.integrity};
          },
      },
      error);
}

void remote_overview_to_json(std::string& out, std::string_view key, bool first,
                             const std::optional<CloudSyncRemoteOverview>& overview) {
  if (!first) out += ',';
  json::append_json_string(out, key);
  out += ':';
  json::Codec<std::optional<CloudSyncRemoteOverview>>::write(out, overview);
}

void recovery_failure_to_json(std::string& out, const CloudSyncRecoveryFailure& failure) {
  json::Codec<CloudSyncRecoveryFailure>::write(out, failure);
}

Result<CloudSyncRemoteOverview> remote_overview_from_json(std::string_view text) {
  return json::read_text<CloudSyncRemoteOverview>(text);
}

}  // namespace bq::sync::records
