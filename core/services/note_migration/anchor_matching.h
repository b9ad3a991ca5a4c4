// Finding a passage of one edition in another: the passage's words are
// looked up in the target's chapters; several places are told apart by
// the text around the passage in the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// A match, or the reason there is none: "insufficient_context" (the text
// is blank), "not_found", "ambiguous" (several places the source's
// surroundings do not tell apart).
using AnchorResult = std::variant<MigrationAnchorMatch, std::string>;

// `source` may be null (its file could not be read); the context then
// comes from nowhere and only a single place matches.
AnchorResult match_anchor(const MigrationPublication* source, const MigrationPublication& target,
                          std::string_view text, const std::optional<std::string>& cfi_range);

}  // namespace bq::note_migration
