/*
 * Each start writes a configuration for the chosen server program below the work folder, launches
 * the program on a loopback port and returns once that port answers. start picks the port and
 * calls start_on, which fills the object first, because the configuration texts are built from its
 * folders, user and password. A start that loses its port is repeated in the same work folder, so
 * every step must tolerate files left by the attempt before. The process belongs to the returned
 * object, while the files stay behind for the caller to remove.
 */
#include "testing/sync/webdav_servers.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <vector>

#include "core/utils/base64.h"
#include "testing/sync/local_ca.h"

namespace bq::sync::testing {
namespace {

// The stream is closed before it is tested, because buffered text may reach the disk only then: a
// full disk would otherwise go unnoticed. An existing file is replaced, which a second start in
// the same folder needs.
Status write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("write " + path.string());
  return {};
}

// The base64 text covers the 20 raw bytes of the digest, not their hexadecimal form, as the
// "{SHA}" format requires.
std::string sha1_base64(const std::string& text) {
  std::array<uint8_t, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base64_encode(digest);
}

// httpd's modules, each a file of the system's module folder.
constexpr std::string_view kApacheModules[][2] = {
    {"mpm_event_module", "mod_mpm_event.so"},
    {"authn_core_module", "mod_authn_core.so"},
    {"authn_file_module", "mod_authn_file.so"},
    {"authz_core_module", "mod_authz_core.so"},
    {"authz_user_module", "mod_authz_user.so"},
    {"auth_basic_module", "mod_auth_basic.so"},
    {"dav_module", "mod_dav.so"},
    {"dav_fs_module", "mod_dav_fs.so"},
};

// Lets other users through `dir` and the folders above it, up to the
// temporary folder, which tests make private.
Status open_to_others_up_to_temp(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(Error::from_error_code(ec).context("find the temporary folder"));
  // With /tmp as the temporary folder and /tmp/a/work as `dir`, `below` is "a/work", then "a",
  // then ".", so the temporary folder itself is opened last and the loop ends. A `dir` outside the
  // temporary folder gives a path beginning with ".." (or an empty one when the two cannot be
  // related) and nothing is changed.
  for (std::filesystem::path up = dir;; up = up.parent_path()) {
    const std::string below = up.lexically_relative(temp).string();
    if (below.empty() || below.starts_with("..")) return {};
    // Execute permission alone lets other users pass through a folder whose name they know,
    // without listing it. It is added to the permissions already there.
    std::filesystem::permissions(up, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, ec);
    if (ec) return fail(Error::from_error_code(ec).context("open " + up.string()));
    if (below == "." || up == up.parent_path()) return {};
  }
}

}  // namespace

// httpd refuses to serve as root: a test run as root gives the server's
// folders to "nobody", whose server then writes them.
Status WebDavTestServer::write_apache_config(const WebDavTestServer& server, uint16_t port) {
  const std::filesystem::path& dir = server.work_dir_;
  std::error_code ec;
  std::filesystem::create_directories(dir / "run", ec);
  if (ec) return fail(Error::from_error_code(ec).context("create " + (dir / "run").string()));
  // httpd reads its password file in the format of htpasswd: the password
  // as a "{SHA}" digest.
  BQ_CHECK(
      write_text(dir / "users", server.user_ + ":{SHA}" + sha1_base64(server.password_) + "\n"));
  std::string config = fmt::format(
      "ServerRoot \"{dir}\"\n"
      "ServerName 127.0.0.1\n"
      "Listen 127.0.0.1:{port}\n"
      "PidFile \"{dir}/run/httpd.pid\"\n"
      "DefaultRuntimeDir \"{dir}/run\"\n"
      "ErrorLog \"{dir}/error.log\"\n"
      "LogFormat \"%h %u %t \\\"%r\\\" %>s %b\" plain\n"
      "CustomLog \"{dir}/access.log\" plain\n"
      "DAVLockDB \"{dir}/run/davlock\"\n"
      "DocumentRoot \"{root}\"\n"
      "<Directory \"{root}\">\n"
      "  Dav On\n"
      "  AuthType Basic\n"
      "  AuthName \"bq\"\n"
      "  AuthUserFile \"{dir}/users\"\n"
      "  Require valid-user\n"
      "</Directory>\n",
      fmt::arg("dir", dir.string()), fmt::arg("port", port),
      fmt::arg("root", server.document_root_.string()));
  // httpd loads modules while it reads the file and applies the other directives afterwards, so
  // these lines may follow the directives that depend on them.
  for (const auto& [name, file] : kApacheModules) {
    config += fmt::format("LoadModule {} /usr/lib/apache2/modules/{}\n", name, file);
  }
  if (::geteuid() == 0) {
    config += "User nobody\nGroup nogroup\n";
    // Only the folders that the server's children write to change hands: the served files, and
    // `run` with the lock database. The logs can stay with root, since httpd opens them before its
    // children change user. The ids given to chown must be those of the user and group named in
    // the configuration.
    for (const std::filesystem::path& owned : {server.document_root_, dir / "run"}) {
      if (::chown(owned.c_str(), 65534, 65534) != 0) return fail("chown " + owned.string());
    }
    BQ_CHECK(open_to_others_up_to_temp(dir));
  }
  return write_text(dir / "httpd.conf", config);
}

Result<std::unique_ptr<WebDavTestServer>> WebDavTestServer::start(
    WebDavServerKind kind, const std::filesystem::path& work_dir) {
  // The port was free a moment before the server binds it, and tests and
  // other programs beside this one may take it meanwhile: a server that
  // could not start where another program now listens is started again on
  // another port.
  uint16_t port = free_loopback_port();
  auto started = start_on(kind, work_dir, port);
  // A failed start is repeated only if something accepts connections on its port, which tells a
  // lost port from a missing program or a bad configuration; those fail at once. With two repeats
  // there are at most three starts, and the last error is the one returned.
  for (int again = 0; again < 2 && !started && port_accepts(port); ++again) {
    port = free_loopback_port();
    started = start_on(kind, work_dir, port);
  }
  return started;
}

Result<std::unique_ptr<WebDavTestServer>> WebDavTestServer::start_on(
    WebDavServerKind kind, const std::filesystem::path& work_dir, uint16_t port) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<WebDavTestServer> server(new WebDavTestServer());
  server->kind_ = kind;
  server->work_dir_ = work_dir;
  server->document_root_ = work_dir / "root";
  std::error_code ec;
  std::filesystem::create_directories(server->document_root_, ec);
  if (ec) return fail(Error::from_error_code(ec).context("create " + work_dir.string()));
  ServerCommand command;
  if (kind == WebDavServerKind::kRclone) {
    command.program = "rclone";
    // The empty configuration keeps the user's own rclone settings out of the test.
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
  } else if (kind == WebDavServerKind::kApache) {
    BQ_CHECK(write_apache_config(*server, port));
    command.program = "apache2";
    // FOREGROUND keeps httpd from detaching; otherwise the started process would end while the
    // real server ran on, out of reach of process_. The -D of lighttpd below does the same.
    command.arguments = {"-f", (work_dir / "httpd.conf").string(), "-DFOREGROUND"};
    server->url_ = fmt::format("http://127.0.0.1:{}", port);
  } else {
    const bool tls = kind == WebDavServerKind::kLighttpdTls;
    // The plain backend reads one "user:password" pair per line, unlike the digest that httpd is
    // given.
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
      // Only the https server sets this, so an empty ca_file() means that there is no certificate
      // authority to trust.
      server->ca_file_ = ca.ca_cert;
    }
    BQ_CHECK(write_text(work_dir / "lighttpd.conf", config));
    command.program = "lighttpd";
    command.arguments = {"-D", "-f", (work_dir / "lighttpd.conf").string()};
    server->url_ = fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", port);
  }
  // If the server does not come up, the error is returned from here and the half-filled object is
  // destroyed with it.
  server->process_ = BQ_TRY(ServerProcess::start(command, WaitForPort{port}));
  return server;
}

// process_ is the last member declared and therefore the first destroyed.
WebDavTestServer::~WebDavTestServer() = default;

std::optional<std::filesystem::path> WebDavTestServer::access_log() const {
  // rclone is started without a log file, so there is no path to give.
  if (kind_ == WebDavServerKind::kRclone) return std::nullopt;
  return work_dir_ / "access.log";
}

}  // namespace bq::sync::testing
