// The loopback feedback and update service (service_mock.py) as a child
// process of a test: started on a free port with a test CA of its own,
// scripted and read back through its control paths.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::sync::testing {
class ServerProcess;
}

namespace bq::diagnostics::testing {

struct RecordedRequest {
  std::string method;
  // With the query, as sent.
  std::string path;
  // In arrival order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case; empty
  // when absent.
  std::string header(std::string_view name) const;
};

class ServiceMock {
 public:
  // `directory` receives the certificates and archives; it is created.
  // `hosts` are extra names the server certificate is valid for.
  static Result<std::unique_ptr<ServiceMock>> start(const std::filesystem::path& directory,
                                                    const std::vector<std::string>& hosts = {});
  ~ServiceMock();

  uint16_t port() const;
  // "https://127.0.0.1:PORT".
  std::string base_url() const;
  // The test CA alone, and the system's anchors with it.
  std::filesystem::path ca_file() const { return directory_ / "ca.pem"; }
  std::filesystem::path bundle_file() const { return directory_ / "bundle.crt"; }

  // POST /_mock/NAME with `body`; the reply's JSON.
  Result<nlohmann::json> control(std::string_view name, const nlohmann::json& body = {});
  // The scripted reply for one path (see service_mock.py).
  Status reply(const nlohmann::json& spec) {
    return control("reply", spec).map([](auto&&) {});
  }
  // The update offered; the reply holds the archive's "size" and "sha256".
  Result<nlohmann::json> offer(const nlohmann::json& spec) { return control("update", spec); }
  Result<std::vector<RecordedRequest>> requests();

 private:
  ServiceMock() = default;
  std::filesystem::path directory_;
  std::unique_ptr<sync::testing::ServerProcess> process_;
};

// service_mock.py's path in the source tree.
std::filesystem::path service_mock_script();

}  // namespace bq::diagnostics::testing
