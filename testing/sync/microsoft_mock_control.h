// The Microsoft identity and Graph mock (bq_microsoft_mock) as a child
// process of the test: started over TLS with a certificate authority of the
// test's own, its endpoints, and its control requests (configuration,
// scripted faults, counters).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/net/http_client.h"
#include "core/utils/error.h"
#include "testing/sync/local_ca.h"
#include "testing/sync/server_process.h"

namespace bq::sync::testing {

class MicrosoftMock {
 public:
  // Writes the CA into `directory` (which must exist) and starts the mock.
  static Result<std::unique_ptr<MicrosoftMock>> start(const std::filesystem::path& directory);

  const LocalCa& ca() const { return ca_; }
  // "https://127.0.0.1:PORT"
  std::string base() const;
  std::string authorize_url() const { return base() + "/consumers/oauth2/v2.0/authorize"; }
  std::string token_url() const { return base() + "/consumers/oauth2/v2.0/token"; }
  std::string graph_base() const { return base() + "/v1.0"; }
  std::string client_id() const { return "00000000-0000-4000-8000-00000000b0a7"; }
  uint16_t download_port() const { return download_port_; }

  Status configure(const nlohmann::json& config);
  Status add_faults(const nlohmann::json& faults);
  Status reset();
  // {"counters": {...}, "items": [...], "log": [...]}
  Result<nlohmann::json> state();
  // A counter of the state, 0 when it has not been counted yet.
  int64_t counter(std::string_view name);

  // Follows the authorization URL as a browser would, and answers the
  // Location the mock redirects to (the loopback redirect with the code).
  Result<std::string> follow_authorization(const std::string& authorization_url);

 private:
  MicrosoftMock() = default;
  Result<nlohmann::json> call(std::string method, std::string path, std::string body);

  LocalCa ca_;
  std::unique_ptr<ServerProcess> process_;
  std::unique_ptr<net::HttpClient> http_;
  uint16_t download_port_ = 0;
};

}  // namespace bq::sync::testing
