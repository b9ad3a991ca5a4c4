// Reading S3 answers: header texts, bodies read into memory under a limit,
// and the error record of a failed status with the S3 error code of its
// XML error document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/net/http_client.h"
#include "core/utils/error.h"

namespace bq::sync::providers::s3 {

inline constexpr size_t kS3ErrorBodyLimit = 65536;

// The first value of the header when every byte is visible ASCII or tab
// (an empty value is an empty text); nothing otherwise or when absent.
std::optional<std::string> s3_header_text(const std::vector<net::HttpHeader>& headers,
                                          std::string_view name);

// A body that broke off or stalled: a retryable transport error whose
// outcome is unknown.
Error s3_body_read_error(const net::HttpFailure& failure, std::string_view operation);

// The whole body when it holds at most `limit` bytes; reads at most one
// byte more. Longer: "S3 response exceeds size limit". A body that breaks
// off or stalls is a retryable transport error of `operation`.
Result<std::string> read_s3_body_limited(net::HttpResponse& response, size_t limit,
                                         std::string_view operation);

// The text of the `Code` child of the root element of an S3 error document,
// when the document parses, holds one such child and the code is at most 80
// ASCII letters and digits; nothing otherwise.
std::optional<std::string> parse_s3_error_code(std::string_view document);

// The error record of a failed answer: kind by status, refined by the S3
// code of `body` (nothing when the body could not be read), retry-after as
// an absolute time from `now_unix`, request id from x-amz-request-id.
domain::CloudRemoteError s3_remote_error(uint16_t status,
                                         const std::vector<net::HttpHeader>& headers,
                                         const std::optional<std::string>& body,
                                         std::string_view operation, int64_t now_unix);

// A 2xx answer as it is (body unread); any other status consumes the
// answer and becomes a RemoteFailure storage error.
Result<std::unique_ptr<net::HttpResponse>> check_s3_response(
    std::unique_ptr<net::HttpResponse> response, std::string_view operation);

}  // namespace bq::sync::providers::s3
