// Folding the tail of a scope of the own writer head into one immutable,
// content-addressed checkpoint document, and publishing the head that points
// to it. The only routine that writes checkpoints; the callers decide when a
// scope is due and install the head it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// Every due scope, however many there are.
inline constexpr size_t kEveryDueScope = static_cast<size_t>(-1);

// The head with the new checkpoints, published and anchored; none when no
// scope was due or when the writer's published generation history does not
// end at `own` (nothing is written then). Never touches the engine's remote
// state: the caller installs the returned head. `scope_filter` none means
// every scope; then old head generations are retired after the publication.
Result<std::optional<records::CloudFileBackedV3KnownHead>> write_checkpoint(
    const EngineContext& context, const records::CloudFileBackedV3KnownHead& own,
    const std::vector<records::CloudFileBackedChangeRecord>& records, int64_t now,
    size_t max_scopes, std::optional<records::CloudSyncScope> scope_filter);

}  // namespace bq::sync::engine
