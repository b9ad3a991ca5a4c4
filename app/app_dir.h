// Where the program keeps its files: the per-user data, cache and
// configuration directories that the desktop assigns to the program's
// identifier, and read-only connections to the library database.
#pragma once

#include <filesystem>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::app {

inline constexpr const char* kAppIdentifier = "com.morvai.brindlequay";
inline constexpr const char* kAppDisplayName = "Brindle Quay";
// The program's version: the repository's VERSION file, as the build reads it.
extern const char* const kAppVersion;
inline constexpr const char* kDatabaseFileName = "data.db";

// $XDG_DATA_HOME/com.morvai.brindlequay when XDG_DATA_HOME is an absolute
// path, else ~/.local/share/com.morvai.brindlequay. Fails when neither
// XDG_DATA_HOME nor HOME gives an absolute directory.
Result<std::filesystem::path> default_app_data_dir();
// The same rule over XDG_CACHE_HOME and ~/.cache.
Result<std::filesystem::path> default_app_cache_dir();
// The same rule over XDG_CONFIG_HOME and ~/.config.
Result<std::filesystem::path> default_app_config_dir();

// The failure of a command that needs the data directory where the set-up
// gave none.
Error app_data_dir_missing();

// A new read-only connection to data.db in `app_dir` (never creating it),
// with a busy timeout of 5 seconds.
Result<db::Connection> open_app_database_connection(const std::filesystem::path& app_dir);

}  // namespace bq::app
