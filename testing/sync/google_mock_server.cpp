/*
 * Starts a mock Google server as a child process with certificates made for the test, then steers
 * it over HTTPS. The start step must succeed before anything else, since URLs need the port of the
 * running process. The script, folder, expiry, grant and stats calls all go through one request
 * helper, which turns transport errors and non-200 answers into failed results.
 */
#include "testing/sync/google_mock_server.h"

#include <fmt/format.h>

namespace bq::sync::testing {

Result<std::unique_ptr<GoogleMockServer>> GoogleMockServer::start(
    const std::filesystem::path& work_dir) {
  // The constructor is private, so std::make_unique cannot reach it.
  auto server = std::unique_ptr<GoogleMockServer>(new GoogleMockServer());
  // The certificates come first because their paths go on the command line below.
  server->ca_ = BQ_TRY(make_local_ca(work_dir));
  ServerCommand command;
  command.program = BQ_GOOGLE_MOCK_PROGRAM;
  command.arguments = {"--cert",          server->ca_.server_cert.string(),
                       "--key",           server->ca_.server_key.string(),
                       "--client-id",     std::string(kMockClientId),
                       "--client-secret", std::string(kMockClientSecret)};
  server->process_ = BQ_TRY(ServerProcess::start(command, WaitForListeningLine{}));
  return server;
}

std::string GoogleMockServer::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", port(), path);
}

net::HttpClientOptions GoogleMockServer::http_options() const {
  net::HttpClientOptions options;
  options.ca_file = ca_.ca_cert;
  return options;
}

Result<std::string> GoogleMockServer::control(std::string method, std::string_view path,
                                              std::string body) {
  net::HttpClient client(http_options());
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = url(path);
  request.body = std::move(body);
  auto sent = client.send(std::move(request));
  if (!sent) return fail("Google mock control request failed: " + sent.error().message);
  auto text = (*sent)->read_all();
  if (!text) return fail("Google mock control answer unreadable: " + text.error().message);
  // The body is read before this check so that the error can quote what the mock answered.
  if ((*sent)->status() != 200) {
    return fail(fmt::format("Google mock control answered {}: {}", (*sent)->status(), *text));
  }
  return std::move(*text);
}

Status GoogleMockServer::script(const nlohmann::json& members) {
  BQ_TRY(control("POST", "/__control/script", members.dump()));
  return {};
}

Result<std::string> GoogleMockServer::add_folder(const nlohmann::json& folder) {
  // The mock picks the id, so it has to be read back from the answer.
  const std::string answer = BQ_TRY(control("POST", "/__control/folder", folder.dump()));
  return nlohmann::json::parse(answer).at("id").get<std::string>();
}

Status GoogleMockServer::expire_access_tokens() {
  BQ_TRY(control("POST", "/__control/expire", ""));
  return {};
}

Result<nlohmann::json> GoogleMockServer::grant() {
  const std::string answer = BQ_TRY(control("POST", "/__control/grant", ""));
  return nlohmann::json::parse(answer);
}

Result<nlohmann::json> GoogleMockServer::stats() {
  const std::string answer = BQ_TRY(control("GET", "/__control/stats", ""));
  return nlohmann::json::parse(answer);
}

}  // namespace bq::sync::testing
