/*
 * Splits the records of a large source into bucket documents grouped by a hash of book ids, and
 * checks such documents once they are decoded again. The writer collects the books its records
 * reach, groups them by bucket, selects each group's records, then encodes, hashes and names the
 * result. It stores nothing itself: the caller receives the texts with their paths, plus a
 * reference describing them. The validator repeats the writer's grouping, record selection and
 * filter building on the decoded document, so a change to one of those helpers changes which
 * existing buckets still pass.
 */
#include "core/sync/log/projection_buckets.h"

#include <cstdio>
#include <map>

#include "core/sync/log/layout.h"
#include "core/sync/log/record_check.h"
#include "core/sync/log/routing_filter.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/entity_projection.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {

using records::CloudFileBackedChangeRecord;
using records::CloudSyncEntityKey;

std::string encode_bucket(const CloudFileBackedV3BookProjectionBucket& bucket) {
  return json::write(bucket);
}

Result<CloudFileBackedV3BookProjectionBucket> bucket_from_json(std::string_view text) {
  return json::read_text<CloudFileBackedV3BookProjectionBucket>(text);
}

uint64_t book_bucket_index(std::string_view book_id) {
  Sha256 digest;
  digest.update(book_id);
  // The mask keeps the low six bits, so the result is 0 to 63 and fits kBucketCount: a first byte
  // of 197 gives 197 & 63 = 5.
  return digest.finish()[0] & 63u;
}

// The validator runs this again on a bucket's own records and compares the lists, so selecting
// from an earlier selection has to return the same records in the same order.
std::vector<CloudFileBackedChangeRecord> bucket_records(
    const std::vector<CloudFileBackedChangeRecord>& records,
    const std::set<std::string>& book_ids) {
  std::set<CloudSyncEntityKey> keys;
  for (const std::string& id : book_ids) keys.insert({"book", id});
  return records::select_records_reaching(records, keys);
}

Result<std::optional<BookProjection>> write_book_projection_bucket(
    std::string_view writer_id, std::string_view writer_epoch, std::string_view source_kind,
    std::string_view source_sha256, int64_t source_size, int64_t created_at,
    const std::vector<CloudFileBackedChangeRecord>& records) {
  // An empty optional is a success meaning no projection is needed. This comes before the source
  // checks, so a small source returns here even when its kind or hash is malformed.
  if (source_size <= kMaxCheckpointBytes) return std::nullopt;
  if ((source_kind != "transaction" && source_kind != "checkpoint") ||
      !is_content_hash(source_sha256)) {
    return fail("invalid v3 book projection source");
  }
  std::set<std::string> books;
  for (const CloudFileBackedChangeRecord& record : records) {
    for (const CloudSyncEntityKey& key : records::entity_reach_keys(record)) {
      if (key.entity_type == "book") books.insert(key.entity_uuid);
    }
  }
  // Distinct books are counted, not buckets: two books sharing a bucket still produce a
  // projection, with one bucket in it.
  if (books.size() < 2) return std::nullopt;
  // The ordered map and sets make the output independent of record order here: buckets come out by
  // ascending index, routed books sorted and without repeats. A bucket with no books gets no
  // entry.
  std::map<uint64_t, std::set<std::string>> groups;
  for (const std::string& book : books) groups[book_bucket_index(book)].insert(book);

  BookProjection projection;
  projection.reference = {std::string(source_kind),
                          std::string(source_sha256),
                          static_cast<int64_t>(kBucketCount),
                          0,
                          {}};
  for (const auto& [index, routed] : groups) {
    CloudFileBackedV3BookProjectionBucket document{std::string(kBucketFormat),
                                                   records::kSchemaVersion,
                                                   std::string(writer_id),
                                                   std::string(writer_epoch),
                                                   std::string(source_kind),
                                                   std::string(source_sha256),
                                                   kBucketCount,
                                                   index,
                                                   created_at,
                                                   {routed.begin(), routed.end()},
                                                   bucket_records(records, routed)};
    // This sums the bucket sizes, so a record selected for two buckets counts twice.
    projection.reference.record_count += static_cast<int64_t>(document.records.size());
    std::string text = encode_bucket(document);
    // One oversized bucket fails the whole projection rather than being left out; a text of
    // exactly the limit passes.
    if (text.empty() || text.size() > static_cast<size_t>(kMaxCheckpointBytes)) {
      return fail("v3 book projection bucket exceeds size limit");
    }
    StoredBucket stored;
    stored.sha256 = sha256_hex(text);
    stored.size_bytes = static_cast<int64_t>(text.size());
    // The path includes the text's hash, so the hash must come first. The text is moved last
    // because hash and size are read from it.
    stored.path = bucket_path(writer_id, source_kind, source_sha256, index, stored.sha256);
    stored.text = std::move(text);
    projection.reference.buckets.push_back({static_cast<int64_t>(index), stored.path, stored.sha256,
                                            stored.size_bytes,
                                            build_routing_filter(document.routed_books)});
    projection.buckets.push_back(std::move(stored));
  }
  return projection;
}

Status validate_book_projection_bucket(
    const CloudFileBackedV3BookProjectionBucket& bucket,
    const records::CloudFileBackedV3BookProjectionBucketRef& ref,
    const records::CloudFileBackedV3BookProjectionRef& projection, std::string_view writer_id,
    std::string_view writer_epoch) {
  if (ref.bucket_index < 0) return fail("invalid v3 book projection bucket index");
  // Collapsing the list into a set exposes repeats: two equal ids leave a set of one against a
  // list of two, and the size comparison below fails.
  const std::set<std::string> routed(bucket.routed_books.begin(), bucket.routed_books.end());
  const auto expected = bucket_records(bucket.records, routed);
  bool ok = bucket.format == kBucketFormat && bucket.schema_version == records::kSchemaVersion &&
            bucket.writer_id == writer_id && bucket.writer_epoch == writer_epoch &&
            bucket.source_kind == projection.source_kind &&
            bucket.source_sha256 == projection.source_sha256 &&
            static_cast<int64_t>(bucket.bucket_count) == projection.bucket_count &&
            static_cast<int64_t>(bucket.bucket_index) == ref.bucket_index &&
            bucket.created_at >= 0 && !routed.empty() &&
            routed.size() == bucket.routed_books.size();
  for (const std::string& book : bucket.routed_books) {
    // Once a check has failed, the short circuit skips hashing the remaining books.
    ok =
        ok && !book.empty() && book.size() <= 512 && book_bucket_index(book) == bucket.bucket_index;
  }
  // The selection must give back exactly the stored records, so a record reaching none of the
  // routed books fails the bucket.
  ok = ok && !bucket.records.empty() && json::equal(expected, bucket.records) &&
       ref.book_filter == build_routing_filter(bucket.routed_books);
  for (const CloudFileBackedChangeRecord& record : bucket.records) {
    ok = ok && change_record_is_valid(record);
  }
  if (!ok) return fail("invalid v3 book projection bucket: " + ref.path);
  return {};
}

void report_bucket_encoding_drift(std::string_view path,
                                  const CloudFileBackedV3BookProjectionBucket& bucket,
                                  std::string_view stored) {
  // The decoded bucket is encoded afresh and compared with the stored text; without a drift line
  // nothing is written.
  if (auto line = records::canonical_drift_line(path, encode_bucket(bucket), stored)) {
    bq::log::write_verbatim(*line);
  }
}

}  // namespace bq::sync::log
