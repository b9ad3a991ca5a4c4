/*
 * Starts a program in its own process group with its output going to files, waits until it is
 * ready, and later stops the whole group. Readiness is polled in three ways: a printed line, a
 * port the group listens on, or no wait at all. running() looks at the child without reaping it,
 * and stop() alone reaps it and stores the raw wait status, so the process id stays reserved until
 * the group has been signalled. run_program and run_program_to_exit use the same class for
 * programs that are expected to end.
 */
#include "testing/sync/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace bq::sync::testing {
namespace {

constexpr auto kPollStep = std::chrono::milliseconds(20);
constexpr size_t kStderrTail = 4000;

// Address and port are stored in network byte order; port 0 lets the kernel choose one when the
// address is bound.
sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A file that cannot be opened reads as an empty string. group_listens_on relies on this when a
// process ends during its walk through /proc.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The inodes of the sockets listening on TCP `port` (any local address, IPv4
// or IPv6), from the kernel's tables: "sl local:PORT remote st ... inode".
std::vector<std::string> listening_inodes(uint16_t port) {
  // The kernel prints the port as four uppercase hex digits, so 8080 is looked for as ":1F90".
  const std::string wanted = fmt::format(":{:04X}", port);
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // State 0A is TCP_LISTEN; without this check, established connections on the same local port
      // would match too.
      if (state == "0A" && local.ends_with(wanted)) inodes.push_back(inode);
    }
  }
  return inodes;
}

// Whether a process of the group `group` holds a socket listening on TCP
// `port`: what accepts there is the server started, not another program
// that took the port between free_loopback_port and the server's bind.
bool group_listens_on(pid_t group, uint16_t port) {
  const std::vector<std::string> inodes = listening_inodes(port);
  // With no listener there is nothing to look for, which spares the walk through /proc on most
  // early polls.
  if (inodes.empty()) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator entry("/proc", ec), end; !ec && entry != end;
       entry.increment(ec)) {
    const std::string pid = entry->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid pgrp ...": the name may hold spaces, so the
    // fields are read after its closing parenthesis.
    const std::string stat = read_file(entry->path() / "stat");
    // The last parenthesis is taken because the name may contain one itself: in "12 (a) b) S 1 12"
    // the fields begin at "S", and the group is 12.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream after(stat.substr(name_end + 1));
    std::string state;
    long parent = 0, process_group = 0;
    // The whole group counts, not just its leader, so a listener opened by a child of the started
    // program is found as well.
    if (!(after >> state >> parent >> process_group) || process_group != group) continue;
    std::error_code fd_error;
    // A descriptor folder that cannot be read, because the process has ended or belongs to another
    // user, is passed over.
    for (std::filesystem::directory_iterator fd(entry->path() / "fd", fd_error), last;
         !fd_error && fd != last; fd.increment(fd_error)) {
      std::error_code link_error;
      const std::string target = std::filesystem::read_symlink(fd->path(), link_error).string();
      // The link of a socket descriptor reads "socket:[INODE]", which ties the process to a row of
      // the kernel's table.
      for (const std::string& inode : inodes)
        if (!link_error && target == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

// The port of the first "listening PORT" line, if one has been printed.
std::optional<uint16_t> listening_port(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix is 10 characters long, so the number is parsed from offset 10: "listening 8443"
    // gives 8443, while "listening on 8443" has no digits there and the search goes on.
    if (line.rfind("listening ", 0) != 0) continue;
    char* end = nullptr;
    long port = std::strtol(line.c_str() + 10, &end, 10);
    if (end != line.c_str() + 10 && port > 0 && port < 65536) return static_cast<uint16_t>(port);
  }
  return std::nullopt;
}

// Takes the raw wait status, not an exit code: 768 is exit status 3, 9 is death by signal 9, and
// the -1 of a failed wait falls through to the last line.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("was killed by signal {}", WTERMSIG(status));
  return fmt::format("ended with wait status {}", status);
}

std::string stderr_tail(const std::string& text) {
  if (text.empty()) return "(no error output)";
  if (text.size() <= kStderrTail) return text;
  return "..." + text.substr(text.size() - kStderrTail);
}

Result<std::filesystem::path> make_output_directory() {
  // mkdtemp replaces the X characters in this string, so it has to be writable and holds the real
  // path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-server-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return tl::unexpected(Error::from_errno(errno).context("create a directory for server output"));
  }
  return std::filesystem::path(pattern);
}

}  // namespace

// Binds to port 0, reads back the port the kernel chose and releases it on return. The port is not
// reserved, so another program may take it before the caller's server does; 0 means that none was
// found.
uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback_address(0);
  uint16_t port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool port_accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback_address(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

Result<std::unique_ptr<ServerProcess>> ServerProcess::start(const ServerCommand& command,
                                                            ServerReadiness readiness,
                                                            std::chrono::milliseconds timeout) {
  const std::string program = command.program.string();
  auto directory = make_output_directory();
  if (!directory) return tl::unexpected(directory.error());
  std::unique_ptr<ServerProcess> process(new ServerProcess());
  // Set before anything else can fail, so that on every later error return the destructor removes
  // the directory.
  process->output_directory_ = *directory;

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argv_text, which must not change or go away before
  // exec; env_text and envp below follow the same rule.
  for (auto& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The map gives each name one value, so an entry of the command replaces the inherited one. The
  // split is at the first "=": "A=b=c" becomes A with "b=c".
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : command.environment) variables[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : variables) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string out_path = (*directory / "stdout").string();
  const std::string err_path = (*directory / "stderr").string();
  const std::string cwd = command.working_directory ? command.working_directory->string() : "";
  // Files rather than pipes: the child cannot block on a full pipe, and the output can be read
  // again from the start at each poll.
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int exec_pipe[2] = {-1, -1};
  auto close_setup = [&] {
    for (int fd : {out_fd, err_fd, null_fd, exec_pipe[0], exec_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (out_fd < 0 || err_fd < 0 || null_fd < 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    // errno is saved first because the close calls may overwrite it.
    int err = errno;
    close_setup();
    return tl::unexpected(Error::from_errno(err).context("prepare to start " + program));
  }

  // Taken before fork so that the child can tell whether its parent is still the same process.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    close_setup();
    return tl::unexpected(Error::from_errno(err).context("start " + program));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent and leaves here.
    if (::getppid() != parent) ::_exit(127);
    // A blocked signal mask survives exec, and a server that inherited one might never receive the
    // SIGTERM of stop().
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    // Descriptors the test holds (its own servers' sockets) stay with it.
    const int report = exec_pipe[1];
    // Everything above standard error is closed except the report pipe. With report at 9 the
    // ranges are 3 to 8 and 10 upwards; with report at 3 the first range would be empty and is
    // skipped.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
    ::close_range(static_cast<unsigned>(report + 1), ~0u, 0);
    int err = 0;
    // The directory changes before exec, so a relative program path with a slash is resolved from
    // the new directory.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      err = errno;
    } else {
      ::execvpe(argv[0], argv.data(), envp.data());
      err = errno;
    }
    // Reached only when chdir or exec failed. A successful exec closes this descriptor through
    // O_CLOEXEC without writing to it.
    ssize_t ignored = ::write(exec_pipe[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that a stop right away reaches the group
  process->pid_ = pid;
  ::close(exec_pipe[1]);
  // The parent's write end must be closed or the read below would never see end of file; -1 keeps
  // close_setup from closing the number a second time.
  exec_pipe[1] = -1;
  int exec_errno = 0;
  ssize_t got;
  // Blocks until the child has run exec or given up: 0 bytes mean that the program was started,
  // and an int is the errno of the failed step.
  do {
    got = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  close_setup();
  if (got > 0) {
    // The child has exited or is about to, and stop() reaps it so that no zombie is left.
    process->stop();
    return tl::unexpected(Error::from_errno(exec_errno).context("start " + program));
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    bool ready = std::visit(
        [&](const auto& wait) {
          using Wait = std::decay_t<decltype(wait)>;
          if constexpr (std::is_same_v<Wait, WaitForListeningLine>) {
            auto port = listening_port(process->stdout_text());
            if (port) process->port_ = *port;
            return port.has_value();
          } else if constexpr (std::is_same_v<Wait, WaitForPort>) {
            process->port_ = wait.port;
            // Ownership is checked first, so no connection is made to another program's listener;
            // the connect then confirms that the port answers.
            return group_listens_on(process->pid_, wait.port) && port_accepts(wait.port);
          } else {
            return true;
          }
        },
        readiness);
    if (ready) return process;
    // Checked after the readiness probe, so a program that ends early is reported at once with its
    // status instead of at the deadline.
    if (!process->running()) {
      int status = process->stop();
      return tl::unexpected(
          Error(fmt::format("{} {} before it was ready: {}", program, describe_status(status),
                            stderr_tail(process->stderr_text()))));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string tail = stderr_tail(process->stderr_text());
      process->stop();
      return tl::unexpected(
          Error(fmt::format("{} was not ready within {} ms: {}", program, timeout.count(), tail)));
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

// The group is stopped before its output directory is removed, so copies of the output have to be
// taken while the object lives.
ServerProcess::~ServerProcess() {
  stop();
  std::error_code ignored;
  if (!output_directory_.empty()) std::filesystem::remove_all(output_directory_, ignored);
}

std::string ServerProcess::url(std::string_view path, bool https) const {
  return fmt::format("{}://127.0.0.1:{}{}", https ? "https" : "http", port_, path);
}

std::string ServerProcess::stdout_text() const { return read_file(output_directory_ / "stdout"); }
std::string ServerProcess::stderr_text() const { return read_file(output_directory_ / "stderr"); }

bool ServerProcess::running() {
  if (pid_ <= 0 || exit_status_) return false;
  // WNOWAIT leaves the exited child unreaped, so its id cannot pass to
  // another process before stop() has signalled what is left of its group.
  siginfo_t info{};
  // With WNOHANG the call succeeds for a child that is still running and leaves si_pid at 0, which
  // is why info starts zeroed.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid == 0;
}

// Returns the raw wait status, or -1 when nothing was started or the wait failed. A second call
// returns the stored value and signals nothing, since the id may belong to another process by
// then.
int ServerProcess::stop(std::chrono::milliseconds grace) {
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return -1;
  if (running()) {
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Ends as soon as the leader has exited, so the grace is an upper limit and not a fixed delay.
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Whatever is left of the group (the server itself after the grace, or
  // children it started) is killed while the unreaped leader holds its id.
  ::kill(-pid_, SIGKILL);
  // An exited leader keeps its own status despite the SIGKILL to the group, so a clean exit is
  // still reported as one.
  int status = -1;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  exit_status_ = reaped == pid_ ? status : -1;
  return *exit_status_;
}

// Treats a nonzero exit as an error carrying the end of the error output; run_program_to_exit
// returns the same exit as a normal result.
Result<ProgramOutput> run_program(const ServerCommand& command, std::chrono::milliseconds timeout) {
  auto output = run_program_to_exit(command, timeout);
  if (output && output->exit_code != 0) {
    return tl::unexpected(
        Error(fmt::format("{} exited with status {}: {}", command.program.string(),
                          output->exit_code, stderr_tail(output->stderr_text))));
  }
  return output;
}

Result<ProgramOutput> run_program_to_exit(const ServerCommand& command,
                                          std::chrono::milliseconds timeout) {
  auto process = ServerProcess::start(command, std::monostate{});
  if (!process) return tl::unexpected(process.error());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((*process)->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must be decided before stop(), which ends the program either way and would make a timeout look
  // like a finish.
  const bool finished = !(*process)->running();
  int status = (*process)->stop();
  ProgramOutput output;
  // Read after stop(), when the group has been killed, and before the process object goes and
  // takes its files with it.
  output.stdout_text = (*process)->stdout_text();
  output.stderr_text = (*process)->stderr_text();
  const std::string program = command.program.string();
  if (!finished) {
    return tl::unexpected(Error(fmt::format("{} did not finish within {} ms: {}", program,
                                            timeout.count(), stderr_tail(output.stderr_text))));
  }
  if (!WIFEXITED(status)) {
    return tl::unexpected(Error(fmt::format("{} {}: {}", program, describe_status(status),
                                            stderr_tail(output.stderr_text))));
  }
  // Only a normal exit gets here, so a raw status of 768 gives exit code 3; death by a signal has
  // already returned an error.
  output.exit_code = WEXITSTATUS(status);
  return output;
}

}  // namespace bq::sync::testing
