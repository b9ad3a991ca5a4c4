/*
 * Builds remote errors along two paths and reads them back. A refused status goes through
 * map_webdav_error to remote_error_with_code, which wraps the record as a RemoteFailure; a reply
 * with the wrong content goes through webdav_unexpected_reply, the one path here that also tells
 * the governor. find_remote_error does the reverse, getting the record out of an Error.
 */
#include "core/sync/providers/webdav/webdav_errors.h"

#include <chrono>
#include <limits>

#include "core/sync/providers/webdav/webdav_request.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_record.h"

namespace bq::sync::providers::webdav {
namespace {

// Unix seconds now + delay, saturating; the delay alone before 1970.
uint64_t unix_time_after(uint64_t delay) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A negative count cast to unsigned would exceed kMax and make kMax - base wrap.
  if (now < 0) return delay;
  const uint64_t base = static_cast<uint64_t>(now);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Compared by subtraction because base + delay could itself wrap: at base 1000 a delay of 120
  // gives 1120, while the largest uint64_t gives kMax, which still fits a signed timestamp.
  return delay > kMax - base ? kMax : base + delay;
}

}  // namespace

Error remote_error_with_code(std::string_view provider, std::string_view operation, uint16_t status,
                             const std::optional<std::string>& provider_code,
                             std::optional<uint64_t> retry_after,
                             const std::optional<std::string>& request_id) {
  domain::CloudRemoteError record =
      storage::remote_error_from_http_status(provider, status, operation, retry_after, request_id);
  storage::refine_remote_error_code(record, operation, provider_code);
  return domain::to_error(domain::file_backed::RemoteFailure{std::move(record)});
}

Error map_webdav_error(std::string_view operation, WebDavResponse&& response) {
  // Taken into a local, so the response ends with this call, after its status and headers are
  // read.
  const WebDavResponse consumed = std::move(response);
  std::optional<uint64_t> retry_after;
  if (const std::optional<uint64_t> delay = webdav_retry_after_delay(consumed)) {
    retry_after = unix_time_after(*delay);
  }
  return remote_error_with_code(kWebDavProvider, operation, consumed.status(), std::nullopt,
                                retry_after, webdav_request_id(consumed));
}

Error webdav_unexpected_reply(const WebDavResponse& response, std::string message) {
  Error error = storage::unexpected_reply_error(kWebDavProvider, response.operation,
                                                response.status(), std::move(message));
  // A response may carry no governor; the error is then only returned.
  if (response.governor) {
    if (const domain::CloudRemoteError* record = find_remote_error(error)) {
      response.governor->record_failure(*record);
    }
  }
  return error;
}

// Null both for an error without a store record and for a store record of another kind, such as
// PreconditionFailed. The result points into the record found, so use it only while the error
// lives.
const domain::CloudRemoteError* find_remote_error(const Error& error) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  if (!record) return nullptr;
  const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(record);
  return failure ? &failure->error : nullptr;
}

}  // namespace bq::sync::providers::webdav
