// Reading the current head of one writer. With compare-and-swap the head
// document Brindlequay/v3/heads/<writer>.json is authoritative; without it
// the head is the newest committed head-generation anchor whose history
// verifies. A corrupt head document falls back to the generations, and
// failures about other writers' objects never ask for a full inventory of
// this device's log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3WriterHead;

// One head-generation anchor as read back.
struct HeadAnchorEntry {
  CloudFileBackedObjectMetadata metadata;
  std::string kind;
  CloudFileBackedV3WriterHead head;
};

// The head found by listing the heads, read with its listed metadata.
// Absent by now is a broken reference (ReferencedObjectMissing).
Result<std::optional<CloudFileBackedV3KnownHead>> read_listed_head(
    const EngineContext& context, std::string_view writer_id,
    const CloudFileBackedObjectMetadata& listed);

// The writer's head by id; none when the writer never published one.
Result<std::optional<CloudFileBackedV3KnownHead>> fetch_writer_head(const EngineContext& context,
                                                                    std::string_view writer_id);

// The head of the newest committed generation whose history verifies;
// none when the writer has no committed generation.
Result<std::optional<CloudFileBackedV3KnownHead>> read_head_from_generations(
    const EngineContext& context, std::string_view writer_id);

// The writer's anchors (of one epoch when given), sorted by generation,
// committed first, then path. Damaged and vanished anchors are left out.
Result<std::vector<HeadAnchorEntry>> list_head_anchors(
    const EngineContext& context, std::string_view writer_id,
    const std::optional<std::string>& writer_epoch);

}  // namespace bq::sync::engine
