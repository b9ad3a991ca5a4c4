// The path commands ("plugin:path|join", "resolve_directory", ...): path
// arithmetic on text and the program's and user's well-known folders.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/utils/error.h"

namespace bq::app::shell {

struct PathFolders {
  std::filesystem::path app_data;    // the program's data folder
  std::filesystem::path app_config;  // where its settings live
  std::filesystem::path app_cache;
  std::filesystem::path app_log;
  std::filesystem::path executable;  // the running program
};

// The reply of path command `command`, or nothing when there is none of that
// name.
std::optional<Result<nlohmann::json>> run_path_command(std::string_view command,
                                                       const nlohmann::json& args,
                                                       const PathFolders& folders);

}  // namespace bq::app::shell
