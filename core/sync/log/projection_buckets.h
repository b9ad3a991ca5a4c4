// Book projection buckets: a source document (transaction or checkpoint)
// over 64 MiB is also split into up to 64 bucket documents by the first
// byte of each book id's SHA-256, so that a reader of one book fetches one
// bucket instead of the whole source.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::log {

inline constexpr std::string_view kBucketFormat = "brindlequay.book_projection_bucket.v3";
inline constexpr uint64_t kBucketCount = 64;

struct CloudFileBackedV3BookProjectionBucket {
  std::string format;
  int64_t schema_version = 0;
  std::string writer_id;
  std::string writer_epoch;
  std::string source_kind;
  std::string source_sha256;
  uint64_t bucket_count = 0;
  uint64_t bucket_index = 0;
  int64_t created_at = 0;
  std::vector<std::string> routed_books;
  std::vector<records::CloudFileBackedChangeRecord> records;
};
BQ_JSON_RECORD(CloudFileBackedV3BookProjectionBucket, "CloudFileBackedV3BookProjectionBucket",
               field("format", &CloudFileBackedV3BookProjectionBucket::format),
               field("schema_version", &CloudFileBackedV3BookProjectionBucket::schema_version),
               field("writer_id", &CloudFileBackedV3BookProjectionBucket::writer_id),
               field("writer_epoch", &CloudFileBackedV3BookProjectionBucket::writer_epoch),
               field("source_kind", &CloudFileBackedV3BookProjectionBucket::source_kind),
               field("source_sha256", &CloudFileBackedV3BookProjectionBucket::source_sha256),
               field("bucket_count", &CloudFileBackedV3BookProjectionBucket::bucket_count),
               field("bucket_index", &CloudFileBackedV3BookProjectionBucket::bucket_index),
               field("created_at", &CloudFileBackedV3BookProjectionBucket::created_at),
               field("routed_books", &CloudFileBackedV3BookProjectionBucket::routed_books),
               field("records", &CloudFileBackedV3BookProjectionBucket::records))

std::string encode_bucket(const CloudFileBackedV3BookProjectionBucket& bucket);
Result<CloudFileBackedV3BookProjectionBucket> bucket_from_json(std::string_view text);

// A bucket document ready to store.
struct StoredBucket {
  std::string text;
  std::string path;
  std::string sha256;
  int64_t size_bytes = 0;
};

struct BookProjection {
  records::CloudFileBackedV3BookProjectionRef reference;
  std::vector<StoredBucket> buckets;
};

// The bucket of a book id: the first byte of its SHA-256, AND 63.
uint64_t book_bucket_index(std::string_view book_id);

// No projection for a source of 64 MiB or less, or one reaching fewer than
// two books.
Result<std::optional<BookProjection>> write_book_projection_bucket(
    std::string_view writer_id, std::string_view writer_epoch, std::string_view source_kind,
    std::string_view source_sha256, int64_t source_size, int64_t created_at,
    const std::vector<records::CloudFileBackedChangeRecord>& records);

std::vector<records::CloudFileBackedChangeRecord> bucket_records(
    const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::set<std::string>& book_ids);

Status validate_book_projection_bucket(
    const CloudFileBackedV3BookProjectionBucket& bucket,
    const records::CloudFileBackedV3BookProjectionBucketRef& ref,
    const records::CloudFileBackedV3BookProjectionRef& projection, std::string_view writer_id,
    std::string_view writer_epoch);

// Writes the drift line to standard error when the stored text is not the
// canonical encoding of the decoded bucket.
void report_bucket_encoding_drift(std::string_view path,
                                  const CloudFileBackedV3BookProjectionBucket& bucket,
                                  std::string_view stored);

}  // namespace bq::sync::log
