/*
 * Runs the mock service as a python3 child process and talks to it over HTTPS. start() launches
 * the script and waits for its listening line, so a ServiceMock that a caller holds has a process
 * and a port. Scripting and reading back both go through send_control, which turns transport
 * errors and statuses other than 200 into failed results.
 */
#include "testing/diagnostics/service_mock.h"

#include <strings.h>

#include "core/net/http_client.h"
#include "core/utils/base64.h"
#include "testing/sync/server_process.h"

namespace bq::diagnostics::testing {

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Comparing sizes first keeps "Content" from matching "Content-Type" and bounds strncasecmp,
    // since a string_view need not end in a null.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

std::filesystem::path service_mock_script() { return BQ_SERVICE_MOCK_SCRIPT; }

Result<std::unique_ptr<ServiceMock>> ServiceMock::start(const std::filesystem::path& directory,
                                                        const std::vector<std::string>& hosts) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return fail(Error::from_error_code(ec).context("create " + directory.string()));
  sync::testing::ServerCommand command;
  command.program = "python3";
  command.arguments = {service_mock_script().string(), "--dir", directory.string()};
  for (const auto& host : hosts) {
    command.arguments.push_back("--host");
    command.arguments.push_back(host);
  }
  auto process =
      sync::testing::ServerProcess::start(command, sync::testing::WaitForListeningLine{});
  if (!process) return fail(process.error());
  // The constructor is private, which rules out make_unique. The object is made only once the
  // process runs, so port() and base_url() can use process_ unchecked.
  std::unique_ptr<ServiceMock> mock(new ServiceMock());
  mock->directory_ = directory;
  mock->process_ = std::move(*process);
  return mock;
}

// Defined here because the header only forward-declares ServerProcess, and destroying the
// unique_ptr needs the complete type.
ServiceMock::~ServiceMock() {
  if (process_) process_->stop();
}

uint16_t ServiceMock::port() const { return process_->port(); }

std::string ServiceMock::base_url() const { return process_->url("", true); }

namespace {

Result<nlohmann::json> send_control(const ServiceMock& mock, std::string method,
                                    std::string_view name, const nlohmann::json& body) {
  net::HttpClientOptions options;
  // The server's certificate is issued by the mock's own test CA, so the client has to be given
  // that CA.
  options.ca_file = mock.ca_file();
  net::HttpClient client(options);
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = mock.base_url() + "/_mock/" + std::string(name);
  // Tests request.method because `method` has been moved from. A null body, the default of
  // control(), is sent as an empty object.
  if (request.method == "POST") request.body = body.is_null() ? "{}" : body.dump();
  auto response = client.send(std::move(request));
  if (!response) return fail("service mock control: " + response.error().message);
  // The body is read before the status is checked so that the error can quote what the mock
  // answered.
  auto text = (*response)->read_all();
  if (!text) return fail("service mock control: " + text.error().message);
  if ((*response)->status() != 200) return fail("service mock control answered " + *text);
  return nlohmann::json::parse(*text);
}

}  // namespace

Result<nlohmann::json> ServiceMock::control(std::string_view name, const nlohmann::json& body) {
  return send_control(*this, "POST", name, body);
}

Result<std::vector<RecordedRequest>> ServiceMock::requests() {
  auto listed = send_control(*this, "GET", "requests", nullptr);
  if (!listed) return fail(listed.error());
  std::vector<RecordedRequest> out;
  for (const auto& item : *listed) {
    RecordedRequest request;
    request.method = item.at("method");
    request.path = item.at("path");
    for (const auto& pair : item.at("headers")) request.headers.emplace_back(pair[0], pair[1]);
    // Bodies travel as Base64 because a JSON string cannot carry arbitrary bytes.
    auto body = base64_decode(item.at("body").get<std::string>());
    if (!body) return fail("service mock: body is not Base64");
    request.body.assign(body->begin(), body->end());
    out.push_back(std::move(request));
  }
  return out;
}

}  // namespace bq::diagnostics::testing
