// Keeping the own part of the remote log small: retiring head-generation
// anchors that are no longer needed and deleting the objects recorded as
// garbage once nothing the writer can still be read from refers to them.
// Garbage is never decided from a listing of the remote tree, only from the
// paths that earlier steps recorded as debt.
#pragma once

#include <cstdint>
#include <optional>

#include "core/sync/engine/engine_context.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

inline constexpr uint64_t kGcDeletionLimit = 8;

// Records the anchors of all but the newest two generations as garbage.
// Nothing is retired while one of the newest two is forked, nor while an
// older fork cannot be shown to lie behind the own head.
Status retire_old_generations(const EngineContext& context,
                              const std::optional<records::CloudFileBackedV3KnownHead>& own,
                              int64_t now);

// Looks at up to 8 recorded garbage paths, in path order: a path that the
// own head or a publication claim names leaves the debt undeleted; one that
// only an anchor of the newest two generations names stays in the debt for
// a later run; any other is deleted and leaves the debt.
Status delete_gc_debt_paths(const EngineContext& context,
                            const std::optional<records::CloudFileBackedV3KnownHead>& own,
                            int64_t now);

// The head of one anchor; none when the anchor is missing or invalid.
Result<std::optional<records::CloudFileBackedV3KnownHead>> read_generation_if_present(
    const EngineContext& context, std::string_view writer_id,
    const records::CloudFileBackedObjectMetadata& anchor);

}  // namespace bq::sync::engine
