// Highlight colours: the four named colours and "#RRGGBB" texts.
#pragma once

#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::domain {

inline constexpr std::string_view kInvalidHighlightColorMessage = "invalid highlight RGB color";

// The trimmed colour: "pink", "blue", "green" or "yellow" as given, or "#"
// with six hexadecimal digits upper-cased.
Result<std::string> normalize_highlight_color(std::string_view color);

// The colour as "#RRGGBB" (upper case); named colours map to their fixed hex.
Result<std::string> highlight_color_hex(std::string_view color);

}  // namespace bq::domain
