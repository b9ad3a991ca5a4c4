// libFuzzer entry: the readers and checks of the remote log's documents
// over any bytes: writer heads as fetched objects, head anchors, book
// projection buckets and the cached remote snapshot (as a stored text, and
// as a payload inside an envelope with a matching digest, so that inputs
// get past the digest). What a reader accepts must pass its own checks
// again after a canonical write.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sync/log/documents.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/projection_buckets.h"
#include "core/sync/log/record_check.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/log/routing_filter.h"
#include "core/sync/log/writer_head.h"
#include "core/utils/sha256.h"

namespace {

namespace log = bq::sync::log;
namespace records = bq::sync::records;

// Traps instead of returning, so a broken property stops the run at the very input that caused it,
// also in builds where assert is compiled out.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Accepted heads must hold up under every step below; a head that the reader refuses ends the
// function without complaint.
void heads(std::string_view text) {
  // The expected writer is the one the text itself names, if that id is usable, so the reader is
  // asked for the document's own writer. Otherwise "w1" stands in and the reader still runs.
  std::string writer = "w1";
  if (auto decoded = records::writer_head_from_json(text)) {
    if (log::is_identifier(decoded->writer_id)) writer = decoded->writer_id;
  }
  const records::CloudFileBackedObjectMetadata metadata{log::head_path(writer), "etag",
                                                        static_cast<int64_t>(text.size()), 0};
  auto known = log::read_writer_head(writer, metadata, text);
  if (!known) return;
  const auto& head = known->head;
  check(log::validate_writer_head(head, writer).has_value());
  check(records::writer_head_content_sha256(head) == head.content_sha256);
  const std::string canonical = records::writer_head_to_json(head);
  // The size is that of the canonical text, not of the input: the rewrite may differ in length,
  // for instance when the input held extra blanks, and metadata and body have to agree.
  auto again = log::read_writer_head(
      writer, {metadata.path, "etag", static_cast<int64_t>(canonical.size()), 0}, canonical);
  check(again && bq::json::equal(again->head, head));
  // The same head given twice is no conflict: a frontier must come out, and it must be that head.
  auto frontier = log::check_generation_frontier(writer, {*known, *known});
  check(frontier && frontier->head.content_sha256 == head.content_sha256);
  check(log::writer_head_covers(head, head));
  // The answers are dropped from here on; these calls only have to return for whatever scopes and
  // references an accepted head holds.
  for (const auto& [scope, entry] : head.scopes.entries) (void)log::checkpoint_due(entry, 0);
  for (const std::string& path : log::collect_head_refs(head)) {
    (void)log::transaction_folded_into_checkpoints(path, head);
  }
}

void anchors(std::string_view text) {
  auto anchor = records::head_anchor_from_json(text);
  if (!anchor) return;
  // The digest is taken over the raw input, since here the input plays the stored object. The path
  // is then built from this digest and the anchor's own fields, so all of them agree before the
  // check.
  const std::string sha = bq::sha256_hex(text);
  const std::string path = log::head_generation_path(anchor->writer_id, anchor->writer_epoch,
                                                     anchor->head.generation, "committed", sha);
  if (log::validate_head_anchor(*anchor, path, sha, anchor->writer_id, anchor->writer_epoch)) {
    check(log::validate_writer_head(anchor->head, anchor->writer_id).has_value());
    // The path has to give back what went into it: the writer id and the generation number.
    check(log::parse_head_generation_path(path) == anchor->writer_id);
    check(log::parse_generation_number(path) == anchor->head.generation);
  }
}

void buckets(std::string_view text) {
  auto bucket = log::bucket_from_json(text);
  if (!bucket) return;
  const std::string canonical = log::encode_bucket(*bucket);
  auto again = log::bucket_from_json(canonical);
  // Compares bytes, not structures: encoding the decoded bucket a second time must change nothing.
  check(again && log::encode_bucket(*again) == canonical);
  // The references a writer would have made for this bucket.
  const std::string sha = bq::sha256_hex(canonical);
  // Path, digest and size describe the canonical bytes, not the input, and the routing filter is
  // built from the bucket's own books.
  records::CloudFileBackedV3BookProjectionBucketRef ref{
      static_cast<int64_t>(bucket->bucket_index),
      log::bucket_path(bucket->writer_id, bucket->source_kind, bucket->source_sha256,
                       bucket->bucket_index, sha),
      sha, static_cast<int64_t>(canonical.size()), log::build_routing_filter(bucket->routed_books)};
  // The projection lists this one bucket, and its record total is that bucket's count alone, while
  // the bucket count stays whatever the document claims.
  records::CloudFileBackedV3BookProjectionRef projection{
      bucket->source_kind,
      bucket->source_sha256,
      static_cast<int64_t>(bucket->bucket_count),
      static_cast<int64_t>(bucket->records.size()),
      {ref}};
  if (log::validate_book_projection_bucket(*bucket, ref, projection, bucket->writer_id,
                                           bucket->writer_epoch)) {
    for (const auto& record : bucket->records) check(log::change_record_is_valid(record));
    // An accepted bucket routes at least one book, and its index lies between 0 and 63.
    check(!bucket->routed_books.empty() && bucket->bucket_index < 64);
  }
}

void snapshot(std::string_view text) {
  if (auto s = log::read_remote_snapshot(text, "w1")) {
    auto again = log::read_remote_snapshot(log::remote_snapshot_to_json(*s), "w1");
    check(again && bq::json::equal(*again, *s));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  heads(text);
  anchors(text);
  buckets(text);
  snapshot(text);
  log::CloudFileBackedV3RemoteSnapshotEnvelope envelope{std::string(log::kRemoteSnapshotFormat), 3,
                                                        std::string(text), bq::sha256_hex(text)};
  // The written text is a temporary that lives until the call returns, which is long enough for
  // the view that snapshot takes.
  snapshot(bq::json::write(envelope));
  return 0;
}
