/*
 * Sends a crash report or a diagnostics bundle to the feedback service as one HTTPS POST. Both
 * upload functions load their file fully into memory and pass it to the shared sender, which
 * checks the address, adds the headers and maps the reply to a status. They test for an empty
 * address themselves beforehand, so an unconfigured build reads no report and writes no archive.
 */
#include "core/services/diagnostics/feedback_upload.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/net/http_client.h"
#include "core/services/diagnostics/build_settings.h"
#include "core/services/diagnostics/crash_report.h"
#include "core/services/diagnostics/os_version.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"

namespace bq::diagnostics {

Status send_feedback(const FeedbackService& service, FeedbackUpload upload) {
  if (service.base_url.empty())
    return fail(
        Error(error_code::kNotConfiguredInThisBuild, std::string(kNotConfiguredInThisBuild)));
  std::string base = service.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The uploads carry the user's data: never in the clear.
  if (!base.starts_with("https://")) return fail("the feedback address is not an HTTPS address");

  net::HttpClientOptions options;
  options.ca_file = service.ca_file;
  const net::HttpClient client(options);
  net::HttpRequest request;
  request.method = "POST";
  request.url = base + std::string(upload.path);
  request.headers = {
      {"Content-Type", std::string(upload.content_type)},
      {"X-Brindlequay-Platform", "linux"},
      {"X-Brindlequay-App-Version", std::move(upload.app_version)},
      {"X-Brindlequay-OS-Version", std::move(upload.os_version)},
      {"X-Brindlequay-Device", std::move(upload.device)},
  };
  request.body = std::move(upload.body);
  request.timeout = service.timeout;
  request.cancel = service.cancel;
  auto response = client.send(std::move(request));
  // No reply at all passes on the client's message; a reply outside 200 to 299 gets its own error
  // code and the status as a field.
  if (!response) return fail(response.error().message);
  const uint16_t status = (*response)->status();
  if (status < 200 || status > 299) {
    return fail(Error(error_code::kServiceHttpStatus, fmt::format("HTTP {}", status))
                    .with_field("http_status", std::to_string(status)));
  }
  return {};
}

namespace {

// The explicit length keeps zero bytes, which a ZIP normally contains.
std::string as_text(const std::vector<uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Status upload_crash_report(const std::filesystem::path& crash_dir, std::string_view report_id,
                           std::string_view app_version, std::string_view device,
                           const FeedbackService& service) {
  // The ID becomes part of a file name, so it must be checked before the path is built.
  if (!is_valid_crash_report_id(report_id)) return fail("Invalid crash report ID");
  if (service.base_url.empty())
    return fail(
        Error(error_code::kNotConfiguredInThisBuild, std::string(kNotConfiguredInThisBuild)));
  const auto path = crash_dir / (std::string(report_id) + ".json");
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(bytes.error().display());
  return send_feedback(
      service, {kCrashUploadPath, "application/json; charset=utf-8", std::string(app_version),
                read_os_version(), std::string(device), as_text(*bytes)});
}

Status upload_diagnostic_bundle(const DiagnosticDocuments& documents,
                                const DiagnosticEnvironment& environment, std::string_view device,
                                const std::filesystem::path& temp_dir, uint64_t now,
                                const FeedbackService& service) {
  if (service.base_url.empty())
    return fail(
        Error(error_code::kNotConfiguredInThisBuild, std::string(kNotConfiguredInThisBuild)));
  // The writer refuses an existing target, so a leftover file with the same `now` makes the upload
  // fail.
  const auto path = temp_dir / ("Brindlequay-diagnostic-" + std::to_string(now) + ".zip");
  auto written = write_diagnostic_bundle(documents, path);
  if (!written) return fail(written.error().chain());
  auto bytes = read_file_bytes(path);
  std::error_code ignored;
  // Runs before the read result is looked at, so the temporary archive goes even when reading
  // failed. A failed removal does not stop the upload.
  std::filesystem::remove(path, ignored);
  if (!bytes) return fail(bytes.error().display());
  return send_feedback(service, {kDiagnosticsUploadPath, "application/zip", environment.app_version,
                                 read_os_version(), std::string(device), as_text(*bytes)});
}

}  // namespace bq::diagnostics
