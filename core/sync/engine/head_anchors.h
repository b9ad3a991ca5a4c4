// Head anchors: every published writer head is also stored as an immutable
// document that wraps the head and is named after its generation and the
// digest of the anchor's own bytes. With conditional head replaces the
// anchors serve ancestry checks, repair and garbage collection; without
// them they are the publication itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/engine/engine_context.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// 8 MiB + 1 KiB.
inline constexpr int64_t kMaxHeadAnchorBytes = 8389632;

struct WrittenHeadAnchor {
  records::CloudFileBackedV3HeadAnchor anchor;
  std::string bytes;
  std::string sha256;
  std::string path;
};

struct PublishedHeadAnchor {
  // The stored anchor's metadata: the head's `generation_metadata`.
  records::CloudFileBackedObjectMetadata receipt;
  records::CloudFileBackedV3HeadAnchor anchor;
};

struct StoredHeadAnchor {
  records::CloudFileBackedObjectMetadata metadata;
  records::CloudFileBackedV3HeadAnchor anchor;
};

// Builds the anchor of the context's writer for `head`; touches no storage.
Result<WrittenHeadAnchor> write_head_anchor(const EngineContext& context,
                                            const records::CloudFileBackedV3WriterHead& head,
                                            int64_t created_at);

// Uploads the anchor (creating missing parent collections once) and checks
// the receipt's path and size.
Result<PublishedHeadAnchor> publish_head_anchor(const EngineContext& context,
                                                const records::CloudFileBackedV3WriterHead& head,
                                                int64_t created_at);

// The stored anchor's metadata when the very same bytes are already stored
// at the anchor's path; none otherwise. Only reads.
Result<std::optional<records::CloudFileBackedObjectMetadata>> find_identical_head_anchor(
    const EngineContext& context, const records::CloudFileBackedV3WriterHead& head,
    int64_t created_at);

// Reads and checks the anchor at `path` of `writer_id`. Failures are
// reference errors: missing, temporarily unavailable, or InvalidRemoteObject
// of object kind "head". An absent anchor of the context's own writer is
// reported with `full_inventory` true.
Result<StoredHeadAnchor> read_head_anchor(const EngineContext& context, std::string_view writer_id,
                                          const std::string& path,
                                          std::optional<std::string_view> expected_epoch);

}  // namespace bq::sync::engine
