// Theme package presentation values: the typed forms a package uses for
// reader-theme entries and the operation that applies one of them to a
// reader theme.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/domain/reader_theme.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

// The entry ids a package presentation may hold, in ascending byte order.
inline constexpr std::array<std::string_view, 19> kPackageVisualEntryIds = {
    "appearances.dark.background",
    "appearances.dark.color",
    "appearances.dark.content_brightness",
    "appearances.light.background",
    "appearances.light.color",
    "appearances.light.content_brightness",
    "typography.auto_invert_text_color",
    "typography.column_gap",
    "typography.first_line_indent",
    "typography.font",
    "typography.font_weight_offset",
    "typography.horizontal_margin",
    "typography.justify",
    "typography.language_fonts",
    "typography.letter_spacing",
    "typography.line_spacing",
    "typography.paragraph_spacing",
    "typography.vertical_margin",
    "typography.writing_mode",
};

bool is_package_visual_entry_id(std::string_view entry_id);

// Applies one override to `theme`. The validated result must carry the
// value as given: a value the theme validation would rewrite is refused.
// On failure `theme` is left as it was.
Status resolve_theme_package_values(domain::ReaderTheme& theme, std::string_view entry_id,
                                    nlohmann::json value);

}  // namespace bq::theme_packages
