// The writer head: each writer's one mutable document, which names its
// current generation, its parents, its next sequence and, per scope, the
// checkpoint and the tail of transactions that make up its history. Its
// digest is taken over its own canonical bytes with an empty
// `content_sha256`, so a reader recomputes it from the decoded values.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/sync_log_errors.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::log {

using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3BookProjectionRef;
using records::CloudFileBackedV3CheckpointRef;
using records::CloudFileBackedV3HeadScope;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3TransactionRef;
using records::CloudFileBackedV3WriterHead;

inline constexpr size_t kMaxHeadParents = 32;
inline constexpr size_t kMaxTailReferences = 4096;

// The error that a digest recomputed from decoded values differs from the
// stored one; carries domain::CanonicalEncodingMismatch as its record.
Error canonical_encoding_mismatch();

// The first rule the head breaks, with the expected writer id.
Status validate_writer_head(const CloudFileBackedV3WriterHead& head,
                            std::string_view expected_writer_id);

// Checks the fetched head object (path, reported size, 8 MiB cap, JSON,
// validation) and returns it with its metadata. Every failure is an
// InvalidRemoteObject naming the failed check.
Result<CloudFileBackedV3KnownHead> read_writer_head(std::string_view expected_writer_id,
                                                    const CloudFileBackedObjectMetadata& metadata,
                                                    std::string_view bytes);

// An InvalidRemoteObject for a head at `path`: check canonical_encoding when
// `failure` is the digest mismatch, object_validation otherwise.
Error wrap_head_validation_failure(std::string_view path, int64_t metadata_bytes,
                                   int64_t actual_bytes, Error failure);

// The metadata a published copy of the head has (size of its canonical
// bytes, no etag).
CloudFileBackedObjectMetadata head_path(const CloudFileBackedV3WriterHead& head);

// True when some scope of `older` is not carried by `newer_scopes`.
bool head_scopes_uncovered(const records::HeadScopes& older, const records::HeadScopes& newer);
bool writer_head_covers(const CloudFileBackedV3WriterHead& newer,
                        const CloudFileBackedV3WriterHead& older);
bool writer_head_contains_commit(const CloudFileBackedV3WriterHead& head,
                                 std::string_view commit_id);

std::set<std::string> collect_head_refs(const CloudFileBackedV3WriterHead& head);
std::vector<std::string> checkpoint_ref_paths(const CloudFileBackedV3CheckpointRef& ref);
std::vector<std::string> transaction_ref_paths(const CloudFileBackedV3TransactionRef& ref);
std::vector<std::string> projection_bucket_paths(
    const std::optional<CloudFileBackedV3BookProjectionRef>& projection);

Status validate_book_projection_ref(const CloudFileBackedV3BookProjectionRef& projection,
                                    std::string_view writer_id);

// True when the scope's tail is due to be folded into a checkpoint: more
// than 7 references, 1 MiB of references, or a day old.
bool checkpoint_due(const CloudFileBackedV3HeadScope& scope, int64_t now);

Status check_owned_head_receipt(const CloudFileBackedObjectMetadata& recorded,
                                std::string_view expected_path, int64_t expected_size);

}  // namespace bq::sync::log
