// Diagnostic lines go to standard error, one line each.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace bq::log {

enum class Level { kDebug, kInfo, kWarn, kError };

void write(Level level, std::string_view line);
// Writes `line` as it stands, without the level in front, for the lines
// whose exact text others read on standard error (traces, drift reports,
// start-up reports); it shares the lock of `write`, so lines never mix.
void write_verbatim(std::string_view line);
// Lines below this level are dropped; BRINDLEQUAY_LOG=debug lowers it.
Level min_level();

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
  if (min_level() <= Level::kDebug) write(Level::kDebug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  if (min_level() <= Level::kInfo) write(Level::kInfo, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::kWarn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::kError, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace bq::log
