// The conflict rule of the appliers of pulled records: the order of two
// versions (local_state/version_order.h, which the account records share),
// the policies under which a version that did not stay is kept, the rule for
// two entities of one natural key, and the keys of the pull summaries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/local_state/version_order.h"

namespace bq::sync::apply {

inline constexpr std::string_view kSameTimestampConflict = "same_timestamp_content_mismatch";
inline constexpr std::string_view kNaturalKeyConflict = "natural_key_collision";
inline constexpr std::string_view kNormalizedNameConflict = "normalized_name_mismatch";

using local_state::change_time;
using local_state::decide_against_local_change;
using local_state::decide_by_change_time;
using local_state::decide_remote_record;
using local_state::decide_same_second_versions;
using local_state::kConcurrentChangeConflict;
using local_state::LocalVersionOrigin;
using local_state::RemoteRecordDecision;
using local_state::VersionTimes;

// The policy under which the applier keeps the version that did not stay
// as an open conflict; none for a decision that keeps nothing.
std::optional<std::string_view> kept_conflict_policy(RemoteRecordDecision decision);

// Two entities that share a natural key (the spot of a highlight or a
// bookmark, a tag's name, a translation block's place) but not a uuid: a
// device holds one row for the key, so one of the two stays on every
// device. The later change wins; at the same time a deletion beats a live
// version; then the greater uuid by bytes. Never a conflict nor a tie, and
// the same outcome whichever side holds which, so that every device keeps
// the same entity whatever order the records reach it in.
RemoteRecordDecision decide_natural_key_record(std::string_view local_uuid,
                                               const VersionTimes& local,
                                               std::string_view remote_uuid,
                                               const VersionTimes& remote);

// "note:<uuid>", "bookmark:<uuid>", ...
std::string entity_key(std::string_view entity_type, std::string_view key);

}  // namespace bq::sync::apply
