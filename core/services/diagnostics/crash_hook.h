// The crash hook: a report for every fatal failure of the process, then the
// failure goes on to the handler that was there before.
//
// It covers std::terminate (an uncaught exception or a noexcept breach, with
// the exception's what() as message) and the fatal signals SIGSEGV, SIGBUS,
// SIGILL, SIGFPE and SIGABRT (the signal's name and address as message).
// The signal path is async-signal-safe: the paths, the version, the OS text,
// the home directories and the loaded modules are taken at installation, the
// report is built in memory reserved then, and the backtrace is taken on an
// alternate signal stack. After the report the previous handler runs, and
// the signal's default action is raised again, so that the exit status
// still shows the signal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bq::diagnostics {

struct CrashHookConfig {
  std::filesystem::path crash_dir;
  std::string app_version;
  // The processor architecture the program was built for.
  std::string device_model;
};

// Installs the hook for the rest of the process; a second call only
// replaces the configuration.
void install_crash_hook(const CrashHookConfig& config);

// What the hook does before it hands the failure on: captures this
// thread's backtrace and writes and prunes the report. A location that is
// empty is taken from the backtrace (the first frame outside the C++
// runtime). Requires an installed hook; does nothing otherwise.
void write_crash_report_now(std::string_view message, std::string_view location = {});

}  // namespace bq::diagnostics
