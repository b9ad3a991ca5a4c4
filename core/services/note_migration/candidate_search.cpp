/*
 * Seeds, verifies and ranks the places where an anchor's text may sit. The index and the search
 * cut their probes with the same function, so an anchor must be among those the index was built
 * with: a gram the index lacks counts as having no hits. Hits carry section numbers, so the search
 * also needs the sections the index was made from. The search turns hits into possible starts and
 * compares the text there; the choice then takes one place or refuses. Positions and lengths are
 * in code points.
 */
#include "core/services/note_migration/candidate_search.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "core/utils/text.h"

namespace bq::note_migration {

namespace {

constexpr size_t kSingleChoiceScore = 15;
constexpr size_t kLeadScore = 24;
constexpr size_t kLeadMargin = 12;

// Tells a probe cut from the passage itself from the two context probes: offset -8 fails on its
// sign, and offset n fails because n + 8 exceeds n.
bool interior(const AnchorProbe& probe, size_t n) {
  return probe.offset >= 0 && static_cast<size_t>(probe.offset) + kGramLength <= n;
}

// The edit distance of `a` and `b` when it is at most `limit`; none above.
// Only the band |i - j| <= limit is computed, and a row whose every value
// exceeds the limit ends the search.
std::optional<size_t> bounded_edit_distance(std::u32string_view a, std::u32string_view b,
                                            size_t limit) {
  const size_t n = a.size();
  const size_t m = b.size();
  if ((n > m ? n - m : m - n) > limit) return std::nullopt;
  // Half of the range, so adding 1 to a cell outside the band cannot wrap round to a small value.
  constexpr size_t kFar = SIZE_MAX / 2;
  std::vector<size_t> previous(m + 1, kFar);
  std::vector<size_t> current(m + 1, kFar);
  for (size_t j = 0; j <= std::min(m, limit); ++j) previous[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    // After the swap this row holds values from two rows back. Left in place, the one just below
    // the band would be read as a real distance.
    std::fill(current.begin(), current.end(), kFar);
    const size_t from = i > limit ? i - limit : 0;
    const size_t to = std::min(m, i + limit);
    size_t row_min = kFar;
    for (size_t j = from; j <= to; ++j) {
      size_t best = kFar;
      if (j == 0) {
        best = i;
      } else {
        best = std::min({previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), previous[j] + 1,
                         current[j - 1] + 1});
      }
      current[j] = best;
      row_min = std::min(row_min, best);
    }
    if (row_min > limit) return std::nullopt;
    std::swap(previous, current);
  }
  if (previous[m] > limit) return std::nullopt;
  return previous[m];
}

// Walks backwards from the place and stops at the first difference, so only unbroken agreement
// right beside the passage counts. Each side gives at most 32, hence a score of at most 64.
size_t before_agreement(std::u32string_view chapter, size_t start, std::u32string_view before) {
  const size_t most = std::min({start, kContextLength, before.size()});
  size_t n = 0;
  while (n < most && chapter[start - 1 - n] == before[before.size() - 1 - n]) ++n;
  return n;
}

// Needs end <= chapter.size(), or the subtraction would wrap; the caller's length check ensures
// it.
size_t after_agreement(std::u32string_view chapter, size_t end, std::u32string_view after) {
  const size_t most = std::min({chapter.size() - end, kContextLength, after.size()});
  size_t n = 0;
  while (n < most && chapter[end + n] == after[n]) ++n;
  return n;
}

}  // namespace

std::vector<AnchorProbe> anchor_probes(const MigrationAnchor& anchor) {
  std::vector<AnchorProbe> probes;
  const size_t n = anchor.text.size();
  if (n >= kGramLength && n <= kMaxAnchorChars) {
    for (size_t k = 0; k <= 5; ++k) {
      // Spreads six probes evenly from the first to the last possible offset: 60 code points give
      // 0, 10, 20, 31, 41 and 52. At 8 code points all six fall on 0, which adds no extra starts
      // because these are kept in a set.
      const size_t offset = k * (n - kGramLength) / 5;
      probes.push_back({static_cast<int64_t>(offset), anchor.text.substr(offset, kGramLength)});
    }
  }
  if (anchor.before.size() >= kGramLength)
    probes.push_back({-static_cast<int64_t>(kGramLength),
                      anchor.before.substr(anchor.before.size() - kGramLength)});
  if (anchor.after.size() >= kGramLength)
    probes.push_back({static_cast<int64_t>(n), anchor.after.substr(0, kGramLength)});
  return probes;
}

GramIndex build_gram_index(const std::vector<MigrationSection>& sections,
                           const std::vector<const MigrationAnchor*>& anchors) {
  GramIndex index;
  for (const auto* anchor : anchors) {
    for (auto& probe : anchor_probes(*anchor)) index.try_emplace(std::move(probe.gram));
  }
  if (index.empty()) return index;
  std::u32string key;
  key.reserve(kGramLength);
  for (size_t s = 0; s < sections.size(); ++s) {
    // Skipped without renumbering, so a hit's section number stays an index into `sections`.
    if (!sections[s].chapter) continue;
    const std::u32string& text = sections[s].chapter->text;
    for (size_t j = 0; j + kGramLength <= text.size(); ++j) {
      key.assign(text, j, kGramLength);
      const auto found = index.find(key);
      if (found == index.end()) continue;
      // The 96 hits already stored stay, but from the 97th on the list is incomplete; the search
      // must look at the flag before it relies on the hits.
      if (found->second.hits.size() >= kMaxGramHits) {
        found->second.saturated = true;
      } else {
        found->second.hits.emplace_back(s, j);
      }
    }
  }
  return index;
}

CandidateSearch find_anchor_candidates(const GramIndex& index,
                                       const std::vector<MigrationSection>& sections,
                                       const MigrationAnchor& anchor, size_t edits) {
  const size_t n = anchor.text.size();
  if (n == 0 || n > kMaxAnchorChars) return std::string("unsupported_anchor");
  static const GramHits kNoHits;
  struct Usable {
    int64_t offset;
    const GramHits* hits;
  };
  std::vector<Usable> interior_probes;
  std::vector<Usable> context_probes;
  for (const auto& probe : anchor_probes(anchor)) {
    const auto found = index.find(probe.gram);
    const GramHits& hits = found == index.end() ? kNoHits : found->second;
    // An incomplete hit list could hide a rival place, so the approximate search gives up. The
    // exact search merely drops the probe and goes on with the others.
    if (edits > 0 && hits.saturated) return std::string("ambiguous");
    if (hits.saturated) continue;
    if (interior(probe, n)) {
      interior_probes.push_back({probe.offset, &hits});
    } else if (!hits.hits.empty()) {
      context_probes.push_back({probe.offset, &hits});
    }
  }
  std::vector<Usable> usable;
  if (edits > 0) {
    usable = interior_probes;
    usable.insert(usable.end(), context_probes.begin(), context_probes.end());
  } else {
    // An exact copy contains every interior gram, so one unsaturated interior probe is enough to
    // find it, and no hits for it means no copy. Context probes serve only when no interior probe
    // is left.
    usable = interior_probes.empty() ? context_probes : interior_probes;
  }
  if (usable.empty()) {
    // A passage under 8 code points has no interior probes, so without context hits nothing was
    // found. A longer one gets here only when its interior probes were all saturated, which means
    // too many places rather than none.
    if (n < kGramLength) return std::vector<MatchCandidate>{};
    return std::string("ambiguous");
  }
  std::stable_sort(usable.begin(), usable.end(), [](const Usable& a, const Usable& b) {
    return a.hits->hits.size() < b.hits->hits.size();
  });
  std::set<std::pair<size_t, size_t>> starts;
  const auto e = static_cast<int64_t>(edits);
  for (const auto& probe : usable) {
    for (const auto& [section, j] : probe.hits->hits) {
      for (int64_t d = -e; d <= e; ++d) {
        // Moves the hit back to where the passage would begin: a probe at offset 10 found at 39
        // gives 29. With one edit 28 and 30 are tried too, since an insertion or deletion ahead of
        // the probe shifts the start.
        const int64_t start = static_cast<int64_t>(j) - probe.offset + d;
        if (start < 0) continue;
        starts.emplace(section, static_cast<size_t>(start));
        if (starts.size() > kMaxCandidateStarts) return std::string("ambiguous");
      }
    }
  }
  const std::string signature = edits > 0 ? digit_negation_signature(anchor.text) : std::string();
  std::vector<MatchCandidate> candidates;
  std::set<std::tuple<size_t, size_t, size_t>> seen;
  for (const auto& [section, start] : starts) {
    if (section >= sections.size() || !sections[section].chapter) continue;
    const std::u32string_view chapter = sections[section].chapter->text;
    const size_t shortest = n > edits ? std::max<size_t>(n - edits, 1) : 1;
    for (size_t length = shortest; length <= n + edits; ++length) {
      // Longer lengths would run past the chapter's end as well, so the loop ends here instead of
      // trying them.
      if (start + length > chapter.size()) break;
      if (is_unicode_whitespace(chapter[start]) ||
          is_unicode_whitespace(chapter[start + length - 1]))
        continue;
      const std::u32string_view place = chapter.substr(start, length);
      if (edits == 0) {
        if (length != n || place != anchor.text) continue;
      } else {
        const auto distance = bounded_edit_distance(anchor.text, place, edits);
        // Identical text is left to the exact search.
        if (!distance || *distance == 0) continue;
        if (digit_negation_signature(place) != signature) continue;
      }
      const size_t before = before_agreement(chapter, start, anchor.before);
      const size_t after = after_agreement(chapter, start + length, anchor.after);
      // Both sides must agree, not just their sum. A place that cuts one character off an
      // identical passage is also one edit away, but its cut side agrees on nothing, so it is
      // refused here.
      if (edits > 0 && (before < kApproximateContext || after < kApproximateContext)) continue;
      if (!seen.emplace(section, start, start + length).second) continue;
      candidates.push_back({section, start, start + length, edits > 0, before + after});
    }
  }
  return candidates;
}

ChosenCandidate choose_candidate(std::vector<MatchCandidate> candidates, size_t length,
                                 bool approximate) {
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const MatchCandidate& a, const MatchCandidate& b) { return a.score > b.score; });
  if (candidates.empty()) return {CandidateChoice::kNotFound, {}};
  const MatchCandidate& first = candidates.front();
  if (candidates.size() == 1) {
    // A sole place still needs evidence: 16 code points of text suffice without context, while a
    // 10-character passage needs a score of 16 or more.
    if (length > kSingleChoiceScore || first.score > kSingleChoiceScore)
      return {CandidateChoice::kChosen, first};
    return {CandidateChoice::kAmbiguous, {}};
  }
  // Scores 40 and 20 pick the first, 30 and 20 do not because the lead is only 10. A second
  // approximate place always makes the result ambiguous.
  if (!approximate && first.score >= kLeadScore && first.score >= candidates[1].score + kLeadMargin)
    return {CandidateChoice::kChosen, first};
  return {CandidateChoice::kAmbiguous, {}};
}

std::string digit_negation_signature(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    const auto type = u_charType(static_cast<UChar32>(c));
    // The character types also take in numerals such as Ⅳ and ½, which the ASCII range misses.
    // Characters are kept as written, so 3 and Ⅲ give different signatures.
    const bool numeric = (c >= U'0' && c <= U'9') || type == U_DECIMAL_DIGIT_NUMBER ||
                         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    const bool negation = c == 0x4E0D || c == 0x65E0 || c == 0x672A || c == 0x6CA1 || c == 0x975E;
    if (numeric || negation) append_utf8(out, c);
  }
  return out;
}

}  // namespace bq::note_migration
