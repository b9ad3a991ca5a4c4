// One running program per session and data directory. The first start runs
// the program; a later one hands its book paths to it over the session bus
// and exits, so two windows never share one library database and index.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/run.h"

namespace bq::app::shell {

// The program's own name: its application id on the bus, its program name
// (the window class and the desktop entry's StartupWMClass).
inline constexpr const char* kProgramId = "com.morvai.brindlequay";

// Reads the arguments after the program name.
RunOptions parse_run_arguments(const std::vector<std::string>& args);

// What `--help` prints.
std::string run_usage();

// What the command line asks that needs no program started: prints the
// usage (`--help`, status 0), the refusal of an unknown option or one
// without its value with the usage on stderr (status 2), or the version
// (`--version`, status 0). Help is asked first, so that it is always
// shown. -1 when the program is to start.
int answer_without_starting(const RunOptions& options);

// The bus name of an instance: the program's id for the desktop's data
// directory; one given on the command line gets a name of its own, so a
// development or test run with its own data never meets the user's program.
std::string instance_application_id(const std::filesystem::path& data_dir_override);

// Runs the program, or hands `argv`'s book paths to the one already running
// and returns 0. Returns the process exit status.
int run_single_instance(int argc, char** argv, RunWiring wiring);

}  // namespace bq::app::shell
