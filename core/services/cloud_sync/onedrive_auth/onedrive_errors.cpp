/*
 * Turns failed OneDrive requests into the program's Error, with a remote error record wrapped
 * inside that callers can look up. Transport failures and failed answers are classified by
 * different functions but end in the same wrapping.
 */
#include "core/services/cloud_sync/onedrive_auth/onedrive_errors.h"

#include "core/domain/cloud_errors.h"
#include "core/sync/providers/drive_common/transport_errors.h"
#include "core/sync/providers/onedrive/graph_request.h"

namespace bq::cloud_sync::onedrive_auth {

Error onedrive_transport_error(std::string_view operation, const net::HttpFailure& failure) {
  domain::CloudRemoteError record = sync::drive_common::classify_http_transport_error(
      "onedrive", operation, failure, true, std::nullopt);
  Error error = domain::to_error(domain::file_backed::RemoteFailure{std::move(record)});
  // Added after the conversion, so only the displayed message gains the low-level reason.
  error.message += ": " + failure.message;
  return error;
}

Error map_graph_error_response(std::string_view operation, net::HttpResponse& response,
                               bool download) {
  return domain::to_error(
      domain::file_backed::RemoteFailure{sync::providers::onedrive::graph_remote_error(
          operation, response, download, sync::providers::onedrive::GraphErrorRules::kSignIn)});
}

}  // namespace bq::cloud_sync::onedrive_auth
