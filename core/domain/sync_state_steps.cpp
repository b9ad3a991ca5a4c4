/*
 * Forwards the whole optional, so an empty one is rendered too, not dereferenced.
 */
#include "core/domain/sync_state_steps.h"

namespace bq::domain {

std::string remote_overview_debug_text(const std::optional<CloudSyncRemoteOverview>& overview,
                                       bool multiline) {
  return json::debug_text(overview, multiline);
}

}  // namespace bq::domain
