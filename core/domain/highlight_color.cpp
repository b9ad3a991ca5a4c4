/*
 * Turns a highlight colour text into its stored form or into plain hex. Both public functions trim
 * the text and look it up in one table of names, and they differ only in what a name yields; other
 * texts go through the same hex check.
 */
#include "core/domain/highlight_color.h"

#include <array>
#include <utility>

#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::domain {
namespace {

// Names match exactly, so "Yellow" is refused. The hex is already in upper case, like the checked
// texts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNamedColors{{
    {"pink", "#ED8FB4"},
    {"blue", "#82B1FF"},
    {"green", "#77C98F"},
    {"yellow", "#F6D768"},
}};

Result<std::string> upper_hex_color(std::string_view trimmed) {
  // The size is tested first, so an empty text never has its first character read.
  if (trimmed.size() != 7 || trimmed[0] != '#') {
    return fail(std::string(kInvalidHighlightColorMessage));
  }
  std::string out(trimmed);
  for (size_t i = 1; i < out.size(); ++i) {
    if (!is_hex_digit(out[i])) return fail(std::string(kInvalidHighlightColorMessage));
    if (out[i] >= 'a' && out[i] <= 'f') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
  return out;
}

}  // namespace

Result<std::string> normalize_highlight_color(std::string_view color) {
  const std::string_view trimmed = trim_unicode_whitespace(color);
  for (const auto& [name, hex] : kNamedColors) {
    if (trimmed == name) return std::string(name);
  }
  return upper_hex_color(trimmed);
}

Result<std::string> highlight_color_hex(std::string_view color) {
  const std::string_view trimmed = trim_unicode_whitespace(color);
  for (const auto& [name, hex] : kNamedColors) {
    if (trimmed == name) return std::string(hex);
  }
  return upper_hex_color(trimmed);
}

}  // namespace bq::domain
