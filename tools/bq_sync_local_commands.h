// The local commands of bq-sync: they read or write the library database of
// a data directory (DIR/data.db) and need no storage options.
//
//   entries notes|ask_book|structured   the scope's rows due for push, as one
//                                        pull page of typed entries, read
//                                        without claiming them
//   apply-page SCOPE FILE               applies such a page through the
//                                        scope's page operation and prints
//                                        its summary
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::tools {

bool is_local_command(std::string_view command);

std::optional<std::string> local_command_usage_error(std::string_view command,
                                                     const std::vector<std::string>& args);

Result<nlohmann::ordered_json> run_local_command(const std::filesystem::path& data_db,
                                                 std::string_view command,
                                                 const std::vector<std::string>& args);

}  // namespace bq::tools
