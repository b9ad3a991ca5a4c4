/*
 * Finds the live link of an entity in one pass in list order, so an earlier link wins over a later
 * one.
 */
#include "core/domain/sync_links.h"

namespace bq::domain {

std::optional<LiveLink> find_live_link(const std::vector<CloudFileBackedLinkChange>& link_changes,
                                       const CloudSyncEntityKey& entity) {
  for (const CloudFileBackedLinkChange& link : link_changes) {
    if (link.tombstone) continue;
    if (link.source == entity) return LiveLink{link.source, link.target, link.relation};
    // The ends are swapped so that `entity` stays the one asked for.
    if (link.target == entity) return LiveLink{link.target, link.source, link.relation};
  }
  return std::nullopt;
}

}  // namespace bq::domain
