/*
 * Starts the fault server as a child process and turns each test call into an HTTP request to its
 * /__control/ paths. start() builds the command line and waits for the listening line. Every later
 * call goes through control(), which uses one client and turns any status other than 200 into an
 * error. wait_for_held() builds on log(), polling it until enough requests are held.
 */
#include "testing/sync/fault_server_control.h"

#include <fmt/format.h>

#include <thread>

#include "testing/sync/control_request.h"

namespace bq::sync::testing {

std::filesystem::path fault_server_program() { return BQ_SYNC_FAULT_SERVER_PROGRAM; }

Result<std::unique_ptr<FaultServer>> FaultServer::start(std::optional<std::string> upstream,
                                                        const LocalCa* tls, bool keep_host) {
  ServerCommand command;
  command.program = fault_server_program();
  if (upstream) command.arguments = {"--upstream", *upstream};
  if (tls) {
    command.arguments.insert(command.arguments.end(), {"--tls-cert", tls->server_cert.string(),
                                                       "--tls-key", tls->server_key.string()});
  }
  if (keep_host) command.arguments.push_back("--keep-host");
  auto process = ServerProcess::start(command, WaitForListeningLine{});
  if (!process) return tl::unexpected(process.error());
  std::optional<std::filesystem::path> ca_file;
  if (tls) ca_file = tls->ca_cert;
  // The constructor is private, so std::make_unique cannot reach it and the object is wrapped by
  // hand.
  return std::unique_ptr<FaultServer>(new FaultServer(std::move(*process), std::move(ca_file)));
}

Result<std::string> FaultServer::control(std::string method, std::string_view path,
                                         std::string body) {
  auto reply = BQ_TRY(send_control_request(client_, std::move(method), url(path), std::move(body)));
  if (reply.status != 200) {
    return tl::unexpected(
        Error(fmt::format("fault server {}: {} {}", path, reply.status, reply.text)));
  }
  // text is a member, not a whole local, so without std::move the string would be copied into the
  // result.
  return std::move(reply.text);
}

Result<void> FaultServer::set_rules(const nlohmann::json& rules) {
  auto done = control("PUT", "/__control/rules", rules.dump());
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<size_t> FaultServer::release(std::optional<uint64_t> seq) {
  // An empty body asks for every held request; with seq 7 the body is {"seq":7}.
  auto done = control("POST", "/__control/release",
                      seq ? nlohmann::json{{"seq", *seq}}.dump() : std::string());
  if (!done) return tl::unexpected(done.error());
  return nlohmann::json::parse(*done).at("released").get<size_t>();
}

Result<nlohmann::json> FaultServer::log() {
  auto done = control("GET", "/__control/log", "");
  if (!done) return tl::unexpected(done.error());
  return nlohmann::json::parse(*done);
}

Result<void> FaultServer::reset() {
  auto done = control("POST", "/__control/reset", "");
  if (!done) return tl::unexpected(done.error());
  return {};
}

// Returns at least count values, in log order, and maybe more. The deadline is checked after a
// poll, so a zero timeout still reads the log once; a failing log() ends the wait immediately.
Result<std::vector<uint64_t>> FaultServer::wait_for_held(size_t count,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto entries = log();
    if (!entries) return tl::unexpected(entries.error());
    std::vector<uint64_t> held;
    for (const auto& entry : *entries) {
      if (entry.at("held").get<bool>()) held.push_back(entry.at("seq").get<uint64_t>());
    }
    if (held.size() >= count) return held;
    if (std::chrono::steady_clock::now() >= deadline) {
      return tl::unexpected(Error(fmt::format("{} requests held after {} ms, {} expected",
                                              held.size(), timeout.count(), count)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bq::sync::testing
