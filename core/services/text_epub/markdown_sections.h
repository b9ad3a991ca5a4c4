// Markdown into section documents: sections begin at headings of a chosen
// level and at blocks the custom heading rules recognise; oversized blocks
// are cut where their markup can be closed and reopened.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/services/text_epub/markdown_events.h"
#include "core/services/text_epub/plain_text_sections.h"
#include "core/services/text_epub/text_epub_section.h"
#include "core/utils/error.h"

namespace bq::text_epub {

inline constexpr int kMaxMarkdownSplitDepth = 63;
// The most sections that headings start; half of the sections a book may
// have, the other half left for the parts of long sections.
inline constexpr std::size_t kMaxPlannedSections = kMaxTextDocuments / 2;

Result<std::vector<TextEpubSection>> section_markdown(std::string_view text,
                                                      const domain::TextSectioningProfile& profile,
                                                      std::size_t soft_budget,
                                                      std::size_t hard_budget);

// Event index ranges [begin, end) at nesting depth zero.
Result<std::vector<std::pair<std::size_t, std::size_t>>> split_top_level_blocks(
    const std::vector<MdEvent>& events);

// Indexes of the start events still open before `cut`, outermost first.
Result<std::vector<std::size_t>> open_tags_before(const std::vector<MdEvent>& events,
                                                  std::size_t cut);

// The XHTML of a block in pieces of at most `budget` bytes, the block cut in
// halves where its markup can be closed and reopened. The events are taken
// and freed as the halves are made, so that a block of millions of events
// is held about once.
Result<std::vector<std::string>> split_markdown_block(std::vector<MdEvent> events,
                                                      std::size_t budget, int depth);

// A byte index near `target` that cuts no character, leaving both parts non-empty.
std::optional<std::size_t> find_text_split(std::string_view text, std::size_t target);

}  // namespace bq::text_epub
