// Finding the passages of one edition in another: the source edition gives
// each passage the text around it, the target is searched for the passage
// (exactly, or with an edit or two for long passages) and the place whose
// surroundings agree is chosen.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/services/note_migration/candidate_search.h"
#include "core/services/note_migration/migration_publication.h"

namespace bq::note_migration {

struct MigrationAnchorMatch {
  std::string cfi_range;
  std::string href;
  std::string text;
  std::optional<std::string> chapter_label;
  uint64_t section_index = 0;
  bool approximate = false;
};

// A match, or the reason there is none: "insufficient_context",
// "unsupported_anchor", "ambiguous", "not_found", "unresolved_location".
using AnchorResult = std::variant<MigrationAnchorMatch, std::string>;

// An anchor from the raw text of a highlight or excerpt: white-space runs
// joined by single spaces, no context yet.
MigrationAnchor make_migration_anchor(std::string_view text, const std::optional<std::string>& href,
                                      const std::optional<std::string>& cfi_range);

// Fills every anchor's context from its place in `source`: at its CFI when
// that leads to its text, else at its only place there.
void capture_anchor_contexts(const MigrationPublication& source,
                             std::map<std::string, MigrationAnchor>& anchors);

// The result of every anchor in `target`, under the anchor's key.
std::map<std::string, AnchorResult> match_anchors_in(
    const MigrationPublication& target, const std::map<std::string, MigrationAnchor>& anchors);

}  // namespace bq::note_migration
