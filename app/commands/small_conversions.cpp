/*
 * Cuts the origin out of a redirect step by step and gives none at the first part that does not
 * fit.
 */
#include "app/commands/small_conversions.h"

#include <cstdint>

#include "core/utils/text.h"

namespace bq::app::commands {

namespace {

// A port of 1 to 65535, with at most one leading "+".
bool is_nonzero_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Stopping here keeps the next step at 655359 or less, so a long run of digits cannot
    // overflow.
    if (value > 65535) return false;
  }
  return value != 0;
}

}  // namespace

std::optional<std::string> loopback_redirect_origin(std::string_view redirect) {
  constexpr std::string_view kScheme = "http://";
  if (!redirect.starts_with(kScheme)) return std::nullopt;
  std::string_view authority = redirect.substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!is_nonzero_port(authority.substr(colon + 1))) return std::nullopt;
  if (authority.substr(0, colon) != "localhost") return std::nullopt;
  return std::string(kScheme) + std::string(authority);
}

}  // namespace bq::app::commands
