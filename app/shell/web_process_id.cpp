/*
 * Finds the directory of the module the engine loads, and reads a process's CPU and run-queue
 * times from /proc. The parsers work on text alone and give none for a line that lacks a number
 * they need; the readers fetch the files and turn ticks or nanoseconds into milliseconds. The
 * times are running totals, so use over a span is the difference of two readings.
 */
#include "app/shell/web_process_id.h"

#include <unistd.h>

#include <charconv>
#include <string>

#include "app/shell/web_process_memory.h"

namespace bq::app::shell {

std::vector<std::filesystem::path> web_process_module_dirs(
    const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> dirs;
  // Two steps up: /usr/bin/brindlequay gives /usr, then /usr/lib/brindlequay/web-process. An empty
  // path would give a relative directory, looked up from wherever the program was started.
  if (!executable.empty())
    dirs.push_back(executable.parent_path().parent_path() / "lib" / "brindlequay" / "web-process");
#ifdef BQ_WEB_PROCESS_MODULE_BUILD_DIR
  dirs.emplace_back(BQ_WEB_PROCESS_MODULE_BUILD_DIR);
#endif
  return dirs;
}

std::optional<std::filesystem::path> find_web_process_module_dir(
    const std::vector<std::filesystem::path>& candidates) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    // The error_code form does not throw for a candidate that is missing or unreadable; the search
    // goes on to the next.
    if (std::filesystem::is_regular_file(dir / kWebProcessModuleFileName, ec)) return dir;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cpu_ticks_of_stat(std::string_view stat) {
  // The name may hold spaces and parentheses: the fields are counted from
  // the last ")". After it come the state (field 3) and, as fields 14 and
  // 15, the user and system times.
  const size_t close = stat.rfind(") ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 2);
  std::uint64_t ticks = 0;
  // In "7 (x) R 1 7 7 0 -1 0 0 0 0 0 3 4" the "R" is field 3, so 3 and 4 fall on fields 14 and 15:
  // 7 ticks.
  for (int field = 3; field <= 15; ++field) {
    const size_t end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (field >= 14) {
      std::uint64_t part = 0;
      const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), part);
      // from_chars stops at the first non-digit without an error, so "4x" is caught by the check
      // that the whole value was used.
      if (error != std::errc() || ptr != value.data() + value.size() || value.empty())
        return std::nullopt;
      ticks += part;
    }
    if (end == std::string_view::npos) {
      if (field < 15) return std::nullopt;
      break;
    }
    rest = rest.substr(end + 1);
  }
  return ticks;
}

std::optional<std::uint64_t> run_queue_ns_of_schedstat(std::string_view schedstat) {
  std::uint64_t fields[3] = {};
  const char* at = schedstat.data();
  const char* const end = schedstat.data() + schedstat.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != ' ') return std::nullopt;
      ++at;
    }
    // Skips no blanks and takes no minus sign, so a doubled space or "-6" fails here, as does a
    // number over 64 bits.
    const auto [ptr, error] = std::from_chars(at, end, fields[i]);
    if (error != std::errc()) return std::nullopt;
    at = ptr;
  }
  if (at != end && *at != '\n') return std::nullopt;
  return fields[1];
}

namespace {

// The run-queue waiting of every thread of the process at `dir`; none when
// no thread's could be read. A thread that ends while they are read is left
// out.
std::optional<std::chrono::milliseconds> run_queue_wait(const std::filesystem::path& dir) {
  std::error_code ec;
  std::uint64_t ns = 0;
  bool any = false;
  for (std::filesystem::directory_iterator task(dir / "task", ec), end; !ec && task != end;
       task.increment(ec)) {
    if (const auto waited = run_queue_ns_of_schedstat(read_proc_file(task->path() / "schedstat"))) {
      ns += *waited;
      any = true;
    }
  }
  // Keeps "nothing could be read" apart from a true wait of zero.
  if (!any) return std::nullopt;
  // Divided after summing: two threads of 600,000 ns give 1 ms, where rounding each first would
  // give 0.
  return std::chrono::milliseconds(ns / 1'000'000);
}

// Multiplied before dividing: at 100 ticks a second, 7 ticks give 70 ms, not 0. `per_second` must
// be above zero, which both callers check.
std::chrono::milliseconds ms_of_ticks(std::uint64_t ticks, long per_second) {
  return std::chrono::milliseconds(ticks * 1000 / static_cast<std::uint64_t>(per_second));
}

std::filesystem::path proc_dir(int pid) {
  return std::filesystem::path("/proc") / std::to_string(pid);
}

std::optional<std::uint64_t> main_thread_ticks(const std::filesystem::path& dir, int pid) {
  // On Linux the main thread's id is the process's id, hence the same number twice in the path.
  return cpu_ticks_of_stat(read_proc_file(dir / "task" / std::to_string(pid) / "stat"));
}

}  // namespace

std::optional<CpuTimes> process_cpu_times(int pid) {
  const long per_second = sysconf(_SC_CLK_TCK);
  if (pid <= 0 || per_second <= 0) return std::nullopt;
  const std::filesystem::path dir = proc_dir(pid);
  const auto process = cpu_ticks_of_stat(read_proc_file(dir / "stat"));
  const auto thread = main_thread_ticks(dir, pid);
  if (!process || !thread) return std::nullopt;
  return CpuTimes{ms_of_ticks(*thread, per_second), ms_of_ticks(*process, per_second),
                  run_queue_wait(dir)};
}

std::optional<std::chrono::milliseconds> main_thread_cpu(int pid) {
  const long per_second = sysconf(_SC_CLK_TCK);
  if (pid <= 0 || per_second <= 0) return std::nullopt;
  const auto thread = main_thread_ticks(proc_dir(pid), pid);
  if (!thread) return std::nullopt;
  return ms_of_ticks(*thread, per_second);
}

}  // namespace bq::app::shell
