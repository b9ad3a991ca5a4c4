/*
 * Resolves the per-user directories and opens read-only database connections in the data
 * directory. The three directory functions share one path: an absolute XDG variable wins, then
 * HOME, then the password database, and the identifier is appended last. The lookup creates no
 * directory and does not check that one exists.
 */
#include "app/app_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/utils/error_codes.h"

namespace bq::app {

const char* const kAppVersion = BQ_APP_VERSION;

namespace {

constexpr int kBusyTimeoutMs = 5000;

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the same test as a relative one, because its first character is the
  // terminating zero.
  if (!value || value[0] != '/') return {};
  return std::filesystem::path(value);
}

// Per the XDG base directory rules, a relative XDG_*_HOME is ignored.
Result<std::filesystem::path> xdg_app_dir(const char* variable,
                                          const std::filesystem::path& home_default,
                                          const char* what) {
  if (auto xdg = absolute_env(variable); !xdg.empty()) return xdg / kAppIdentifier;
  std::filesystem::path home = absolute_env("HOME");
  if (home.empty()) {
    // Reached only when HOME is unset, empty or relative; the account's entry must hold an
    // absolute path too.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
      home = pw->pw_dir;
    }
  }
  if (home.empty())
    return fail(std::string("cannot resolve the application ") + what +
                " directory: HOME is not set");
  return home / home_default / kAppIdentifier;
}

}  // namespace

Result<std::filesystem::path> default_app_data_dir() {
  return xdg_app_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share", "data");
}

Result<std::filesystem::path> default_app_cache_dir() {
  return xdg_app_dir("XDG_CACHE_HOME", ".cache", "cache");
}

Result<std::filesystem::path> default_app_config_dir() {
  return xdg_app_dir("XDG_CONFIG_HOME", ".config", "configuration");
}

Error app_data_dir_missing() {
  return Error(error_code::kStateNotManaged, "cannot resolve the application data directory");
}

Result<db::Connection> open_app_database_connection(const std::filesystem::path& app_dir) {
  auto conn = BQ_TRY(db::Connection::open_read_only(app_dir / kDatabaseFileName));
  // A connection whose timeout cannot be set is given up, and the error is returned instead.
  BQ_CHECK(conn.set_busy_timeout_ms(kBusyTimeoutMs));
  return conn;
}

}  // namespace bq::app
