// Head generations: the anchors under Brindlequay/v3/head-generations, one
// folder per writer and writer epoch, turned into one verified head per
// writer. Two devices of one writer on storage without conditional
// replaces may publish two heads of one generation; such a fork is resolved
// when one head covers the others or their tails merge, merged by a new
// generation when it is this device's own writer and the caller allows it,
// and otherwise reported.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/frozen_commit.h"
#include "core/sync/engine/remote_state.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// Generation number -> the listed anchors of that generation, in listing
// order, for one writer and writer epoch.
using GenerationMap = std::map<int64_t, std::vector<records::CloudFileBackedObjectMetadata>>;

// One resolved head per writer that has committed anchors, ordered by
// writer id. `known` heads whose generation metadata matches the single
// anchor of their generation are taken without a read. With `merge`, a
// fork of the context's own writer that cannot be resolved is merged by
// publishing a new generation. With `problems`, damaged anchors of a writer
// become load problems and that writer is left without a head; without,
// they are skipped (or returned when they cannot be skipped).
Result<std::vector<records::CloudFileBackedV3KnownHead>> list_head_generations(
    const EngineContext& context,
    const std::map<std::string, records::CloudFileBackedV3KnownHead>& known, bool merge,
    std::optional<std::string_view> writer_filter, std::vector<LoadProblem>* problems);

// Every anchor of the context's writer and writer epoch, whatever its kind.
Result<GenerationMap> list_own_head_generations(const EngineContext& context);

// The heads of one generation's anchors. Not strict: anchors that are
// missing or fail their checks are skipped.
Result<std::vector<records::CloudFileBackedV3KnownHead>> load_generation_heads(
    const EngineContext& context, std::string_view writer_id, int64_t generation,
    const std::vector<records::CloudFileBackedObjectMetadata>& entries,
    const records::CloudFileBackedV3KnownHead* known, bool strict);

// A reference error about another writer's object, with `full_inventory`
// cleared: only the own writer's log can be repaired from its inventory.
Error mark_foreign_reference_error(const EngineContext& context, std::string_view writer_id,
                                   Error error);

// Whether `descendant` has `ancestor` in its history, following parent
// digests through the writer's anchors.
Result<bool> head_descends_from(const EngineContext& context, std::string_view writer_id,
                                const records::CloudFileBackedV3WriterHead& descendant,
                                const records::CloudFileBackedV3WriterHead& ancestor,
                                const GenerationMap& generations);

// Publishes a generation above the forked heads of the own writer with all
// of them as parents; none when they cannot be merged this way.
Result<std::optional<records::CloudFileBackedV3KnownHead>> merge_forked_generations(
    const EngineContext& context, std::vector<records::CloudFileBackedV3KnownHead> heads);

// When the generation listing fails after a commit published its anchor:
// the verified head of the commit's generation, with every head of that
// generation as parent; none when the frozen head is not on it.
Result<std::optional<records::CloudFileBackedV3KnownHead>> recover_commit_frontier(
    const EngineContext& context, const CloudFileBackedV3FrozenCommit& commit);

}  // namespace bq::sync::engine
