/*
 * Decides whether a writer head may be accepted, how two heads relate and what a head references.
 * Reading goes from metadata checks to JSON parsing to full validation, and a failure at any of
 * these stages becomes an integrity error that names the stage. Validation recomputes the content
 * digest and then walks each scope's checkpoint and tail, rebuilding the expected path of each
 * object from its own fields. The remaining functions compare heads, look for commits, list
 * referenced paths and tell when a checkpoint is due; they don't validate, so they rely on heads
 * that already passed.
 */
#include "core/sync/log/writer_head.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "core/sync/log/layout.h"
#include "core/sync/log/routing_filter.h"
#include "core/utils/error_record.h"

namespace bq::sync::log {

namespace re = domain::reference_error;
using domain::CloudFileBackedV3IntegrityCheck;
using domain::CloudFileBackedV3ObjectKind;

namespace {

bool filter_ok(std::string_view text) { return parse_routing_filter(text).has_value(); }

// Two absent checkpoints count as equal, one absent and one present as different. The first test
// lets the second look at a alone before dereferencing both.
bool same_checkpoint(const std::optional<CloudFileBackedV3CheckpointRef>& a,
                     const std::optional<CloudFileBackedV3CheckpointRef>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || json::equal(*a, *b);
}

// A damaged head can only be mended by a full-inventory repair of its
// writer, so the flag is set; readers clear it for other writers' heads.
Error integrity_error(std::string_view path, CloudFileBackedV3IntegrityCheck check,
                      int64_t metadata_bytes, int64_t actual_bytes) {
  return domain::to_error(re::InvalidRemoteObject{
      std::string(path),
      true,
      {CloudFileBackedV3ObjectKind::Head, check, std::nullopt, metadata_bytes, actual_bytes}});
}

Status validate_checkpoint_ref(const CloudFileBackedV3CheckpointRef& ref, CloudSyncScope scope,
                               int64_t watermark, std::string_view writer_id) {
  // A projection is derived from one source object, so it must name this checkpoint's kind and
  // digest. A projection that is well formed but belongs to another object is refused.
  if (ref.book_projection) {
    BQ_CHECK(validate_book_projection_ref(*ref.book_projection, writer_id));
    if (ref.book_projection->source_kind != "checkpoint" ||
        ref.book_projection->source_sha256 != ref.sha256) {
      return fail("invalid v3 checkpoint projection reference");
    }
  }
  // The checkpoint can't reach past the scope's watermark, and its path must be the one that
  // follows from scope, writer and digest, so a reference can't point at another writer's file.
  const bool ok = is_content_hash(ref.sha256) && filter_ok(ref.book_filter) &&
                  filter_ok(ref.entity_filter) && ref.size_bytes >= 1 &&
                  ref.size_bytes <= kMaxCheckpointBytes && ref.through_sequence >= 0 &&
                  ref.through_sequence <= watermark && ref.created_at >= 0 &&
                  ref.path == checkpoint_path(scope, writer_id, ref.sha256);
  if (!ok) return fail("invalid v3 checkpoint reference");
  return {};
}

bool ref_order_less(const CloudFileBackedV3TransactionRef& a,
                    const CloudFileBackedV3TransactionRef& b) {
  return std::tie(a.sequence, a.transaction_id) < std::tie(b.sequence, b.transaction_id);
}

}  // namespace

// Carries a typed record besides its message. wrap_head_validation_failure looks for that record
// to tell this failure from the others, so the message text can change without affecting the
// choice.
Error canonical_encoding_mismatch() {
  return with_error_record(Error(domain::CanonicalEncodingMismatch::display()),
                           domain::CanonicalEncodingMismatch{});
}

Status validate_book_projection_ref(const CloudFileBackedV3BookProjectionRef& projection,
                                    std::string_view writer_id) {
  const bool ok =
      (projection.source_kind == "transaction" || projection.source_kind == "checkpoint") &&
      is_content_hash(projection.source_sha256) && projection.bucket_count == 64 &&
      projection.record_count >= 1 && !projection.buckets.empty() &&
      projection.buckets.size() <= 64;
  if (!ok) return fail("invalid v3 book projection reference");
  // Starting at -1 lets index 0 come first. Each later index must be strictly greater, which rules
  // out duplicates and disorder in one comparison.
  int64_t previous = -1;
  for (const auto& bucket : projection.buckets) {
    if (bucket.bucket_index >= 64) return fail("invalid v3 book projection bucket index");
    // The index test comes first in the chain, so the cast to uint64_t for the path is reached
    // only with an index from 0 to 63.
    const bool bucket_ok =
        bucket.bucket_index > previous && is_content_hash(bucket.sha256) &&
        bucket.size_bytes >= 1 && bucket.size_bytes <= kMaxCheckpointBytes &&
        filter_ok(bucket.book_filter) &&
        bucket.path == bucket_path(writer_id, projection.source_kind, projection.source_sha256,
                                   static_cast<uint64_t>(bucket.bucket_index), bucket.sha256);
    if (!bucket_ok) return fail("invalid v3 book projection bucket reference");
    previous = bucket.bucket_index;
  }
  return {};
}

// Checks run from the head's own fields to its digest and then to the scopes, and the first
// failure is returned. The expected writer id comes from the caller and is used for the path
// comparisons too.
Status validate_writer_head(const CloudFileBackedV3WriterHead& head,
                            std::string_view expected_writer_id) {
  const auto& parents = head.parent_generation_sha256s;
  bool ok = head.format == records::kWriterHeadFormat &&
            head.schema_version == records::kSchemaVersion &&
            head.writer_id == expected_writer_id && head.generation >= 0 &&
            parents.size() <= kMaxHeadParents &&
            std::all_of(parents.begin(), parents.end(),
                        [](const std::string& p) { return is_content_hash(p); });
  // A head can't be its own parent. A digest of another length skips this test and is refused by
  // the hash check further down with the same message.
  if (ok && head.content_sha256.size() == 64) {
    ok = std::find(parents.begin(), parents.end(), head.content_sha256) == parents.end();
  }
  if (!ok) return fail("invalid v3 writer head");
  // Generation 0 must have no parents, generation 1 may or may not have them, and from 2 on at
  // least one is required.
  const bool parents_fit = head.generation == 0   ? parents.empty()
                           : head.generation >= 2 ? !parents.empty()
                                                  : true;
  if (!parents_fit || head.next_sequence < 1 || head.updated_at < 0 ||
      !is_content_hash(head.content_sha256)) {
    return fail("invalid v3 writer head");
  }
  // Ties the stored digest to the content: a change to digested content without
  // refresh_writer_head_digest ends here, with its own error kind.
  if (records::writer_head_content_sha256(head) != head.content_sha256) {
    return fail(canonical_encoding_mismatch());
  }
  BQ_CHECK(validate_writer_id(head.writer_id, "writer_id"));
  BQ_CHECK(validate_writer_id(head.writer_epoch, "writer_epoch"));
  if (head.last_commit_id) BQ_CHECK(validate_writer_id(*head.last_commit_id, "commit_id"));

  std::map<std::string, const CloudFileBackedV3TransactionRef*> seen_across_scopes;
  for (const auto& [scope, entry] : head.scopes.entries) {
    // Sequences below next_sequence have been given out, so with next_sequence 3 a watermark of 2
    // passes and 3 fails.
    if (entry.watermark < 0 || entry.watermark >= head.next_sequence) {
      return fail("invalid v3 writer head watermark");
    }
    if (entry.checkpoint) {
      BQ_CHECK(
          validate_checkpoint_ref(*entry.checkpoint, scope, entry.watermark, expected_writer_id));
    }
    if (entry.tail.size() > kMaxTailReferences) {
      return fail("v3 writer head tail exceeds hard limit");
    }
    // Holds views into the head's own strings, which outlive the loop. It starts afresh for each
    // scope, because one transaction may appear in the tails of several scopes.
    std::set<std::string_view> ids_in_tail;
    const CloudFileBackedV3TransactionRef* previous = nullptr;
    for (const CloudFileBackedV3TransactionRef& ref : entry.tail) {
      BQ_CHECK(validate_writer_id(ref.transaction_id, "transaction_id"));
      BQ_CHECK(validate_writer_id(ref.commit_id, "commit_id"));
      if (ref.book_projection) {
        BQ_CHECK(validate_book_projection_ref(*ref.book_projection, expected_writer_id));
        if (ref.book_projection->source_kind != "transaction" ||
            ref.book_projection->source_sha256 != ref.sha256) {
          return fail("invalid v3 transaction projection reference");
        }
      }
      const std::set<CloudSyncScope> distinct(ref.scopes.begin(), ref.scopes.end());
      // The sequence must lie above the checkpoint and not above the watermark: with a checkpoint
      // through 3 and a watermark of 5, only 4 and 5 pass. The reference must list its scopes
      // without repeats and include the one it stands under. The insert comes last, so it records
      // the id only after the other tests passed, and fails on a repeated id.
      const bool ref_ok =
          ref.sequence >= 1 && ref.sequence <= entry.watermark &&
          (!entry.checkpoint || ref.sequence > entry.checkpoint->through_sequence) &&
          ref.size_bytes >= 1 && ref.size_bytes <= kMaxTransactionBytes && ref.created_at >= 0 &&
          is_content_hash(ref.sha256) && filter_ok(ref.book_filter) &&
          filter_ok(ref.entity_filter) && !ref.scopes.empty() &&
          distinct.size() == ref.scopes.size() && distinct.count(scope) &&
          ref.path == transaction_path(expected_writer_id, ref.sequence, ref.transaction_id) &&
          ids_in_tail.insert(ref.transaction_id).second;
      if (!ref_ok) return fail("invalid v3 transaction reference");
      // Order is by sequence, then by transaction id. Equal sequences are accepted if their ids
      // ascend; gaps between sequences are accepted too.
      if (previous && ref_order_less(ref, *previous)) {
        return fail("v3 transaction references are not ordered");
      }
      previous = &ref;
      // The first scope that mentions a transaction sets the pattern, and later mentions must
      // equal it in full. The pointers stay valid because the head isn't changed here.
      auto [it, inserted] = seen_across_scopes.emplace(ref.transaction_id, &ref);
      if (!inserted && !json::equal(*it->second, ref)) {
        return fail("inconsistent v3 transaction reference across scopes");
      }
    }
  }
  return {};
}

Error wrap_head_validation_failure(std::string_view path, int64_t metadata_bytes,
                                   int64_t actual_bytes, Error failure) {
  const bool mismatch = find_error_record<domain::CanonicalEncodingMismatch>(failure) != nullptr;
  Error wrapped = integrity_error(path,
                                  mismatch ? CloudFileBackedV3IntegrityCheck::CanonicalEncoding
                                           : CloudFileBackedV3IntegrityCheck::ObjectValidation,
                                  metadata_bytes, actual_bytes);
  // The original failure is kept as the cause, so the detailed message isn't lost behind the
  // general integrity error. The search for the record has to happen before this move.
  wrapped.cause = std::make_shared<const Error>(std::move(failure));
  return wrapped;
}

// Path and sizes are compared before any parsing, so a truncated or oversized head is refused
// without reading its JSON. The errors report both the listed size and the size actually received.
Result<CloudFileBackedV3KnownHead> read_writer_head(std::string_view expected_writer_id,
                                                    const CloudFileBackedObjectMetadata& metadata,
                                                    std::string_view bytes) {
  const std::string path = log::head_path(expected_writer_id);
  const auto actual = static_cast<int64_t>(bytes.size());
  auto refuse = [&](CloudFileBackedV3IntegrityCheck check) {
    return fail(integrity_error(path, check, metadata.size_bytes, actual));
  };
  if (metadata.path != path) return refuse(CloudFileBackedV3IntegrityCheck::Path);
  if (metadata.size_bytes != actual) return refuse(CloudFileBackedV3IntegrityCheck::MetadataSize);
  if (metadata.size_bytes > kMaxHeadBytes) {
    return refuse(CloudFileBackedV3IntegrityCheck::SizeLimit);
  }
  auto head = records::writer_head_from_json(bytes);
  if (!head) {
    Error wrapped =
        integrity_error(path, CloudFileBackedV3IntegrityCheck::Json, metadata.size_bytes, actual);
    // The parser's own error becomes the cause, so its detail stays available.
    wrapped.cause = std::make_shared<const Error>(std::move(head).error());
    return fail(std::move(wrapped));
  }
  if (auto valid = validate_writer_head(*head, expected_writer_id); !valid) {
    return fail(
        wrap_head_validation_failure(path, metadata.size_bytes, actual, std::move(valid).error()));
  }
  return CloudFileBackedV3KnownHead{std::move(*head), metadata, std::nullopt};
}

// Describes a head as if it were stored, with the size taken from serializing it. Call it after
// the last change to the head, since a later edit can alter that size. The calls with log:: and a
// writer id go to the overload that returns the path alone.
CloudFileBackedObjectMetadata head_path(const CloudFileBackedV3WriterHead& head) {
  return {log::head_path(head.writer_id), std::nullopt,
          static_cast<int64_t>(records::writer_head_to_json(head).size()), head.updated_at};
}

// True means that the newer scopes lack something the older ones had. Scopes that exist only in
// the newer head don't matter.
bool head_scopes_uncovered(const records::HeadScopes& older, const records::HeadScopes& newer) {
  for (const auto& [scope, old_entry] : older.entries) {
    auto it = newer.entries.find(scope);
    if (it == newer.entries.end()) return true;
    const CloudFileBackedV3HeadScope& entry = it->second;
    if (entry.watermark < old_entry.watermark) return true;
    // An older checkpoint must be there unchanged; a replacement counts as uncovered even if it
    // reaches further.
    if (old_entry.checkpoint && !same_checkpoint(old_entry.checkpoint, entry.checkpoint)) {
      return true;
    }
    for (const auto& ref : old_entry.tail) {
      // Tail references are matched by full equality. If older lists 1 and 2 and newer has folded
      // 1 into a checkpoint, reference 1 isn't found and the scope counts as uncovered.
      const bool found = std::any_of(entry.tail.begin(), entry.tail.end(),
                                     [&](const auto& mine) { return json::equal(mine, ref); });
      if (!found) return true;
    }
  }
  return false;
}

bool writer_head_covers(const CloudFileBackedV3WriterHead& newer,
                        const CloudFileBackedV3WriterHead& older) {
  // Heads of different writers or epochs are never compared further, as their generations and
  // sequences have no common order here.
  if (newer.writer_id != older.writer_id || newer.writer_epoch != older.writer_epoch) return false;
  if (newer.generation < older.generation || newer.next_sequence < older.next_sequence) {
    return false;
  }
  if (newer.content_sha256 == older.content_sha256) return true;
  const auto& parents = newer.parent_generation_sha256s;
  // Only the parents listed in the newer head are searched, not their ancestors. For older
  // generations the answer depends on the scope comparison below.
  if (std::find(parents.begin(), parents.end(), older.content_sha256) != parents.end()) {
    return true;
  }
  return !head_scopes_uncovered(older.scopes, newer.scopes);
}

// Sees the last commit and those still in a tail. A commit whose references were folded into a
// checkpoint is found only while it is the last one, so false doesn't prove that it never
// happened.
bool writer_head_contains_commit(const CloudFileBackedV3WriterHead& head,
                                 std::string_view commit_id) {
  if (head.last_commit_id && *head.last_commit_id == commit_id) return true;
  for (const auto& [scope, entry] : head.scopes.entries) {
    for (const auto& ref : entry.tail) {
      if (ref.commit_id == commit_id) return true;
    }
  }
  return false;
}

std::vector<std::string> projection_bucket_paths(
    const std::optional<CloudFileBackedV3BookProjectionRef>& projection) {
  std::vector<std::string> paths;
  if (projection) {
    for (const auto& bucket : projection->buckets) paths.push_back(bucket.path);
  }
  return paths;
}

std::vector<std::string> checkpoint_ref_paths(const CloudFileBackedV3CheckpointRef& ref) {
  std::vector<std::string> paths{ref.path};
  // The loop runs over a temporary list of copies, so moving the strings out leaves the reference
  // itself untouched.
  for (std::string& path : projection_bucket_paths(ref.book_projection)) {
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> transaction_ref_paths(const CloudFileBackedV3TransactionRef& ref) {
  std::vector<std::string> paths{ref.path};
  for (std::string& path : projection_bucket_paths(ref.book_projection)) {
    paths.push_back(std::move(path));
  }
  return paths;
}

// The set merges repeats: a transaction listed under two scopes contributes its own path and its
// bucket paths once.
std::set<std::string> collect_head_refs(const CloudFileBackedV3WriterHead& head) {
  std::set<std::string> paths;
  for (const auto& [scope, entry] : head.scopes.entries) {
    if (entry.checkpoint) {
      for (std::string& path : checkpoint_ref_paths(*entry.checkpoint)) {
        paths.insert(std::move(path));
      }
    }
    for (const auto& ref : entry.tail) {
      for (std::string& path : transaction_ref_paths(ref)) paths.insert(std::move(path));
    }
  }
  return paths;
}

bool checkpoint_due(const CloudFileBackedV3HeadScope& scope, int64_t now) {
  // Without a tail there is nothing to fold in, however old the checkpoint is. The early return
  // also ensures that min_element below has an element to return.
  if (scope.tail.empty()) return false;
  // Seven references are still tolerated, the eighth makes a checkpoint due.
  if (scope.tail.size() > 7) return true;
  // Measures the serialized references, not the transactions that they point to.
  if (records::transaction_refs_to_json(scope.tail).size() >= kMaxTransactionBytes) return true;
  int64_t reference = 0;
  if (scope.checkpoint) {
    reference = scope.checkpoint->created_at;
  } else {
    // With no checkpoint yet, age counts from the oldest tail entry. It is searched for by time,
    // because the tail is ordered by sequence and created_at need not follow that order.
    reference =
        std::min_element(scope.tail.begin(), scope.tail.end(), [](const auto& a, const auto& b) {
          return a.created_at < b.created_at;
        })->created_at;
  }
  int64_t age = 0;
  // On overflow the age is pinned to the end of the range that the true difference passed. A very
  // negative reference gives the maximum and so a due checkpoint; a very negative now gives the
  // minimum and so none.
  if (__builtin_sub_overflow(now, reference, &age)) {
    age = reference < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  // An age of 86,399 isn't due yet, 86,400 is. A reference later than now gives a negative age and
  // isn't due.
  return age > 86399;
}

// Path is checked before size, so a receipt for another object is reported as such and not as a
// size difference.
Status check_owned_head_receipt(const CloudFileBackedObjectMetadata& recorded,
                                std::string_view expected_path, int64_t expected_size) {
  if (recorded.path != expected_path) return fail("invalid v3 owned head receipt: path mismatch");
  if (recorded.size_bytes != expected_size) {
    return fail(fmt::format("invalid v3 owned head receipt: size mismatch (expected {}, got {})",
                            expected_size, recorded.size_bytes));
  }
  return {};
}

}  // namespace bq::sync::log
