/*
 * Writes diagnostic lines to standard error under one mutex and works out the lowest level to be
 * logged.
 */
#include "core/utils/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace bq::log {

namespace {
std::mutex g_write_mutex;

const char* level_name(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "";
}
}  // namespace

Level min_level() {
  // The environment is read on the first call only; later changes to the variable have no effect.
  // Unset or unrecognised values give kInfo.
  static const Level level = [] {
    const char* env = std::getenv("BRINDLEQUAY_LOG");
    if (env && std::strcmp(env, "debug") == 0) return Level::kDebug;
    if (env && std::strcmp(env, "warn") == 0) return Level::kWarn;
    return Level::kInfo;
  }();
  return level;
}

void write(Level level, std::string_view line) {
  std::lock_guard lock(g_write_mutex);
  // The explicit length is needed because a string_view need not end in a NUL.
  std::fprintf(stderr, "%s %.*s\n", level_name(level), static_cast<int>(line.size()), line.data());
}

void write_verbatim(std::string_view line) {
  std::lock_guard lock(g_write_mutex);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace bq::log
