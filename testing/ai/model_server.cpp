/*
 * Runs a node server as a child process and drives it over HTTP. Both ways of starting end in
 * start_program, which waits for the listening line before it builds the object and sends the
 * first script. Later requests go through control, which turns each status other than 200 into an
 * error, and wait_for_log repeats the log request until a condition holds.
 */
#include "testing/ai/model_server.h"

#include <fmt/format.h>

#include <thread>

#include "testing/sync/control_request.h"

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
  // Port 0 leaves the choice to the system, so servers of parallel tests do not collide; url then
  // uses the port of the running process.
  command.arguments = {program.string(), "--port", "0"};
  auto process =
      sync::testing::ServerProcess::start(command, sync::testing::WaitForListeningLine{});
  if (!process) return tl::unexpected(process.error());
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<ModelServer> server(new ModelServer(std::move(*process)));
  // An empty script sends no request. If a script is refused, the server object is destroyed on
  // return and the caller gets only the error.
  if (!script.empty()) {
    auto scripted = server->set_script(script);
    if (!scripted) return tl::unexpected(scripted.error());
  }
  return server;
}

Result<std::string> ModelServer::control(std::string method, std::string_view path,
                                         std::string body) {
  auto reply = BQ_TRY(
      sync::testing::send_control_request(client_, std::move(method), url(path), std::move(body)));
  if (reply.status != 200) {
    // The server's refusals are {"error": text}.
    auto refusal = nlohmann::json::parse(reply.text, nullptr, false);
    // The parse above does not throw: a body that is not JSON gives a discarded value, is_object
    // is false, and the raw text becomes the reason.
    const std::string reason =
        refusal.is_object() && refusal.contains("error") && refusal["error"].is_string()
            ? refusal["error"].get<std::string>()
            : reply.text;
    return tl::unexpected(Error(fmt::format("model server {}: {} {}", path, reply.status, reason)));
  }
  return std::move(reply.text);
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
    // The deadline is checked after the log, so the log is read at least once even with a zero
    // timeout. With 50 ms and quick replies, the reads fall at about 0, 20, 40 and 60 ms, and the
    // last one gives up.
    if (std::chrono::steady_clock::now() >= deadline) {
      return tl::unexpected(Error(fmt::format("model server log not as awaited after {} ms: {}",
                                              timeout.count(), entries->dump())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bq::ai::testing
