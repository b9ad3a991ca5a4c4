#include "core/services/diagnostics/feedback_upload.h"

#include <fmt/format.h>

#include "core/net/http_client.h"
#include "core/services/diagnostics/build_settings.h"

namespace bq::diagnostics {

Status send_feedback(const FeedbackService& service, FeedbackUpload upload) {
  if (service.base_url.empty()) return fail(std::string(kNotConfiguredInThisBuild));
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
  if (!response) return fail(response.error().message);
  const uint16_t status = (*response)->status();
  if (status < 200 || status > 299) return fail(fmt::format("HTTP {}", status));
  return {};
}

}  // namespace bq::diagnostics
