// WebDAV servers for the storage tests, each on a free loopback port in a
// folder of the test's own, stopped when the object goes (also when the
// test fails): lighttpd with mod_webdav (conditional PUT honoured; plain
// http or https with a local certificate authority), rclone's WebDAV
// server (conditional PUT headers ignored) and Apache's httpd with mod_dav
// (run as "nobody" when the test runs as root, as httpd does not serve as
// root).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/utils/error.h"
#include "testing/sync/server_process.h"

namespace bq::sync::testing {

enum class WebDavServerKind { kLighttpd, kLighttpdTls, kRclone, kApache };

class WebDavTestServer {
 public:
  // Starts the server with its files below `work_dir` (created if missing)
  // and waits until it accepts connections.
  static Result<std::unique_ptr<WebDavTestServer>> start(WebDavServerKind kind,
                                                         const std::filesystem::path& work_dir);
  ~WebDavTestServer();
  WebDavTestServer(const WebDavTestServer&) = delete;
  WebDavTestServer& operator=(const WebDavTestServer&) = delete;

  WebDavServerKind kind() const { return kind_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing "/".
  const std::string& url() const { return url_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The folder the server serves.
  const std::filesystem::path& document_root() const { return document_root_; }
  // The certificate authority to trust for the https server.
  const std::optional<std::filesystem::path>& ca_file() const { return ca_file_; }
  // One line per request (lighttpd and Apache).
  std::optional<std::filesystem::path> access_log() const;

 private:
  static Result<std::unique_ptr<WebDavTestServer>> start_on(WebDavServerKind kind,
                                                            const std::filesystem::path& work_dir,
                                                            uint16_t port);
  WebDavTestServer() = default;
  static Status write_apache_config(const WebDavTestServer& server, uint16_t port);

  WebDavServerKind kind_ = WebDavServerKind::kLighttpd;
  std::string url_;
  std::string user_ = "reader";
  std::string password_ = "bq-secret";
  std::filesystem::path work_dir_;
  std::filesystem::path document_root_;
  std::optional<std::filesystem::path> ca_file_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace bq::sync::testing
