/*
 * Turns a remote path into an S3 key and an https request URL, working on the configuration's text
 * alone. The URL builder takes its key from the key builder, so both apply the same prefix and
 * folder check. Failures come back as results before any request exists.
 */
#include "core/sync/providers/s3/s3_address.h"

#include "core/domain/storage_paths.h"
#include "core/sync/records/remote_listing.h"

namespace bq::sync::providers::s3 {

Result<std::string> s3_object_key(const domain::S3ConnectionConfig& config,
                                  std::string_view remote_path) {
  std::string path = BQ_TRY(records::cloud_path_under_root(remote_path, records::kCloudRoot));
  if (config.prefix.empty()) return path;
  return config.prefix + "/" + path;
}

Result<std::string> s3_request_url(const domain::S3ConnectionConfig& config,
                                   const std::optional<std::string>& remote_path) {
  constexpr std::string_view kScheme = "https://";
  const std::string_view endpoint = config.endpoint;
  // Only scheme, host and port are accepted, since the bucket is joined directly to the host; even
  // a trailing slash is refused.
  if (!endpoint.starts_with(kScheme) || endpoint.size() == kScheme.size() ||
      endpoint.find_first_of("/?#", kScheme.size()) != std::string_view::npos) {
    return fail("Invalid S3 endpoint");
  }
  const std::string_view host_and_port = endpoint.substr(kScheme.size());
  std::string url(kScheme);
  // For bucket "b" on "s3.example.test": "s3.example.test/b/" in path style, "b.s3.example.test/"
  // otherwise.
  if (config.path_style) {
    url.append(host_and_port).append("/").append(config.bucket);
  } else {
    url.append(config.bucket).append(".").append(host_and_port);
  }
  url += '/';
  if (remote_path) {
    // "/" is kept, so each key segment stays one path segment.
    url += domain::percent_encode_unreserved(BQ_TRY(s3_object_key(config, *remote_path)), "/");
  }
  return url;
}

}  // namespace bq::sync::providers::s3
