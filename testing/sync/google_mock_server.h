// The Google mock (bq_google_mock, described at the top of google_mock.cpp)
// started for a test with a CA of the test's own, and driven through its
// control requests.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/net/http_client.h"
#include "core/utils/error.h"
#include "testing/sync/local_ca.h"
#include "testing/sync/server_process.h"

namespace bq::sync::testing {

inline constexpr std::string_view kMockClientId = "123456789012-mockclient.apps.example.test";
inline constexpr std::string_view kMockClientSecret = "mock-client-secret";

class GoogleMockServer {
 public:
  // `work_dir` must exist; the CA goes into it.
  static Result<std::unique_ptr<GoogleMockServer>> start(const std::filesystem::path& work_dir);

  // "https://127.0.0.1:PORT" + path.
  std::string url(std::string_view path = "") const;
  uint16_t port() const { return process_->port(); }
  const std::filesystem::path& ca_file() const { return ca_.ca_cert; }
  net::HttpClientOptions http_options() const;

  // Merges the members into the mock's script.
  Status script(const nlohmann::json& members);
  // Adds a folder ("name", "parent", "createdTime"); returns its id.
  Result<std::string> add_folder(const nlohmann::json& folder);
  Status expire_access_tokens();
  // A token answer as a finished sign-in gets it ("access_token",
  // "refresh_token", "expires_in", "scope").
  Result<nlohmann::json> grant();
  Result<nlohmann::json> stats();

 private:
  GoogleMockServer() = default;
  Result<std::string> control(std::string method, std::string_view path, std::string body);

  LocalCa ca_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace bq::sync::testing
