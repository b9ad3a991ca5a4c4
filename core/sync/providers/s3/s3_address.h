// Where an S3 request goes: the object key of a remote path and the request
// URL of an object or of the bucket, in path-style or virtual-hosted form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/s3_connection.h"
#include "core/utils/error.h"

namespace bq::sync::providers::s3 {

// The path, which must be the product folder or lie below it, behind the
// configured prefix: "backups/Brindlequay/v3/heads/w1.json".
Result<std::string> s3_object_key(const domain::S3ConnectionConfig& config,
                                  std::string_view remote_path);

// With a path, the object's URL; without one, the bucket's (ending in "/").
// Every key segment is percent-encoded byte by byte, keeping only unreserved
// characters, which is the encoding S3 applies when it checks a signature,
// so the path is signed exactly as it is sent.
Result<std::string> s3_request_url(const domain::S3ConnectionConfig& config,
                                   const std::optional<std::string>& remote_path);

}  // namespace bq::sync::providers::s3
