/*
 * Starts a helper with posix_spawn, gathers its two output streams in one poll loop and then reaps
 * it. Arguments, environment, input file and pipes are made ready before the spawn, so a failure
 * up to that point returns an error with no child to clean up. Whether the loop ends because both
 * streams closed or because a limit was met, the same closing and waiting steps follow it.
 */
#include "core/utils/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace bq {

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait in poll, so cancellation and the deadline are still looked at about every 50
// ms while the helper is silent.
constexpr int kPollMs = 50;

// Owns one descriptor, -1 meaning none. Copying is deleted so that no two owners close the same
// number.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of the helper; the copies dup2 makes for its standard
  // streams do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return {};
}

Status input_file(std::span<const std::uint8_t> bytes, Fd& out) {
  out.fd = ::memfd_create("bq-helper-input", MFD_CLOEXEC);
  if (out.fd < 0) return fail(Error::from_errno(errno));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::from_errno(errno));
    done += static_cast<std::size_t>(n);
  }
  // The helper's copy shares this file offset, so without the rewind it would start reading at the
  // end.
  if (::lseek(out.fd, 0, SEEK_SET) != 0) return fail(Error::from_errno(errno));
  return {};
}

// Reads what is there; false at the end of the stream.
bool drain(Fd& fd, std::string& into, std::size_t keep, bool tail) {
  char buffer[65536];
  const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    fd.reset();
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(n));
  // Drops the oldest bytes: with a keep of 8192 and 10000 gathered, the first 1808 go.
  if (tail && into.size() > keep) into.erase(0, into.size() - keep);
  return true;
}

// The program's environment with the request's entries in place of any of
// the same names.
std::vector<std::string> helper_environment(const std::vector<std::string>& set) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::size_t equals = entry.find('=');
    // The name keeps its "=", so "PATH=" matches "PATH=/bin" but not "PATHS=x". An entry without
    // "=" gets an empty name and is passed on unchanged.
    const std::string_view name = entry.substr(0, equals == std::string_view::npos ? 0 : equals + 1);
    bool replaced = false;
    for (const std::string& own : set) replaced = replaced || (!name.empty() && own.starts_with(name));
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

}  // namespace

Result<HelperProcessRun> run_helper_process(const HelperProcessRequest& request) {
  const std::string program = request.program.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = helper_environment(request.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  Fd input, out_read, out_write, err_read, err_write;
  if (!request.input.empty()) BQ_CHECK(input_file(request.input, input));
  BQ_CHECK(make_pipe(out_read, out_write));
  BQ_CHECK(make_pipe(err_read, err_write));
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return fail(Error::from_errno(e));
  if (input.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(Error::from_errno(spawned));
  input.reset();
  // The read ends report end of stream only when no write end is open, so the parent must drop its
  // own copies before the loop.
  out_write.reset();
  err_write.reset();

  HelperProcessRun run;
  const auto deadline = Clock::now() + request.wall;
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    if (request.cancelled && request.cancelled()) {
      run.ended = HelperEnded::kCancelled;
      break;
    }
    if (Clock::now() >= deadline) {
      run.ended = HelperEnded::kTimedOut;
      break;
    }
    // A stream that has ended has fd -1 here; poll ignores negative descriptors and sets their
    // revents to 0.
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) {
      run.ended = HelperEnded::kCancelled;
      break;
    }
    if (ready <= 0) continue;
    // Tests for any event, not just POLLIN: a hang-up must also lead to a read, since that is what
    // finds the end and closes the descriptor.
    if (fds[0].revents != 0) drain(out_read, run.out, request.reply_limit, false);
    if (fds[1].revents != 0) drain(err_read, run.err, request.stderr_kept, true);
    if (run.out.size() > request.reply_limit) {
      run.ended = HelperEnded::kTooLarge;
      break;
    }
  }
  if (run.ended != HelperEnded::kExited) ::kill(pid, SIGKILL);
  out_read.reset();
  err_read.reset();
  // Reaps the child so that it does not stay a zombie; a wait interrupted by a signal is repeated.
  while (::waitpid(pid, &run.status, 0) < 0) {
    if (errno != EINTR) break;
  }
  return run;
}

}  // namespace bq
