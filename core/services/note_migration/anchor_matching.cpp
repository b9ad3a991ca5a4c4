/*
 * Carries text anchors from one publication to another by finding their text again. An anchor is
 * made with its whitespace normalised, then given the text around it in the source, then searched
 * for in the target. capture_anchor_contexts must run before match_anchors_in: without context,
 * short anchors are refused and the approximate search is not tried. Each of the two builds one
 * gram index for its whole set of anchors. A failed match is returned as a reason string under the
 * anchor's key.
 */
#include "core/services/note_migration/anchor_matching.h"

#include <algorithm>
#include <vector>

#include "core/utils/text.h"

namespace bq::note_migration {

namespace {

// Lengths count code points, not bytes. An anchor of up to 7 needs at least 16 of context, both
// sides together: 5 with 9 before and 6 after has 15 and is refused, while 8 passes with none.
constexpr size_t kShortAnchor = 7;
constexpr size_t kShortAnchorContext = 16;
constexpr size_t kApproximateLength = 40;

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::vector<const MigrationAnchor*> anchor_list(
    const std::map<std::string, MigrationAnchor>& anchors) {
  std::vector<const MigrationAnchor*> list;
  // The pointers refer to the values inside the caller's map. They stay valid while its entries
  // remain, even when capture_anchor_contexts changes the values in place.
  for (const auto& [key, anchor] : anchors) list.push_back(&anchor);
  return list;
}

// The section and start in `source` that the anchor's CFI (or, failing its
// prefix, its href) names, when the text there is the anchor's.
std::optional<std::pair<size_t, size_t>> place_by_cfi(const MigrationPublication& source,
                                                      const MigrationAnchor& anchor) {
  if (!anchor.cfi_range) return std::nullopt;
  const auto point = read_cfi_start(*anchor.cfi_range);
  if (!point) return std::nullopt;
  std::optional<size_t> section;
  // Ends at the first section with the prefix, so an earlier section wins over a later one with
  // the same prefix.
  for (size_t s = 0; s < source.sections.size() && !section; ++s) {
    if (source.sections[s].cfi_prefix == point->prefix) section = s;
  }
  if (!section && anchor.href) {
    // Drops the fragment: "ch1.xhtml#p4" becomes "ch1.xhtml". Without a '#', find gives npos and
    // the whole href is kept.
    const std::string path = anchor.href->substr(0, anchor.href->find('#'));
    for (size_t s = 0; s < source.sections.size() && !section; ++s) {
      if (source.sections[s].path == path) section = s;
    }
  }
  if (!section || !source.sections[*section].chapter) return std::nullopt;
  const ChapterText& chapter = *source.sections[*section].chapter;
  const auto start = chapter_index_of(chapter, *point);
  // A CFI may resolve to a place with other text, so it is trusted only when the anchor's own text
  // begins there. Near the chapter's end substr gives a shorter piece, which compares unequal.
  if (!start || std::u32string_view(chapter.text).substr(*start, anchor.text.size()) != anchor.text)
    return std::nullopt;
  return std::pair{*section, *start};
}

// Failure is told through `reason` with an empty match returned, so the caller has to look at
// `reason` first. The candidate's section must have a chapter, as it is dereferenced unchecked.
MigrationAnchorMatch match_at(const MigrationPublication& target, const MatchCandidate& candidate,
                              std::string& reason) {
  const MigrationSection& section = target.sections[candidate.section];
  auto cfi =
      chapter_range_cfi(*section.chapter, section.cfi_prefix, candidate.start, candidate.end);
  if (!cfi) {
    reason = "unresolved_location";
    return {};
  }
  MigrationAnchorMatch match;
  match.cfi_range = std::move(*cfi);
  match.href = section.path;
  match.text = to_utf8(std::u32string_view(section.chapter->text)
                           .substr(candidate.start, candidate.end - candidate.start));
  match.chapter_label = label_at(section.labels, *section.chapter, candidate.start);
  match.section_index = candidate.section;
  match.approximate = candidate.approximate;
  return match;
}

// Tries an exact search first and an approximate one only if that finds nothing. An ambiguous
// exact result is final, since allowing edits could not narrow it down.
AnchorResult match_one(const MigrationPublication& target, const GramIndex& index,
                       const MigrationAnchor& anchor) {
  const size_t n = anchor.text.size();
  if (n <= kShortAnchor && anchor.before.size() + anchor.after.size() < kShortAnchorContext)
    return std::string("insufficient_context");
  auto exact = find_anchor_candidates(index, target.sections, anchor, 0);
  if (auto* reason = std::get_if<std::string>(&exact)) return *reason;
  ChosenCandidate chosen =
      choose_candidate(std::move(std::get<std::vector<MatchCandidate>>(exact)), n, false);
  if (chosen.choice == CandidateChoice::kAmbiguous) return std::string("ambiguous");
  if (chosen.choice == CandidateChoice::kNotFound) {
    // Approximate search needs a long anchor and enough context on both sides; a surplus on one
    // side doesn't make up for the other.
    if (n < kApproximateLength || anchor.before.size() < kApproximateContext ||
        anchor.after.size() < kApproximateContext)
      return std::string("not_found");
    // Lengths 40 to 99 allow one edit and 100 or more allow two: 120 / 50 gives 2, and 500 / 50
    // gives 10, capped at 2. The first branch keeps 40 to 49 from rounding down to zero edits.
    const size_t edits = n < 50 ? 1 : std::min<size_t>(n / 50, 2);
    auto near = find_anchor_candidates(index, target.sections, anchor, edits);
    if (auto* reason = std::get_if<std::string>(&near)) return *reason;
    chosen = choose_candidate(std::move(std::get<std::vector<MatchCandidate>>(near)), n, true);
    if (chosen.choice == CandidateChoice::kAmbiguous) return std::string("ambiguous");
    if (chosen.choice == CandidateChoice::kNotFound) return std::string("not_found");
  }
  std::string reason;
  auto match = match_at(target, chosen.candidate, reason);
  if (!reason.empty()) return reason;
  return match;
}

}  // namespace

MigrationAnchor make_migration_anchor(std::string_view text, const std::optional<std::string>& href,
                                      const std::optional<std::string>& cfi_range) {
  MigrationAnchor anchor;
  for (size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    i += unit.length;
    if (is_unicode_whitespace(unit.code_point)) {
      // A run of whitespace becomes one space and leading whitespace is dropped; the loop below
      // removes a trailing space. "  a \n b " becomes "a b".
      if (!anchor.text.empty() && anchor.text.back() != U' ') anchor.text.push_back(U' ');
    } else {
      anchor.text.push_back(unit.code_point);
    }
  }
  while (!anchor.text.empty() && anchor.text.back() == U' ') anchor.text.pop_back();
  anchor.href = href;
  anchor.cfi_range = cfi_range;
  return anchor;
}

void capture_anchor_contexts(const MigrationPublication& source,
                             std::map<std::string, MigrationAnchor>& anchors) {
  const GramIndex index = build_gram_index(source.sections, anchor_list(anchors));
  for (auto& [key, anchor] : anchors) {
    auto place = place_by_cfi(source, anchor);
    // Without a usable CFI, the text itself is searched for in the source, and its place is taken
    // only if there is exactly one hit. Two hits would leave it open whose context to store.
    if (!place && anchor.text.size() >= kGramLength) {
      auto found = find_anchor_candidates(index, source.sections, anchor, 0);
      if (const auto* candidates = std::get_if<std::vector<MatchCandidate>>(&found);
          candidates && candidates->size() == 1)
        place = std::pair{candidates->front().section, candidates->front().start};
    }
    // An anchor that cannot be placed keeps its contexts as they were, and match_one then decides
    // whether it can do without.
    if (!place) continue;
    const std::u32string& text = source.sections[place->first].chapter->text;
    const size_t start = place->second;
    // Clamped to the text's length because substr throws when its start lies past the end; at the
    // end itself it gives an empty context.
    const size_t end = std::min(text.size(), start + anchor.text.size());
    // The comparison keeps the unsigned subtraction from wrapping round; near the chapter's start
    // the context is just shorter.
    const size_t before = start > kContextLength ? start - kContextLength : 0;
    anchor.before = text.substr(before, start - before);
    anchor.after = text.substr(end, kContextLength);
  }
}

std::map<std::string, AnchorResult> match_anchors_in(
    const MigrationPublication& target, const std::map<std::string, MigrationAnchor>& anchors) {
  const GramIndex index = build_gram_index(target.sections, anchor_list(anchors));
  std::map<std::string, AnchorResult> results;
  // Each key of the input gets an entry, be it a match or a reason, so the caller can tell what
  // became of each anchor.
  for (const auto& [key, anchor] : anchors) results.emplace(key, match_one(target, index, anchor));
  return results;
}

}  // namespace bq::note_migration
