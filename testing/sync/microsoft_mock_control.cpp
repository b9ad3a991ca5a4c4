/*
 * Starts the mock server under a freshly made certificate authority and drives it over HTTPS. A
 * start makes the certificates, then the process, then the client, in that order, because the
 * process needs the certificate files and the client needs the CA. The control methods go through
 * call(), which turns a transport failure or a status other than 200 into an error and otherwise
 * parses the body as JSON; follow_authorization sends its own request because it expects a
 * redirect.
 */
#include "testing/sync/microsoft_mock_control.h"

#include <fmt/format.h>

#include <sstream>

namespace bq::sync::testing {

Result<std::unique_ptr<MicrosoftMock>> MicrosoftMock::start(
    const std::filesystem::path& directory) {
  std::unique_ptr<MicrosoftMock> mock(new MicrosoftMock());
  mock->ca_ = BQ_TRY(make_local_ca(directory));
  ServerCommand command;
  command.program = BQ_MICROSOFT_MOCK_PROGRAM;
  command.arguments = {"--cert", mock->ca_.server_cert.string(), "--key",
                       mock->ca_.server_key.string()};
  mock->process_ = BQ_TRY(ServerProcess::start(command, WaitForListeningLine{}));
  std::istringstream lines(mock->process_->stdout_text());
  std::string word;
  // The scan covers the output as it stood once the listening line was seen: the words "download
  // 4711" set the port to 4711, and without a "download" word it stays 0.
  while (lines >> word) {
    if (word == "download") lines >> mock->download_port_;
  }
  net::HttpClientOptions options;
  options.ca_file = mock->ca_.ca_cert;
  mock->http_ = std::make_unique<net::HttpClient>(options);
  return mock;
}

std::string MicrosoftMock::base() const {
  return fmt::format("https://127.0.0.1:{}", process_->port());
}

Result<nlohmann::json> MicrosoftMock::call(std::string method, std::string path, std::string body) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = base() + path;
  if (!body.empty()) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  auto response = http_->send(std::move(request));
  if (!response) return fail("mock control request failed: " + response.error().message);
  auto text = (*response)->read_all();
  if (!text) return fail("mock control answer unreadable: " + text.error().message);
  if ((*response)->status() != 200) {
    return fail(fmt::format("mock control {} answered {}: {}", path, (*response)->status(), *text));
  }
  return nlohmann::json::parse(*text);
}

Status MicrosoftMock::configure(const nlohmann::json& config) {
  BQ_TRY(call("POST", "/_mock/config", config.dump()));
  return {};
}

Status MicrosoftMock::add_faults(const nlohmann::json& faults) {
  BQ_TRY(call("POST", "/_mock/faults", faults.dump()));
  return {};
}

Status MicrosoftMock::reset() {
  BQ_TRY(call("POST", "/_mock/reset", "{}"));
  return {};
}

Result<nlohmann::json> MicrosoftMock::state() { return call("GET", "/_mock/state", ""); }

int64_t MicrosoftMock::counter(std::string_view name) {
  auto current = state();
  // A failed state request gives -1, which keeps it apart from the 0 of a name that has not been
  // counted.
  if (!current) return -1;
  const nlohmann::json& counters = (*current)["counters"];
  const std::string key(name);
  return counters.contains(key) ? counters[key].get<int64_t>() : 0;
}

Result<std::string> MicrosoftMock::follow_authorization(const std::string& authorization_url) {
  net::HttpRequest request;
  request.url = authorization_url;
  auto response = http_->send(std::move(request));
  if (!response) return fail("authorize request failed: " + response.error().message);
  const auto location = (*response)->header("location");
  // Success here is the 302 itself, so the client has to hand the redirect back unfollowed; the
  // body is read only to explain a failure.
  if ((*response)->status() != 302 || !location) {
    auto text = (*response)->read_all();
    return fail(fmt::format("authorize answered {}: {}", (*response)->status(),
                            text ? *text : std::string()));
  }
  return std::string(*location);
}

}  // namespace bq::sync::testing
