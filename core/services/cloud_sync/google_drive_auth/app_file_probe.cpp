/*
 * Proves that a new session can really use Drive by uploading a small text file, reading it back
 * and deleting it. The three requests run in this order because the read and the delete need the
 * id from the upload's answer. Each has its own label, carried by transport and API errors alike,
 * so a failure tells which step it came from. Nothing is stored locally.
 */
#include "core/services/cloud_sync/google_drive_auth/app_file_probe.h"

#include "core/domain/storage_paths.h"
#include "core/json/nesting.h"
#include "core/services/cloud_sync/google_drive_auth/access_tokens.h"
#include "core/services/cloud_sync/google_drive_auth/google_http.h"
#include "core/services/cloud_sync/google_drive_auth/oauth_requests.h"
#include "core/utils/uuid.h"

namespace bq::cloud_sync::google_drive_auth {
namespace {

constexpr std::string_view kProbeContent = "brindlequay-auth-probe";

bool success(uint16_t status) { return status >= 200 && status < 300; }

Error api_error(std::string_view label, net::HttpResponse& response,
                const GoogleDriveAuthConfig& config) {
  return domain::to_error(domain::file_backed::RemoteFailure{
      map_google_api_error_response(label, response, config.now)});
}

}  // namespace

Status probe_google_drive_app_file(const GoogleDriveAuthConfig& config,
                                   const GoogleDriveSession& session) {
  if (!has_google_drive_file_scope(session.scope)) return fail("oauth_scope_missing");
  auto client = google_http_client(config);
  // The fresh id goes into both the boundary and the file name, so probes running at once do not
  // share a name.
  const std::string probe_id = new_uuid_string();
  const std::string boundary = "brindlequay-probe-" + probe_id;
  nlohmann::ordered_json metadata;
  metadata["mimeType"] = "text/plain";
  metadata["name"] = ".brindlequay-auth-probe-" + probe_id + ".txt";
  // Multipart/related body: the JSON metadata must be the first part and the content the second. A
  // blank line ends each part's headers, and the CRLF before a boundary belongs to the boundary,
  // so the stored content is exactly kProbeContent.
  std::string body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
  body += metadata.dump();
  body += "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n";
  body += kProbeContent;
  body += "\r\n--" + boundary + "--\r\n";

  net::HttpRequest upload = google_request(
      config, "POST", config.endpoints.upload_base + "/files?uploadType=multipart&fields=id,size");
  upload.headers.push_back(bearer_header(session.access_token));
  upload.headers.push_back({"Content-Type", "multipart/related; boundary=" + boundary, false});
  upload.body = std::move(body);
  auto written = client->send(std::move(upload));
  if (!written) return fail(google_drive_transport_error("app_file_probe_write", written.error()));
  if (!success((*written)->status())) {
    return fail(api_error("app_file_probe_write", **written, config));
  }
  auto answer = (*written)->read_all(kGoogleAnswerLimit);
  if (!answer) return fail(http_failure_error(answer.error()));
  // Parsing reports failure through a discarded value, not an exception; the lambda turns that
  // into a Result so that BQ_TRY can return it.
  const nlohmann::json created = BQ_TRY([&]() -> Result<nlohmann::json> {
    nlohmann::json value = bq::json::parse_within_depth(*answer);
    if (value.is_discarded()) return fail("invalid JSON in the probe upload answer");
    return value;
  }());
  // `created` is const, and operator[] on a const object must not be given a missing key, so
  // contains has to come before the type check.
  if (!created.is_object() || !created.contains("id") || !created["id"].is_string()) {
    return fail("app_file_probe_missing_id");
  }
  const std::string file_id = created["id"].get<std::string>();

  // The id is data from the answer, so it is percent-encoded before it becomes a path segment.
  // alt=media asks for the content instead of the metadata.
  net::HttpRequest read =
      google_request(config, "GET",
                     config.endpoints.api_base + "/files/" +
                         domain::percent_encode_unreserved(file_id) + "?alt=media");
  read.headers.push_back(bearer_header(session.access_token));
  auto fetched = client->send(std::move(read));
  if (!fetched) return fail(google_drive_transport_error("app_file_probe_read", fetched.error()));
  if (!success((*fetched)->status())) {
    return fail(api_error("app_file_probe_read", **fetched, config));
  }
  auto content = (*fetched)->read_all(kGoogleAnswerLimit);
  if (!content) return fail(http_failure_error(content.error()));
  // Byte for byte: an answer with a success status but other content does not pass.
  if (*content != kProbeContent) return fail("app_file_probe_readback_mismatch");

  net::HttpRequest cleanup = google_request(
      config, "DELETE",
      config.endpoints.api_base + "/files/" + domain::percent_encode_unreserved(file_id));
  cleanup.headers.push_back(bearer_header(session.access_token));
  auto removed = client->send(std::move(cleanup));
  if (!removed)
    return fail(google_drive_transport_error("app_file_probe_cleanup", removed.error()));
  const uint16_t status = (*removed)->status();
  // A 404 means the file is already gone, which is the state the delete was meant to reach.
  if (success(status) || status == 404) return {};
  return fail(api_error("app_file_probe_cleanup", **removed, config));
}

}  // namespace bq::cloud_sync::google_drive_auth
