/*
 * Builds the OS version text from up to three small files, where each one that cannot be read only
 * makes the text poorer. The release file is tried first and its fallback second, then the kernel
 * release is appended in brackets. With no readable file at all the result is plain "Linux".
 */
#include "core/services/diagnostics/os_version.h"

#include <optional>
#include <string_view>

#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::diagnostics {

namespace {

// The whole file when it is readable and valid UTF-8. The files are small
// system files; anything past 1 MiB is not one of them.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto bytes = read_file_bounded(path, 1u << 20);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Returns the value of the first matching line with its surrounding quotes removed:
// PRETTY_NAME="Debian 12" gives Debian 12. An empty value counts as no name.
std::optional<std::string> pretty_name(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kKey)) {
      std::string_view value = line.substr(kKey.size());
      while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
        value.remove_suffix(1);
      }
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    // The last line may lack a newline; end then equals the size and the search is over.
    if (end == text.size()) break;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string read_os_version(const OsReleaseFiles& files) {
  auto release = read_text(files.os_release);
  // The fallback is read only when the first file is unreadable, not when it lacks a name.
  if (!release) release = read_text(files.fallback_os_release);
  std::string name = "Linux";
  if (release) {
    if (auto pretty = pretty_name(*release)) name = std::move(*pretty);
  }
  if (auto kernel = read_text(files.kernel_release)) {
    // The trim removes the newline that would otherwise stand before the closing bracket.
    return name + " (kernel " + std::string(trim_unicode_whitespace(*kernel)) + ")";
  }
  return name;
}

}  // namespace bq::diagnostics
