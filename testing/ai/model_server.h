// The loopback model server (model_server.mjs, described at its top) started
// for a test on a free loopback port and driven through its control
// requests: a script of replies and faults in, the request log out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/net/http_client.h"
#include "core/utils/error.h"
#include "testing/sync/server_process.h"

namespace bq::ai::testing {

// The server program and the node interpreter of this build.
std::filesystem::path model_server_script();
std::filesystem::path node_program();

class ModelServer {
 public:
  // `script` is the first script (an empty object: default replies only).
  static Result<std::unique_ptr<ModelServer>> start(
      const nlohmann::json& script = nlohmann::json::object());
  // Another node server with the same control requests and readiness line
  // (the loopback speech server, for one).
  static Result<std::unique_ptr<ModelServer>> start_program(const std::filesystem::path& program,
                                                            const nlohmann::json& script);

  uint16_t port() const { return process_->port(); }
  // "http://127.0.0.1:PORT" followed by `path`: a base URL for the clients.
  std::string url(std::string_view path = "") const { return process_->url(path); }

  // Replaces the script and starts its rules' use counts afresh.
  Result<void> set_script(const nlohmann::json& script);
  // The request log: one object per request, in arrival order.
  Result<nlohmann::json> log();
  // Drops the log and the rules' use counts.
  Result<void> reset();
  // Polls the log until `ready` holds for it and returns that log. The
  // server hears a client leave only a moment after it left, so a test that
  // checks "client_closed" waits for it here.
  Result<nlohmann::json> wait_for_log(const std::function<bool(const nlohmann::json&)>& ready,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // What the server printed on its standard error (its own failures).
  std::string stderr_text() const { return process_->stderr_text(); }

 private:
  explicit ModelServer(std::unique_ptr<sync::testing::ServerProcess> process)
      : process_(std::move(process)) {}
  Result<std::string> control(std::string method, std::string_view path, std::string body);

  std::unique_ptr<sync::testing::ServerProcess> process_;
  net::HttpClient client_;
};

}  // namespace bq::ai::testing
