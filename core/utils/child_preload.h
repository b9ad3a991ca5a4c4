// The environment this process gives the web engine's processes: the
// libraries the dynamic loader loads first in them (LD_PRELOAD) and their
// temporary folder (TMPDIR); the system's temporary folder for this
// process's own files; and the environment for a program that should get
// neither.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

// `current`, a preload list (names separated by spaces or colons), with each
// of `libraries` that is not in it yet added at its end, so what the user
// preloads stays first.
std::string preload_list_with(std::string_view current, std::span<const std::string> libraries);

// Adds `libraries` to this process's LD_PRELOAD, for the processes it starts
// from now on. The value from before the first call is kept for
// `environment_for_other_programs`. Changes the environment: call it before
// any other thread starts.
void preload_in_children(std::span<const std::string> libraries);

// LD_PRELOAD as this process was started with it; none when it was unset.
std::optional<std::string> preload_as_started();

// Points TMPDIR at `dir`, for the processes this one starts from now on (the
// web engine writes what pages store there). The value from before the
// first call is kept for `system_temp_dir` and
// `environment_for_other_programs`. Changes the environment: call it before
// any other thread starts.
void temp_dir_in_children(const std::filesystem::path& dir);

// The system's temporary folder as this process was started: TMPDIR, or
// /tmp when it was unset or empty. This process's own temporary files go
// there, whatever the engine's processes are given.
std::filesystem::path system_temp_dir();

// This process's environment ("NAME=value" entries) with LD_PRELOAD and
// TMPDIR as it was started, for a program that is not one of the web
// engine's.
std::vector<std::string> environment_for_other_programs();

}  // namespace bq
