// The references between remote log documents (book projections and their
// buckets, checkpoints, transactions), the writer head that holds them and
// the records that carry a head with its storage facts. Every record writes
// all its keys in declaration order, absent values as null; the content
// digest of a head is taken over exactly these bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/sync_log_errors.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::sync::records {

using domain::CloudSyncScope;

// Buckets are nested in projections, those in checkpoints and transactions, and those in the
// scopes of a writer head. Whatever is written here therefore ends up in the bytes of the head's
// digest.
struct CloudFileBackedV3BookProjectionBucketRef {
  int64_t bucket_index = 0;
  std::string path;
  std::string sha256;
  int64_t size_bytes = 0;
  std::string book_filter;
};
// The order of these lines is the order of the written keys. Moving, renaming or adding one
// changes the text, and with it the digest of each head that holds a bucket.
BQ_JSON_RECORD(CloudFileBackedV3BookProjectionBucketRef, "CloudFileBackedV3BookProjectionBucketRef",
               field("bucket_index", &CloudFileBackedV3BookProjectionBucketRef::bucket_index),
               field("path", &CloudFileBackedV3BookProjectionBucketRef::path),
               field("sha256", &CloudFileBackedV3BookProjectionBucketRef::sha256),
               field("size_bytes", &CloudFileBackedV3BookProjectionBucketRef::size_bytes),
               field("book_filter", &CloudFileBackedV3BookProjectionBucketRef::book_filter))

struct CloudFileBackedV3BookProjectionRef {
  std::string source_kind;
  std::string source_sha256;
  // A number of its own in the text; neither the struct nor its record description derives it from
  // the size of buckets.
  int64_t bucket_count = 0;
  int64_t record_count = 0;
  // Written in the order of the vector, so the same buckets in another order give another text and
  // another digest.
  std::vector<CloudFileBackedV3BookProjectionBucketRef> buckets;
};
// Uses the bucket's record description for its last field, so that one has to come first in the
// file.
BQ_JSON_RECORD(CloudFileBackedV3BookProjectionRef, "CloudFileBackedV3BookProjectionRef",
               field("source_kind", &CloudFileBackedV3BookProjectionRef::source_kind),
               field("source_sha256", &CloudFileBackedV3BookProjectionRef::source_sha256),
               field("bucket_count", &CloudFileBackedV3BookProjectionRef::bucket_count),
               field("record_count", &CloudFileBackedV3BookProjectionRef::record_count),
               field("buckets", &CloudFileBackedV3BookProjectionRef::buckets))

bool book_projection_ref_eq(const CloudFileBackedV3BookProjectionRef& a,
                            const CloudFileBackedV3BookProjectionRef& b);

// At most one of these stands in a head scope, next to the transactions of its tail.
struct CloudFileBackedV3CheckpointRef {
  std::string path;
  std::string sha256;
  int64_t size_bytes = 0;
  int64_t through_sequence = 0;
  int64_t created_at = 0;
  std::string book_filter;
  std::string entity_filter;
  // Without a projection the key is still written, with null as its value; it does not disappear
  // from the text.
  std::optional<CloudFileBackedV3BookProjectionRef> book_projection;
};
BQ_JSON_RECORD(CloudFileBackedV3CheckpointRef, "CloudFileBackedV3CheckpointRef",
               field("path", &CloudFileBackedV3CheckpointRef::path),
               field("sha256", &CloudFileBackedV3CheckpointRef::sha256),
               field("size_bytes", &CloudFileBackedV3CheckpointRef::size_bytes),
               field("through_sequence", &CloudFileBackedV3CheckpointRef::through_sequence),
               field("created_at", &CloudFileBackedV3CheckpointRef::created_at),
               field("book_filter", &CloudFileBackedV3CheckpointRef::book_filter),
               field("entity_filter", &CloudFileBackedV3CheckpointRef::entity_filter),
               field("book_projection", &CloudFileBackedV3CheckpointRef::book_projection,
                     defaulted | null_when_absent))

struct CloudFileBackedV3TransactionRef {
  std::string transaction_id;
  std::string commit_id;
  std::string path;
  int64_t sequence = 0;
  // A list, since one transaction can name several scopes. Its order is part of the written text.
  std::vector<CloudSyncScope> scopes;
  std::string sha256;
  int64_t size_bytes = 0;
  int64_t created_at = 0;
  std::string book_filter;
  std::string entity_filter;
  // Optional in the same way as a checkpoint's projection, and described with the same two flags.
  std::optional<CloudFileBackedV3BookProjectionRef> book_projection;
};
BQ_JSON_RECORD(CloudFileBackedV3TransactionRef, "CloudFileBackedV3TransactionRef",
               field("transaction_id", &CloudFileBackedV3TransactionRef::transaction_id),
               field("commit_id", &CloudFileBackedV3TransactionRef::commit_id),
               field("path", &CloudFileBackedV3TransactionRef::path),
               field("sequence", &CloudFileBackedV3TransactionRef::sequence),
               field("scopes", &CloudFileBackedV3TransactionRef::scopes),
               field("sha256", &CloudFileBackedV3TransactionRef::sha256),
               field("size_bytes", &CloudFileBackedV3TransactionRef::size_bytes),
               field("created_at", &CloudFileBackedV3TransactionRef::created_at),
               field("book_filter", &CloudFileBackedV3TransactionRef::book_filter),
               field("entity_filter", &CloudFileBackedV3TransactionRef::entity_filter),
               field("book_projection", &CloudFileBackedV3TransactionRef::book_projection,
                     defaulted | null_when_absent))

struct CloudFileBackedV3HeadScope {
  // Absent and empty are different here: no checkpoint is written as null, while a default-made
  // one is written as an object with empty strings and zeros.
  std::optional<CloudFileBackedV3CheckpointRef> checkpoint;
  // Kept in vector order by the writer, which does not sort by sequence. Whoever builds a head
  // decides the order, and the digest depends on it.
  std::vector<CloudFileBackedV3TransactionRef> tail;
  int64_t watermark = 0;
};
// The flags differ on purpose of form: tail and watermark have plain default values, an empty list
// and 0, while the checkpoint has an absent state that needs null.
BQ_JSON_RECORD(CloudFileBackedV3HeadScope, "CloudFileBackedV3HeadScope",
               field("checkpoint", &CloudFileBackedV3HeadScope::checkpoint, null_when_absent),
               field("tail", &CloudFileBackedV3HeadScope::tail, defaulted),
               field("watermark", &CloudFileBackedV3HeadScope::watermark, defaulted))

// The head's scopes, ordered by scope. Read from an object keyed by scope
// name, where a name given twice keeps its later entry.
struct HeadScopes {
  // Being sorted, the map gives one text for one content: entries added as notes then catalog are
  // written just as if added the other way round. The digest needs this.
  std::map<CloudSyncScope, CloudFileBackedV3HeadScope> entries;
};

}  // namespace bq::sync::records

namespace bq::json {
// Written by hand because the keys are scopes and not strings. It has to be declared before the
// writer head's record description below, which uses it: C++ requires a specialization to be
// declared before its first use.
template <>
struct Codec<sync::records::HeadScopes> {
  static bool read(Source& s, sync::records::HeadScopes& out);
  static void write(std::string& o, const sync::records::HeadScopes& v);
  static void debug(std::string& o, const sync::records::HeadScopes& v, bool ml, int ind);
  static bool equal(const sync::records::HeadScopes& a, const sync::records::HeadScopes& b);
};
}  // namespace bq::json

namespace bq::sync::records {

// Not a default of the struct: a new writer head has an empty format and schema version 0, so
// whoever makes one has to fill in this text and kSchemaVersion.
inline constexpr std::string_view kWriterHeadFormat = "brindlequay.writer_head.v3";
// Anchors have a format text of their own, so the anchor and the head inside it carry different
// values in their format fields.
inline constexpr std::string_view kHeadAnchorFormat = "brindlequay.head_anchor.v3";
inline constexpr int64_t kSchemaVersion = 3;

// Any change to a field other than content_sha256 makes the stored digest stale, so edits come
// first and refresh_writer_head_digest last.
struct CloudFileBackedV3WriterHead {
  std::string format;
  int64_t schema_version = 0;
  std::string writer_id;
  std::string writer_epoch;
  int64_t generation = 0;
  // A list, so a head can name no parent, one or several. The order counts in the text and thus in
  // the digest.
  std::vector<std::string> parent_generation_sha256s;
  int64_t updated_at = 0;
  // Absent is written as null, which keeps a head without a last commit apart from one whose id is
  // an empty string.
  std::optional<std::string> last_commit_id;
  int64_t next_sequence = 0;
  // Blanked in a copy while the digest is computed, so its present value has no influence on the
  // result.
  std::string content_sha256;
  HeadScopes scopes;
};
// This list decides the hashed bytes. A field added here changes the digest computed for heads
// already stored, even when the field holds its default, because its key is written too.
BQ_JSON_RECORD(CloudFileBackedV3WriterHead, "CloudFileBackedV3WriterHead",
               field("format", &CloudFileBackedV3WriterHead::format),
               field("schema_version", &CloudFileBackedV3WriterHead::schema_version),
               field("writer_id", &CloudFileBackedV3WriterHead::writer_id),
               field("writer_epoch", &CloudFileBackedV3WriterHead::writer_epoch),
               field("generation", &CloudFileBackedV3WriterHead::generation),
               field("parent_generation_sha256s",
                     &CloudFileBackedV3WriterHead::parent_generation_sha256s),
               field("updated_at", &CloudFileBackedV3WriterHead::updated_at),
               field("last_commit_id", &CloudFileBackedV3WriterHead::last_commit_id,
                     null_when_absent),
               field("next_sequence", &CloudFileBackedV3WriterHead::next_sequence),
               field("content_sha256", &CloudFileBackedV3WriterHead::content_sha256),
               field("scopes", &CloudFileBackedV3WriterHead::scopes, defaulted))

struct CloudFileBackedV3HeadAnchor {
  std::string format;
  int64_t schema_version = 0;
  // The writer's id and epoch stand here and again inside head. The struct does not tie the two,
  // so code that fills an anchor sets both.
  std::string writer_id;
  std::string writer_epoch;
  int64_t created_at = 0;
  std::string kind;
  // The complete head by value, with its own digest. That digest covers the head only, not the
  // anchor's fields around it.
  CloudFileBackedV3WriterHead head;
};
BQ_JSON_RECORD(CloudFileBackedV3HeadAnchor, "CloudFileBackedV3HeadAnchor",
               field("format", &CloudFileBackedV3HeadAnchor::format),
               field("schema_version", &CloudFileBackedV3HeadAnchor::schema_version),
               field("writer_id", &CloudFileBackedV3HeadAnchor::writer_id),
               field("writer_epoch", &CloudFileBackedV3HeadAnchor::writer_epoch),
               field("created_at", &CloudFileBackedV3HeadAnchor::created_at),
               field("kind", &CloudFileBackedV3HeadAnchor::kind),
               field("head", &CloudFileBackedV3HeadAnchor::head))

struct CloudFileBackedObjectMetadata {
  std::string path;
  // Absent is written as null and not as an empty string. The same goes for updated_at, where a
  // time of 0 and no time stay distinct.
  std::optional<std::string> etag;
  int64_t size_bytes = 0;
  std::optional<int64_t> updated_at;
};
BQ_JSON_RECORD(CloudFileBackedObjectMetadata, "CloudFileBackedObjectMetadata",
               field("path", &CloudFileBackedObjectMetadata::path),
               field("etag", &CloudFileBackedObjectMetadata::etag, null_when_absent),
               field("size_bytes", &CloudFileBackedObjectMetadata::size_bytes),
               field("updated_at", &CloudFileBackedObjectMetadata::updated_at, null_when_absent))

struct CloudFileBackedV3KnownHead {
  CloudFileBackedV3WriterHead head;
  // Kept outside the head, so storage facts can change without touching the head's digest. They do
  // count when known heads are compared.
  CloudFileBackedObjectMetadata metadata;
  // A second set of storage facts that may be absent. It takes part in the comparison too, so
  // gaining or losing it makes two known heads differ.
  std::optional<CloudFileBackedObjectMetadata> generation_metadata;
};
BQ_JSON_RECORD(CloudFileBackedV3KnownHead, "CloudFileBackedV3KnownHead",
               field("head", &CloudFileBackedV3KnownHead::head),
               field("metadata", &CloudFileBackedV3KnownHead::metadata),
               field("generation_metadata", &CloudFileBackedV3KnownHead::generation_metadata,
                     defaulted | null_when_absent))

// Canonical texts.
std::string writer_head_to_json(const CloudFileBackedV3WriterHead& head);
// An empty list gives an empty JSON array, which transaction_refs_from_json reads back as an empty
// list.
std::string transaction_refs_to_json(const std::vector<CloudFileBackedV3TransactionRef>& refs);
// The digest inside the head is written as it stands and is not refreshed here, so refresh it
// before writing the anchor.
std::string head_anchor_to_json(const CloudFileBackedV3HeadAnchor& anchor);
std::string object_metadata_to_json(const CloudFileBackedObjectMetadata& metadata);

// Whole-text readers: white space may surround the value, nothing else.
Result<CloudFileBackedV3WriterHead> writer_head_from_json(std::string_view text);
// A malformed text comes back as an error in the result, so test the result before using its
// value.
Result<std::vector<CloudFileBackedV3TransactionRef>> transaction_refs_from_json(
    std::string_view text);
Result<CloudFileBackedV3HeadAnchor> head_anchor_from_json(std::string_view text);

// The SHA-256 (lowercase hex) of the head's canonical text with an empty
// `content_sha256`; the head itself is left as it is.
std::string writer_head_content_sha256(const CloudFileBackedV3WriterHead& head);
// Stores the digest in the head. To check a head that was read, compare its field with
// writer_head_content_sha256 instead, since this call overwrites the value to be checked.
void refresh_writer_head_digest(CloudFileBackedV3WriterHead& head);

// True when every listed head has an equal entry under its writer id.
bool known_heads_match(const std::vector<CloudFileBackedV3KnownHead>& listed,
                       const std::map<std::string, CloudFileBackedV3KnownHead>& cached);

}  // namespace bq::sync::records
