#include "testing/sync/webdav_servers.h"

#include <fmt/format.h>

#include <fstream>
#include <vector>

#include "testing/sync/local_ca.h"

namespace bq::sync::testing {
namespace {

Status write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("write " + path.string());
  return {};
}

}  // namespace

Result<std::unique_ptr<WebDavTestServer>> WebDavTestServer::start(
    WebDavServerKind kind, const std::filesystem::path& work_dir) {
  std::unique_ptr<WebDavTestServer> server(new WebDavTestServer());
  server->kind_ = kind;
  server->work_dir_ = work_dir;
  server->document_root_ = work_dir / "root";
  std::error_code ec;
  std::filesystem::create_directories(server->document_root_, ec);
  if (ec) return fail(Error::from_error_code(ec).context("create " + work_dir.string()));
  const uint16_t port = free_loopback_port();
  ServerCommand command;
  if (kind == WebDavServerKind::kRclone) {
    command.program = "rclone";
    command.arguments = {"serve",
                         "webdav",
                         "--config",
                         "/dev/null",
                         "--addr",
                         fmt::format("127.0.0.1:{}", port),
                         "--user",
                         server->user_,
                         "--pass",
                         server->password_,
                         server->document_root_.string()};
    server->url_ = fmt::format("http://127.0.0.1:{}", port);
  } else {
    const bool tls = kind == WebDavServerKind::kLighttpdTls;
    BQ_CHECK(write_text(work_dir / "users", server->user_ + ":" + server->password_ + "\n"));
    std::filesystem::create_directories(work_dir / "uploads", ec);
    std::string config = fmt::format(
        "server.document-root = \"{root}\"\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = {port}\n"
        "server.upload-dirs = (\"{dir}/uploads\")\n"
        "server.errorlog = \"{dir}/error.log\"\n"
        "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\", "
        "\"mod_accesslog\"{ssl_module})\n"
        "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
        "webdav.activate = \"enable\"\n"
        "webdav.is-readonly = \"disable\"\n"
        "auth.backend = \"plain\"\n"
        "auth.backend.plain.userfile = \"{dir}/users\"\n"
        "auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"bq\", "
        "\"require\" => \"valid-user\"))\n"
        "accesslog.filename = \"{dir}/access.log\"\n",
        fmt::arg("root", server->document_root_.string()), fmt::arg("port", port),
        fmt::arg("dir", work_dir.string()), fmt::arg("ssl_module", tls ? ", \"mod_openssl\"" : ""));
    if (tls) {
      const LocalCa ca = BQ_TRY(make_local_ca(work_dir));
      config += fmt::format(
          "ssl.engine = \"enable\"\n"
          "ssl.pemfile = \"{}\"\n"
          "ssl.privkey = \"{}\"\n",
          ca.server_cert.string(), ca.server_key.string());
      server->ca_file_ = ca.ca_cert;
    }
    BQ_CHECK(write_text(work_dir / "lighttpd.conf", config));
    command.program = "lighttpd";
    command.arguments = {"-D", "-f", (work_dir / "lighttpd.conf").string()};
    server->url_ = fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", port);
  }
  server->process_ = BQ_TRY(ServerProcess::start(command, WaitForPort{port}));
  return server;
}

WebDavTestServer::~WebDavTestServer() = default;

std::optional<std::filesystem::path> WebDavTestServer::access_log() const {
  if (kind_ == WebDavServerKind::kRclone) return std::nullopt;
  return work_dir_ / "access.log";
}

}  // namespace bq::sync::testing
