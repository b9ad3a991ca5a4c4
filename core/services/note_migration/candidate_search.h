// Finding where a passage of one edition sits in the chapters of another:
// word for word, or with one or two edits. Places are seeded by 8-character
// probes looked up in one index per publication, verified, and scored by how
// much of the passage's old surroundings also surround them; one place is
// chosen only when it clearly wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/services/note_migration/migration_publication.h"

namespace bq::note_migration {

inline constexpr size_t kGramLength = 8;
inline constexpr size_t kMaxGramHits = 96;
inline constexpr size_t kMaxCandidateStarts = 96;
inline constexpr size_t kMaxAnchorChars = 16'384;
inline constexpr size_t kContextLength = 32;
inline constexpr size_t kApproximateContext = 12;

struct MigrationAnchor {
  std::u32string text;  // white-space runs as single spaces
  std::u32string before;
  std::u32string after;
  std::optional<std::string> href;
  std::optional<std::string> cfi_range;
};

struct AnchorProbe {
  int64_t offset = 0;  // relative to the anchor's first code point
  std::u32string gram;
};

struct GramHits {
  std::vector<std::pair<size_t, size_t>> hits;  // (section, text index)
  bool saturated = false;
};
using GramIndex = std::unordered_map<std::u32string, GramHits>;

struct MatchCandidate {
  size_t section = 0;
  size_t start = 0;
  size_t end = 0;
  bool approximate = false;
  size_t score = 0;
};

std::vector<AnchorProbe> anchor_probes(const MigrationAnchor& anchor);

GramIndex build_gram_index(const std::vector<MigrationSection>& sections,
                           const std::vector<const MigrationAnchor*>& anchors);

// The verified places, or "unsupported_anchor" / "ambiguous". `edits` 0 is
// the exact search.
using CandidateSearch = std::variant<std::vector<MatchCandidate>, std::string>;
CandidateSearch find_anchor_candidates(const GramIndex& index,
                                       const std::vector<MigrationSection>& sections,
                                       const MigrationAnchor& anchor, size_t edits);

enum class CandidateChoice { kChosen, kNotFound, kAmbiguous };
struct ChosenCandidate {
  CandidateChoice choice = CandidateChoice::kNotFound;
  MatchCandidate candidate;
};
ChosenCandidate choose_candidate(std::vector<MatchCandidate> candidates, size_t length,
                                 bool approximate);

// The digits (any numeric character) and negation characters of a text, in
// order: an approximate match may change wording but never these.
std::string digit_negation_signature(std::u32string_view text);

}  // namespace bq::note_migration
