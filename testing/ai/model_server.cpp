#include "testing/ai/model_server.h"

#include <fmt/format.h>

#include <thread>

namespace bq::ai::testing {

std::filesystem::path model_server_script() {
  return std::filesystem::path(BQ_AI_TESTING_DIR) / "model_server.mjs";
}

std::filesystem::path node_program() { return BQ_NODE_PROGRAM; }

Result<std::unique_ptr<ModelServer>> ModelServer::start(const nlohmann::json& script) {
  return start_program(model_server_script(), script);
}

Result<std::unique_ptr<ModelServer>> ModelServer::start_program(
    const std::filesystem::path& program, const nlohmann::json& script) {
  sync::testing::ServerCommand command;
  command.program = node_program();
  command.arguments = {program.string(), "--port", "0"};
  auto process =
      sync::testing::ServerProcess::start(command, sync::testing::WaitForListeningLine{});
  if (!process) return tl::unexpected(process.error());
  std::unique_ptr<ModelServer> server(new ModelServer(std::move(*process)));
  if (!script.empty()) {
    auto scripted = server->set_script(script);
    if (!scripted) return tl::unexpected(scripted.error());
  }
  return server;
}

Result<std::string> ModelServer::control(std::string method, std::string_view path,
                                         std::string body) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = url(path);
  if (!body.empty()) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  request.timeout = std::chrono::seconds(10);
  auto sent = client_.send(std::move(request));
  if (!sent) return tl::unexpected(Error(sent.error().message));
  auto text = (*sent)->read_all();
  if (!text) return tl::unexpected(Error(text.error().message));
  if ((*sent)->status() != 200) {
    // The server's refusals are {"error": text}.
    auto refusal = nlohmann::json::parse(*text, nullptr, false);
    const std::string reason =
        refusal.is_object() && refusal.contains("error") && refusal["error"].is_string()
            ? refusal["error"].get<std::string>()
            : *text;
    return tl::unexpected(
        Error(fmt::format("model server {}: {} {}", path, (*sent)->status(), reason)));
  }
  return *text;
}

Result<void> ModelServer::set_script(const nlohmann::json& script) {
  auto done = control("PUT", "/__control/script", script.dump());
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<nlohmann::json> ModelServer::log() {
  auto done = control("GET", "/__control/log", "");
  if (!done) return tl::unexpected(done.error());
  return nlohmann::json::parse(*done);
}

Result<void> ModelServer::reset() {
  auto done = control("POST", "/__control/reset", "");
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<nlohmann::json> ModelServer::wait_for_log(
    const std::function<bool(const nlohmann::json&)>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto entries = log();
    if (!entries) return tl::unexpected(entries.error());
    if (ready(*entries)) return entries;
    if (std::chrono::steady_clock::now() >= deadline) {
      return tl::unexpected(Error(fmt::format("model server log not as awaited after {} ms: {}",
                                              timeout.count(), entries->dump())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bq::ai::testing
