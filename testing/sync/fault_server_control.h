// The fault server (bq_sync_fault_server, described at the top of
// fault_server.cpp) started for a test and driven through its control
// requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/http_client.h"
#include "core/utils/error.h"
#include "testing/sync/local_ca.h"
#include "testing/sync/server_process.h"

namespace bq::sync::testing {

// The fault server program of this build.
std::filesystem::path fault_server_program();

class FaultServer {
 public:
  // With `upstream` ("http://127.0.0.1:PORT" or https), requests that no
  // rule takes are forwarded there; without it they are answered 404. With
  // `tls` it speaks TLS with that CA's server certificate (and is driven
  // trusting the CA); `keep_host` passes the client's Host header on.
  static Result<std::unique_ptr<FaultServer>> start(
      std::optional<std::string> upstream = std::nullopt, const LocalCa* tls = nullptr,
      bool keep_host = false);

  uint16_t port() const { return process_->port(); }
  std::string url(std::string_view path = "") const {
    return process_->url(path, ca_file_.has_value());
  }

  // Replaces the rules: a JSON array of rule objects.
  Result<void> set_rules(const nlohmann::json& rules);
  // Releases the held request `seq`, or all of them; returns how many.
  Result<size_t> release(std::optional<uint64_t> seq = std::nullopt);
  // The access log: one object per request, in arrival order.
  Result<nlohmann::json> log();
  // Drops the rules and the log and releases every held request.
  Result<void> reset();
  // Waits until `count` requests are being held; returns their seq values.
  Result<std::vector<uint64_t>> wait_for_held(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  FaultServer(std::unique_ptr<ServerProcess> process, std::optional<std::filesystem::path> ca_file)
      : process_(std::move(process)),
        ca_file_(ca_file),
        client_(net::HttpClientOptions{.ca_file = std::move(ca_file)}) {}
  Result<std::string> control(std::string method, std::string_view path, std::string body);

  std::unique_ptr<ServerProcess> process_;
  std::optional<std::filesystem::path> ca_file_;
  net::HttpClient client_;
};

}  // namespace bq::sync::testing
