#include "core/sync/providers/drive_common/transport_errors.h"

#include "core/sync/storage/remote_errors.h"

namespace bq::sync::drive_common {

domain::CloudRemoteError classify_http_transport_error(
    std::string_view provider, std::string_view operation, const net::HttpFailure& failure,
    bool outcome_unknown, const std::optional<std::string>& request_id) {
  // The WebDAV and S3 clients classify with the same rule; one body serves all.
  return storage::http_transport_error(provider, operation, failure, outcome_unknown, request_id);
}

}  // namespace bq::sync::drive_common
