/*
 * Reads the sync directive through its JSON record, passing errors on.
 */
#include "core/domain/command_inputs.h"

namespace bq::domain {

Result<CloudSyncDirectiveInput> read_cloud_sync_host_conditions(const nlohmann::json& input) {
  return json::read_value<CloudSyncDirectiveInput>(input);
}

}  // namespace bq::domain
