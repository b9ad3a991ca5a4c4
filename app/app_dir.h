// Where the program keeps its files: the per-user data directory that the
// desktop assigns to the program's identifier.
#pragma once

#include <filesystem>

#include "core/utils/error.h"

namespace bq::app {

inline constexpr const char* kAppIdentifier = "com.morvai.brindlequay";
inline constexpr const char* kDatabaseFileName = "data.db";

// $XDG_DATA_HOME/com.morvai.brindlequay when XDG_DATA_HOME is an absolute
// path, else ~/.local/share/com.morvai.brindlequay. Fails when neither
// XDG_DATA_HOME nor HOME gives an absolute directory.
Result<std::filesystem::path> default_app_data_dir();

}  // namespace bq::app
