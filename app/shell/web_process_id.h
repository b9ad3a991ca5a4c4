// Which web process holds a view's page. The engine does not say, so a small
// module of the program's own, loaded by the engine into each of its web
// processes (web_process_id_extension.cpp), tells the view of every page
// made there the process's id. The shell reads that process's CPU time, and
// how long its threads waited for a core, from /proc while a book's scripts
// run (script_watchdog.h); it never signals a
// process by this id, which comes from the web process itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace bq::app::shell {

// The message the module sends to a view: one int32, the process id.
inline constexpr const char* kWebProcessIdMessage = "brindle-quay:web-process-id";
// The module's file, alone in its directory: the engine loads every module
// of the directory it is given.
inline constexpr const char* kWebProcessModuleFileName = "libbrindlequay-web-process.so";

// Where the module may be, the first that holds it is taken: beside the
// installed program (`executable`'s ../lib/brindlequay/web-process), then
// this build's own copy.
std::vector<std::filesystem::path> web_process_module_dirs(const std::filesystem::path& executable);
std::optional<std::filesystem::path> find_web_process_module_dir(
    const std::vector<std::filesystem::path>& candidates);

// The CPU time a web process has used: its main thread's, where its pages'
// scripts and layout run, and all its threads' (workers included). And the
// time its live threads spent ready to run but waiting for a core, summed
// over them; none where the kernel does not say. A thread that ends takes
// its waiting with it, so the sum may go back.
struct CpuTimes {
  std::chrono::milliseconds thread{0};
  std::chrono::milliseconds process{0};
  std::optional<std::chrono::milliseconds> waited;
};

// User plus system time of a /proc/PID/stat (or task) line, in clock ticks.
std::optional<std::uint64_t> cpu_ticks_of_stat(std::string_view stat);
// The time waited on a run queue of a /proc/PID/task/TID/schedstat line
// ("on-CPU-ns waiting-ns timeslices"), in nanoseconds.
std::optional<std::uint64_t> run_queue_ns_of_schedstat(std::string_view schedstat);
// The CPU times of `pid`, read from /proc; none when it is gone.
std::optional<CpuTimes> process_cpu_times(int pid);
// The CPU time of `pid`'s main thread alone, from one /proc file: what the
// shell reads while a book is shown, several times a second, at a cost
// that does not grow with the process's threads.
std::optional<std::chrono::milliseconds> main_thread_cpu(int pid);

}  // namespace bq::app::shell
