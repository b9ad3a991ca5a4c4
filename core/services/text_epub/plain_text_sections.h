// Plain text into section documents: heading detection and selection, the
// section plan, and rendering within the writer's byte budgets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/services/text_epub/text_epub_section.h"
#include "core/utils/error.h"

namespace bq::text_epub {

inline constexpr std::size_t kMaxTextDocuments = 10000;

// The text cut after every line feed; no empty line is added at the end.
std::vector<std::string_view> split_lines(std::string_view text);

Result<std::vector<TextEpubSection>> section_plain_text(
    std::string_view text, const domain::TextSectioningProfile& profile, std::size_t soft_budget,
    std::size_t hard_budget, bool paragraph_layout);

// Pieces that each fit one "plain-text" div within the budgets; the first
// piece also carries `overhead` bytes.
Result<std::vector<std::string_view>> split_text_for_xhtml(std::string_view text,
                                                           std::size_t overhead,
                                                           std::size_t soft_budget,
                                                           std::size_t hard_budget);

}  // namespace bq::text_epub
