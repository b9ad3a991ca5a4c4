/*
 * Finds the web engine's content processes that descend from this program, measures their private
 * memory and works out the bound they are held to. Parsing, the climb up the parent chain and the
 * arithmetic take plain values; the last three functions feed them from /proc, sysconf and the
 * environment. An unreadable file comes back as empty text, which the parsers turn into nullopt,
 * so a process that ends midway yields no value. Nothing here ends a process or keeps state
 * between calls.
 */
#include "app/shell/web_process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace bq::app::shell {

namespace {

// The engine's content processes are named after their program,
// "WebKitWebProcess", cut by the kernel to 15 characters.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

// The text must be the number and nothing else: from_chars skips no leading space, and the end
// check refuses trailing characters. A value too large for T also gives nullopt, and a minus sign
// passes only for a signed T.
template <class T>
std::optional<T> whole(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::uint32_t web_process_bound_mb(std::uint64_t ram_mb, std::optional<std::string_view> override) {
  if (override) {
    if (const auto mb = whole<std::uint32_t>(*override); mb && *mb >= 64) return *mb;
  }
  // Without this, an unknown size would count as 0 MiB and get the floor.
  if (ram_mb == 0) return kWebProcessBoundMb;
  // 4096 MiB gives 1024; 1024 MiB gives 256, raised to 512; 23552 MiB gives 5888, cut to 2048, so
  // the cast cannot lose bits.
  const std::uint64_t share =
      std::max<std::uint64_t>(kWebProcessBoundFloorMb, ram_mb / kWebProcessBoundRamDivisor);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kWebProcessBoundMb, share));
}

std::string read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Text read before the failure is dropped, so that no caller parses half a file; the break
      // still reaches the close.
      text.clear();
      break;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<ProcessEntry> parse_process_stat(std::string_view stat) {
  // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses,
  // so it ends at the last ")".
  const size_t open = stat.find(" (");
  const size_t close = stat.rfind(") ");
  // Past this check `close` is at least `open` + 2, so the name's length below cannot wrap; "()"
  // gives an empty name.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  const auto pid = whole<int>(stat.substr(0, open));
  std::string_view rest = stat.substr(close + 2);
  const size_t state_end = rest.find(' ');
  if (!pid || state_end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(state_end + 1);
  const auto parent = whole<int>(rest.substr(0, rest.find(' ')));
  if (!parent) return std::nullopt;
  return ProcessEntry{*pid, *parent, std::string(stat.substr(open + 2, close - open - 2))};
}

std::vector<int> web_processes_below(int root, const std::vector<ProcessEntry>& processes) {
  std::map<int, int> parent_of;
  for (const ProcessEntry& p : processes) parent_of[p.pid] = p.parent;
  // Climbs from `pid` one parent at a time. The root is compared after each step, so it need not
  // be in the list itself, and a parent missing from the list ends the climb.
  const auto below_root = [&](int pid) {
    // Bounded: a parent chain read while processes come and go may loop.
    for (size_t steps = 0; steps < processes.size() && pid > 1; ++steps) {
      const auto it = parent_of.find(pid);
      if (it == parent_of.end()) return false;
      pid = it->second;
      if (pid == root) return true;
    }
    return false;
  };
  std::vector<int> found;
  for (const ProcessEntry& p : processes)
    if (p.name == kWebProcessName && p.pid != root && below_root(p.pid)) found.push_back(p.pid);
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::uint64_t> private_mb_of_statm(std::string_view statm, std::uint64_t page_size) {
  std::istringstream in{std::string(statm)};
  std::uint64_t size = 0, resident = 0, shared = 0;
  // The subtraction is unsigned: more shared than resident pages would wrap to a huge size.
  if (!(in >> size >> resident >> shared) || shared > resident) return std::nullopt;
  return (resident - shared) * page_size >> 20;
}

std::optional<ProcessSize> largest_past(const std::vector<ProcessSize>& sizes,
                                        std::uint32_t bound_mb) {
  std::optional<ProcessSize> largest;
  for (const ProcessSize& s : sizes)
    if (s.mb > bound_mb && (!largest || s.mb > largest->mb)) largest = s;
  return largest;
}

std::vector<int> own_web_processes() {
  std::vector<ProcessEntry> processes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the entries named by a number are processes; "self" or "meminfo" is passed over.
    if (!whole<int>(name)) continue;
    if (auto p = parse_process_stat(read_proc_file(entry.path() / "stat")))
      processes.push_back(std::move(*p));
  }
  return web_processes_below(static_cast<int>(getpid()), processes);
}

std::uint32_t machine_web_process_bound_mb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 on failure, which becomes 0, the unknown size.
  const std::uint64_t ram_mb =
      pages > 0 && page_size > 0
          ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) >> 20
          : 0;
  const char* override = std::getenv(kWebProcessBoundVariable);
  return web_process_bound_mb(ram_mb,
                              override ? std::optional<std::string_view>(override) : std::nullopt);
}

std::optional<std::uint64_t> process_private_mb(int pid) {
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (page_size <= 0) return std::nullopt;
  return private_mb_of_statm(
      read_proc_file(std::filesystem::path("/proc") / std::to_string(pid) / "statm"),
      static_cast<std::uint64_t>(page_size));
}

}  // namespace bq::app::shell
