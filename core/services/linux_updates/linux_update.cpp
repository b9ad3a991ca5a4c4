/*
 * Decides whether an offered release beats the running program, and works out which package target
 * this installation belongs to. Version texts go through two parsers of different strictness: the
 * program's own version may carry a tail, a release's may not. The target comes from asking the
 * package tools who owns the running executable and joining the answer to the build architecture.
 * Child processes here start through one spawn-and-wait routine, whose result keeps a failed
 * start, a program that is not installed and a raw wait status apart.
 */
#include "core/services/linux_updates/linux_update.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <vector>

#include "core/services/diagnostics/build_settings.h"
#include "core/utils/child_preload.h"

namespace bq::linux_updates {

namespace {

// One part of a release version: digits, optionally after a single "+".
std::optional<uint64_t> version_part(std::string_view part) {
  // One sign only: "+9" gives 9, while "++9" keeps a plus that the digit check below refuses.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  // Only digits are left by now, so the failure to expect is overflow: 18446744073709551616 is one
  // past the largest uint64_t and gives nullopt.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProgramVersion> parse_program_version(std::string_view text) {
  std::array<uint64_t, 3> parts{};
  for (size_t i = 0; i < 3; ++i) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + digits, parts[i]);
    if (ec != std::errc()) return std::nullopt;
    // For "2.0.1-rc.1" the three rounds take "2.", "0." and "1". A dot is demanded only after the
    // first two, so "-rc.1" is left unread.
    text.remove_prefix(digits);
    if (i < 2) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  return ProgramVersion{parts[0], parts[1], parts[2]};
}

bool is_newer_linux_release(const ProgramVersion& program, const LinuxUpdate& release) {
  std::vector<uint64_t> parts;
  std::string_view rest = release.version;
  while (true) {
    const size_t dot = rest.find('.');
    // Without a dot, find gives npos and substr takes the whole rest, so the last part is held to
    // the same rule: "0-beta" fails here.
    auto part = version_part(rest.substr(0, dot));
    if (!part) return false;
    parts.push_back(*part);
    if (parts.size() > 3) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 3) return false;
  // Compares numbers from left to right: 1.10.0 beats 1.9.3 because 10 is greater than 9, and an
  // equal version is not newer.
  return std::tie(parts[0], parts[1], parts[2]) >
         std::tie(program.major, program.minor, program.patch);
}

std::string linux_package_target(std::string_view architecture, std::string_view kind) {
  std::string target = "linux_";
  target += architecture;
  target += '_';
  target += kind;
  return target;
}

std::string_view package_type_of_target(std::string_view target) {
  return target.ends_with("_deb") ? "deb" : "rpm";
}

Result<std::optional<int>> run_program_and_wait(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                ChildOutput output) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return fail(Error::from_errno(errno));
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output == ChildOutput::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The environment the program was started with: not the libraries it
  // preloads for the web engine's processes.
  std::vector<std::string> environment = environment_for_other_programs();
  std::vector<char*> envp;
  // envp, like argv above, only borrows the characters of its strings, so these must stay alive
  // and unchanged until the spawn call returns.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawnp returns its error number instead of setting errno, so the checks below look at
  // the returned value.
  const int spawned =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == ENOENT) return std::optional<int>();
  if (spawned != 0) return fail(Error::from_errno(spawned).context("start " + program));
  int status = 0;
  // A signal may interrupt the wait; without the retry the child's status would be lost and the
  // child left unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::from_errno(errno).context("wait for " + program));
  }
  return std::optional<int>(status);
}

bool query_package_owner(const std::string& tool, const std::string& option,
                         const std::string& path) {
  auto ran = run_program_and_wait(tool, {option, path}, ChildOutput::kDiscarded);
  // A tool that failed to start, is not installed, was killed by a signal or exited with another
  // status counts as "not the owner".
  return ran && *ran && WIFEXITED(**ran) && WEXITSTATUS(**ran) == 0;
}

Result<std::string> detect_package_kind(const std::filesystem::path& executable) {
  if (query_package_owner("dpkg-query", "-S", executable.string())) return std::string("deb");
  if (query_package_owner("rpm", "-qf", executable.string())) return std::string("rpm");
  return fail("Could not identify the installed Linux package");
}

Result<std::string> detect_linux_package_target() {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::from_error_code(ec));
  auto kind = detect_package_kind(executable);
  if (!kind) return fail(kind.error());
  return linux_package_target(diagnostics::build_architecture(), *kind);
}

}  // namespace bq::linux_updates
