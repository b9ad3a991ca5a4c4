// AWS Signature Version 4 in request headers, for the S3 service: the
// canonical request, the string to sign, the derived signing key and the
// headers that carry the signature. Pure: the caller supplies the time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::sync::providers::s3 {

// SHA-256 of the empty input: the payload hash of every bodiless request.
inline constexpr std::string_view kS3EmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  // An empty token counts as none: an empty header would be refused.
  std::optional<std::string> session_token;
};

struct S3HttpHeader {
  std::string name;
  std::string value;
};

struct S3SigningRequest {
  std::string method;
  // Absolute URL with its path already percent-encoded; the path is signed
  // exactly as written (no second encoding, no dot-segment removal).
  std::string url;
  // Every header the request will carry besides Host and the signature
  // headers (Content-Length, If-Match, If-None-Match, ...).
  std::vector<S3HttpHeader> headers;
  // Lower-case hex SHA-256 of the body, kS3EmptyPayloadHash without one.
  std::string payload_hash;
};

struct S3SignatureHeader {
  std::string name;
  std::string value;
  // Authorization and the session token: never shown in diagnostics.
  bool sensitive = false;
};

struct S3Signature {
  // x-amz-date, x-amz-content-sha256, x-amz-security-token (with a token)
  // and Authorization, in that order, to add to the request.
  std::vector<S3SignatureHeader> headers;
  // Kept for diagnosing a signature the server refuses; holds no secret.
  std::string canonical_request;
  std::string string_to_sign;
};

// Signs for service "s3" in `region` at `now` (whole seconds, UTC). Fails
// before anything is sent for a URL that is not an absolute http(s) request
// target, a header name that is not a token, or a header value (payload hash
// and session token included) that is not visible ASCII or tab; an error
// names the header, never its value.
Result<S3Signature> sign_s3_request(const S3SigningRequest& request,
                                    const S3Credentials& credentials, std::string_view region,
                                    std::chrono::system_clock::time_point now);

}  // namespace bq::sync::providers::s3
