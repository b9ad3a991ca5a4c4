// The memory bound on the web processes while a book's scripts run. A book
// script that keeps what it allocates but keeps yielding answers the
// watchdog's probes (script_watchdog.h) and would fill the machine; while a
// reader's book runs scripts, the shell reads the size of each of its web
// processes every second and kills one that has grown past the bound. The
// page of that process is then loaded again (web_process_end.h): a reader
// with the mark that shows the notice in place of the section that ran.
// While a book is shown and none of its scripts run, the reader's own web
// process is held to the same bound, read four times a second (one small
// /proc file): a picture whose content fans out grows it by 500 MB a
// second; then the section being prepared shows the notice.
//
// The engine can bound its processes itself, but only by checking every
// process's size all the time: at one check every 2 s instead of every
// 10 s, an idle reader's process used 1.5% of a core instead of 0.35%, and
// at every 10 s a script keeping 500 MB a second gets 5 GB past the mark.
// Reading /proc costs nothing while no book runs scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::app::shell {

// The size past which a web process is killed while a book's scripts run,
// in MiB. Far above what the program's pages use: a reader of a PDF of
// full-page photographs peaks near 220 MiB, a fixed-layout book of such
// pictures near 340 MiB, an EPUB of 60 long chapters turned through 300
// pages stays under 90 MiB.
inline constexpr std::uint32_t kWebProcessBoundMb = 2048;
// On a machine with little memory the bound is a quarter of it, so that the
// process ends well before the machine runs out, but never under the floor.
inline constexpr std::uint64_t kWebProcessBoundRamDivisor = 4;
inline constexpr std::uint32_t kWebProcessBoundFloorMb = 512;
// The environment variable through which tests set a lower bound (MiB).
inline constexpr const char* kWebProcessBoundVariable = "BRINDLEQUAY_WEB_PROCESS_BOUND_MB";

// The bound for a machine of `ram_mb` MiB (0: unknown), or the one `override`
// gives when it is a whole number of MiB from 64 on.
std::uint32_t web_process_bound_mb(std::uint64_t ram_mb, std::optional<std::string_view> override);

// A line of /proc/PID/stat: the process, its parent and its name.
struct ProcessEntry {
  int pid = 0;
  int parent = 0;
  std::string name;
};
std::optional<ProcessEntry> parse_process_stat(std::string_view stat);

// The whole of a /proc file, or "" when it cannot be opened or read: a
// process that ends between the opening and the reading fails the read
// (ESRCH), which must read as a process gone, never throw.
std::string read_proc_file(const std::filesystem::path& path);

// The pids of the web engine's content processes below `root` (children,
// or further down, as under the sandbox's launcher), among `processes`.
std::vector<int> web_processes_below(int root, const std::vector<ProcessEntry>& processes);

// The private resident size in MiB from /proc/PID/statm (resident pages
// less the shared ones: what the process itself holds).
std::optional<std::uint64_t> private_mb_of_statm(std::string_view statm, std::uint64_t page_size);

struct ProcessSize {
  int pid = 0;
  std::uint64_t mb = 0;
};
// The largest process past `bound_mb`, if any.
std::optional<ProcessSize> largest_past(const std::vector<ProcessSize>& sizes,
                                        std::uint32_t bound_mb);

// This machine's processes, the bound from the machine and the environment,
// and the private size of one process, read from /proc.
std::vector<int> own_web_processes();
std::uint32_t machine_web_process_bound_mb();
std::optional<std::uint64_t> process_private_mb(int pid);

}  // namespace bq::app::shell
