/*
 * Measures how deeply JSON text nests in one flat pass, so that overly deep input is turned away
 * before the real parser builds anything from it.
 */
#include "core/json/nesting.h"

#include <algorithm>

namespace bq::json {

std::size_t max_json_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // The next character is skipped, so an escaped quote does not end the string.
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Unmatched closers are ignored, which keeps the unsigned depth from wrapping.
      --depth;
    }
  }
  return deepest;
}

nlohmann::json parse_within_depth(std::string_view text) {
  // Depth equal to the limit is still parsed. Too deep and malformed text both give a discarded
  // value, so callers need one check.
  if (max_json_depth(text) > static_cast<std::size_t>(kDepthLimit)) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace bq::json
