#include "app/app_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace bq::app {

namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> default_app_data_dir() {
  // Per the XDG base directory rules, a relative XDG_DATA_HOME is ignored.
  if (auto xdg = absolute_env("XDG_DATA_HOME"); !xdg.empty()) return xdg / kAppIdentifier;
  std::filesystem::path home = absolute_env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
      home = pw->pw_dir;
    }
  }
  if (home.empty()) return fail("cannot resolve the application data directory: HOME is not set");
  return home / ".local" / "share" / kAppIdentifier;
}

}  // namespace bq::app
