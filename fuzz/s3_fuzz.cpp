// libFuzzer entry: the readers of S3 error documents and ListObjectsV2
// listings, over any bytes. A code read from an error document is at most 80
// ASCII letters and digits; every object and folder of a listing page lies
// in the listed folder, with a size of zero or more and an ETag; a truncated
// page always names a next token other than the request's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sync/providers/s3/s3_listing.h"
#include "core/sync/providers/s3/s3_responses.h"
#include "core/sync/records/remote_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace s3 = bq::sync::providers::s3;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto code = s3::parse_s3_error_code(text)) {
    if (code->size() > 80) __builtin_trap();
    for (const char c : *code) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        __builtin_trap();
      }
    }
  }

  const bq::domain::S3ConnectionConfig config{"https://s3.example.com", "books", "us-east-1", "p",
                                              true};
  const std::string folder = "Brindlequay/v3/heads";
  const std::optional<std::string> token =
      size % 2 ? std::optional<std::string>("t1") : std::nullopt;
  if (auto page = s3::s3_list_page_from_document(text, "p/" + folder + "/", config, token)) {
    for (const auto& object : page->objects) {
      if (!bq::sync::records::cloud_path_under_root(object.path, folder)) __builtin_trap();
      if (object.size_bytes < 0 || !object.etag || object.etag->empty()) __builtin_trap();
      if (!object.updated_at) __builtin_trap();
    }
    for (const auto& prefix : page->prefixes) {
      if (!bq::sync::records::cloud_path_under_root(prefix, folder)) __builtin_trap();
    }
    if (page->next_continuation_token &&
        (page->next_continuation_token->empty() || page->next_continuation_token == token)) {
      __builtin_trap();
    }
  }
  (void)s3::parse_rfc3339_seconds(text);
  return 0;
}
