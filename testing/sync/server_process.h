// Test servers as child processes: a free loopback port to give them, a start
// that waits until the server is ready (with the server's own error output in
// the failure when it is not), and a stop that cannot be forgotten.
//
// The child's standard output and error go to files in a directory of the
// process's own, so a chatty server never blocks on a full pipe and a test
// can read what it printed. The child runs in a process group of its own,
// which is what the stop signals; it is also killed should the thread that
// started it die first, so a crashed test leaves no server behind (start
// servers from a thread that outlives them, such as the test's own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/utils/error.h"

namespace bq::sync::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (bound, then released).
uint16_t free_loopback_port();
// Whether something accepts connections on 127.0.0.1:port.
bool port_accepts(uint16_t port);

struct ServerCommand {
  // Looked up on PATH when it holds no slash.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Added to the test's own environment, replacing variables of those names.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;
};

// Ready once "listening PORT" is a line of its standard output; the port is
// taken from that line.
struct WaitForListeningLine {};
// Ready once 127.0.0.1:port accepts a connection on a socket of the server's
// own process group (a port free a moment ago may be another program's).
struct WaitForPort {
  uint16_t port = 0;
};
// std::monostate: ready as soon as it has started.
using ServerReadiness = std::variant<std::monostate, WaitForListeningLine, WaitForPort>;

class ServerProcess {
 public:
  // Fails when the program cannot be started, exits before it is ready, or
  // is not ready within `timeout`; the message then holds the end of its
  // standard error, and the process is already stopped.
  static Result<std::unique_ptr<ServerProcess>> start(
      const ServerCommand& command, ServerReadiness readiness,
      std::chrono::milliseconds timeout = std::chrono::seconds(60));

  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The port of the readiness check (0 when none was given).
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) with `path` appended.
  std::string url(std::string_view path = "", bool https = false) const;

  std::string stdout_text() const;
  std::string stderr_text() const;

  // False once the process has exited (it is then reaped).
  bool running();
  // SIGTERM to its process group, then SIGKILL after `grace`; waits for it.
  // Returns its exit status as waitpid gives it (or -1 when unknown).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  ServerProcess() = default;

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::optional<int> exit_status_;
  std::filesystem::path output_directory_;
};

struct ProgramOutput {
  int exit_code = -1;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs a program to its end. Fails when it cannot be started, does not end
// within `timeout` (it is then killed) or exits with a status other than 0;
// the message holds its standard error.
Result<ProgramOutput> run_program(const ServerCommand& command,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The same, but any exit status is an answer: for programs whose failures
// are part of what a test checks.
Result<ProgramOutput> run_program_to_exit(
    const ServerCommand& command, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace bq::sync::testing
