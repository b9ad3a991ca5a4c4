// One level of an S3 "folder" as ListObjectsV2 answers it: the reader of
// the ListBucketResult document and the turning of its keys into remote
// paths that must stay inside the listed folder and the configured prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/s3_connection.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::providers::s3 {

inline constexpr size_t kS3ListingBodyLimit = 8388608;
inline constexpr int kS3ListPageKeys = 1000;

struct S3ListPage {
  std::vector<records::CloudFileBackedObjectMetadata> objects;
  std::vector<std::string> prefixes;
  std::optional<std::string> next_continuation_token;
};

struct S3ListedObject {
  std::string key;
  int64_t size = 0;
  std::string etag;           // empty when absent
  std::string last_modified;  // empty when absent
};

// The ListBucketResult fields the listing uses, as written.
struct S3ListDocument {
  bool is_truncated = false;
  std::vector<S3ListedObject> contents;
  std::vector<std::string> common_prefixes;
  std::optional<std::string> next_continuation_token;
};

// Fails on malformed markup, a missing required element, a single-valued
// element given twice, a repeated element in two separate runs, or a size
// that is not a signed 64-bit integer.
Result<S3ListDocument> parse_s3_list_document(std::string_view document);

// A signed 64-bit decimal with an optional "+" or "-"; nothing otherwise.
std::optional<int64_t> parse_s3_integer(std::string_view text);

// Unix seconds of an RFC 3339 date-time ("2026-01-02T03:04:05.000Z").
Result<int64_t> parse_rfc3339_seconds(std::string_view text);

// The remote path of `key`, which must begin with `list_prefix` and the
// configured prefix and normalise to a path inside the product folder.
Result<std::string> s3_relative_path(std::string_view list_prefix,
                                     const domain::S3ConnectionConfig& config,
                                     std::string_view key);

// The query of a listing request for `list_prefix`, form-encoded: one
// level with "/" as delimiter, or without one every key below.
std::string s3_list_query(std::string_view list_prefix,
                          const std::optional<std::string>& continuation_token,
                          bool delimited = true);

// One level of `folder` (a remote path) derived from a page of every key
// below it: the keys directly in it, and the child folders the deeper keys
// lie in, each once, in order.
S3ListPage s3_level_from_keys(std::string_view folder, S3ListPage all_keys);

// The page of a listing answer `document` to a request with `request_token`.
// One bad entry fails the whole page.
Result<S3ListPage> s3_list_page_from_document(std::string_view document,
                                              std::string_view list_prefix,
                                              const domain::S3ConnectionConfig& config,
                                              const std::optional<std::string>& request_token);

}  // namespace bq::sync::providers::s3
