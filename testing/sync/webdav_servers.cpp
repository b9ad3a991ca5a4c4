#include "testing/sync/webdav_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace bq::testing {
namespace {

// A port that was free a moment ago on 127.0.0.1.
Result<uint16_t> free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return fail(Error::from_errno(errno).context("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int err = errno;
    close(fd);
    return fail(Error::from_errno(err).context("bind a free port"));
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool accepts_connections(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

Status write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("write " + path.string());
  return {};
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A CA and a certificate for 127.0.0.1 signed by it, made with openssl.
Status make_local_ca(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  BQ_CHECK(write_text(dir / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"));
  const std::vector<std::string> commands = {
      fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bq-test-ca "
                  "-keyout '{0}/ca.key' -out '{0}/ca.pem'",
                  d),
      fmt::format("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "
                  "'{0}/server.key' -out '{0}/server.csr'",
                  d),
      fmt::format("openssl x509 -req -in '{0}/server.csr' -CA '{0}/ca.pem' -CAkey '{0}/ca.key' "
                  "-CAcreateserial -days 2 -extfile '{0}/san.ext' -out '{0}/server.pem'",
                  d),
  };
  for (const std::string& command : commands) {
    if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) {
      return fail("make test certificate: " + command);
    }
  }
  return {};
}

}  // namespace

// The server program, stopped with SIGTERM and then SIGKILL.
struct WebDavTestServer::Process {
  pid_t pid = -1;
  std::filesystem::path stderr_path;

  static Result<std::unique_ptr<Process>> spawn(const std::vector<std::string>& argv,
                                                const std::filesystem::path& output) {
    auto process = std::make_unique<Process>();
    process->stderr_path = output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&process->pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(Error::from_errno(rc).context("start " + argv[0]));
    return process;
  }

  bool exited() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return true;
    }
    return pid <= 0;
  }

  ~Process() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (exited()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

Result<std::unique_ptr<WebDavTestServer>> WebDavTestServer::start(
    WebDavServerKind kind, const std::filesystem::path& work_dir) {
  std::unique_ptr<WebDavTestServer> server(new WebDavTestServer());
  server->kind_ = kind;
  server->work_dir_ = work_dir;
  server->document_root_ = work_dir / "root";
  std::error_code ec;
  std::filesystem::create_directories(server->document_root_, ec);
  if (ec) return fail(Error::from_error_code(ec).context("create " + work_dir.string()));
  const uint16_t port = BQ_TRY(free_loopback_port());
  const std::filesystem::path output = work_dir / "server.out";
  std::vector<std::string> argv;
  if (kind == WebDavServerKind::kRclone) {
    argv = {"rclone",
            "serve",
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
      BQ_CHECK(make_local_ca(work_dir));
      config += fmt::format(
          "ssl.engine = \"enable\"\n"
          "ssl.pemfile = \"{0}/server.pem\"\n"
          "ssl.privkey = \"{0}/server.key\"\n",
          work_dir.string());
      server->ca_file_ = work_dir / "ca.pem";
    }
    BQ_CHECK(write_text(work_dir / "lighttpd.conf", config));
    argv = {"lighttpd", "-D", "-f", (work_dir / "lighttpd.conf").string()};
    server->url_ = fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", port);
  }
  server->process_ = BQ_TRY(Process::spawn(argv, output));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts_connections(port)) {
    if (server->process_->exited() || std::chrono::steady_clock::now() > deadline) {
      return fail(fmt::format("{} did not start: {}", argv[0], read_text(output)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return server;
}

WebDavTestServer::~WebDavTestServer() = default;

std::optional<std::filesystem::path> WebDavTestServer::access_log() const {
  if (kind_ == WebDavServerKind::kRclone) return std::nullopt;
  return work_dir_ / "access.log";
}

}  // namespace bq::testing
