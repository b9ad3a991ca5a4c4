/*
 * Runs the index, the search and the choice together on small made-up chapters, and checks the
 * scoring rule and the probe layout by themselves. The search helper flattens the outcome into one
 * string, so a table row can state a place, a refusal or the search's own reason in the same way.
 * Expected positions count code points, not bytes.
 */
#include "core/services/note_migration/candidate_search.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utils/text.h"

namespace bq::note_migration {
namespace {

// Decodes the bytes without joining white space, so test texts must already use single spaces, as
// anchors do.
std::u32string u32(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    i += unit.length;
    out.push_back(unit.code_point);
  }
  return out;
}

std::vector<MigrationSection> sections_of(const std::vector<std::string>& texts) {
  std::vector<MigrationSection> sections;
  for (const auto& text : texts) {
    MigrationSection section;
    // Sections without a chapter are skipped by the search, so the optional has to be filled
    // before its text is set.
    section.chapter = ChapterText{};
    section.chapter->text = u32(text);
    sections.push_back(std::move(section));
  }
  return sections;
}

MigrationAnchor anchor(std::string_view text, std::string_view before = "",
                       std::string_view after = "") {
  return {u32(text), u32(before), u32(after), std::nullopt, std::nullopt};
}

// "chosen at <section>:<start>-<end>", "not found", "ambiguous", or the
// search's reason.
std::string search(const std::vector<std::string>& texts, const MigrationAnchor& a, size_t edits) {
  // The index is built for this one anchor over the same sections that are then searched, as the
  // search requires. `sections` must stay alive until the search is done.
  const auto sections = sections_of(texts);
  const auto index = build_gram_index(sections, {&a});
  auto found = find_anchor_candidates(index, sections, a, edits);
  if (auto* reason = std::get_if<std::string>(&found)) return *reason;
  const auto chosen =
      choose_candidate(std::get<std::vector<MatchCandidate>>(found), a.text.size(), edits > 0);
  switch (chosen.choice) {
    case CandidateChoice::kNotFound:
      return "not found";
    case CandidateChoice::kAmbiguous:
      return "ambiguous";
    case CandidateChoice::kChosen:
      break;
  }
  return "chosen at " + std::to_string(chosen.candidate.section) + ":" +
         std::to_string(chosen.candidate.start) + "-" + std::to_string(chosen.candidate.end) +
         (chosen.candidate.approximate ? " approximately" : "");
}

TEST(CandidateChoice, OnePlaceMustClearlyWin) {
  // Gives the i-th score the start i, so the start of the chosen candidate shows which score won
  // even after sorting.
  const auto with_scores = [](std::vector<size_t> scores) {
    std::vector<MatchCandidate> out;
    for (size_t i = 0; i < scores.size(); ++i) out.push_back({0, i, i + 1, false, scores[i]});
    return out;
  };
  // The rows sit on both sides of the limits. A lone score of 15 with 10 characters fails and 16
  // passes; 16 characters pass with no score at all. With two places, 23 against 0 fails although
  // the lead is large, because the leader itself must reach 24. The start is compared only when a
  // place is chosen.
  const struct {
    std::vector<size_t> scores;
    size_t length;
    bool approximate;
    CandidateChoice choice;
    size_t start;
  } cases[] = {
      {{}, 20, false, CandidateChoice::kNotFound, 0},
      {{20, 40}, 20, false, CandidateChoice::kChosen, 1},
      {{30, 20}, 20, false, CandidateChoice::kAmbiguous, 0},
      {{23, 0}, 20, false, CandidateChoice::kAmbiguous, 0},
      {{40, 20}, 60, true, CandidateChoice::kAmbiguous, 0},
      {{15}, 10, false, CandidateChoice::kAmbiguous, 0},
      {{16}, 10, false, CandidateChoice::kChosen, 0},
      {{0}, 16, false, CandidateChoice::kChosen, 0},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_candidate(with_scores(c.scores), c.length, c.approximate);
    EXPECT_EQ(chosen.choice, c.choice) << c.scores.size() << " " << c.length;
    if (chosen.choice == CandidateChoice::kChosen) EXPECT_EQ(chosen.candidate.start, c.start);
  }
}

TEST(CandidateSearch, ExactAndApproximatePlaces) {
  const std::string before = "The night was long and cold. ";  // 29 code points
  const std::string after = " Then the dawn came over the hill.";
  // 60 code points, so after the 29 of `before` an exact copy spans 29-89, and the copy with one
  // letter dropped spans 29-88.
  const std::string retired = "In 1999 the old keeper retired after forty years of service.";
  // In the first row "Preface. " adds 9 to the 29 code points before the passage, which gives
  // 38-45. In "two places" the context grams occur only in the second text, so the first "He ran."
  // never becomes a candidate. The changed year is a single edit but alters the signature. In
  // "context too short" only the space before the passage agrees, below the 12 needed on that
  // side. In the "everywhere" rows the repeated gram exceeds 96 hits and is saturated.
  const struct {
    std::string name;
    std::vector<std::string> texts;
    MigrationAnchor anchor;
    size_t edits;
    std::string result;
  } cases[] = {
      // Seven code points are found through the context probes alone.
      {"short",
       {"Preface. " + before + "He ran." + after},
       anchor("He ran.", before, after),
       0,
       "chosen at 0:38-45"},
      {"short without context", {before + "He ran." + after}, anchor("He ran."), 0, "not found"},
      {"two places, one in context",
       {"He ran. Elsewhere entirely.", before + "He ran." + after},
       anchor("He ran.", before, after),
       0,
       "chosen at 1:29-36"},
      {"one edit",
       {before + "In 1999 the old keeper retird after forty years of service." + after},
       anchor(retired, before, after),
       1,
       "chosen at 0:29-88 approximately"},
      {"a changed number",
       {before + "In 1998 the old keeper retired after forty years of service." + after},
       anchor(retired, before, after),
       1,
       "not found"},
      // The identical place has no edit: only the exact search finds it.
      {"no edit", {before + retired + after}, anchor(retired, before, after), 1, "not found"},
      {"no edit exactly",
       {before + retired + after},
       anchor(retired, before, after),
       0,
       "chosen at 0:29-89"},
      {"context too short",
       {"x " + retired.substr(0, 20) + "Z" + retired.substr(21) + after},
       anchor(retired, before, after),
       1,
       "not found"},
      {"everywhere", {std::string(2000, 'a')}, anchor(std::string(40, 'a')), 0, "ambiguous"},
      {"everywhere, approximately",
       {std::string(2000, 'a')},
       anchor(std::string(40, 'a')),
       1,
       "ambiguous"},
      {"empty", {"text"}, anchor(""), 0, "unsupported_anchor"},
  };
  // The row's name is printed on failure, as the results alone do not tell the rows apart.
  for (const auto& c : cases) EXPECT_EQ(search(c.texts, c.anchor, c.edits), c.result) << c.name;
}

TEST(CandidateSearch, ProbesAndSignature) {
  // 13 code points leave 5 spare positions, so the six interior probes fall on 0 to 5. The context
  // probes come last: the end of `before` at -8 and the start of `after` at 13.
  const auto probes = anchor_probes(anchor("abcdefghijklm", "0123456789", "ZYXWVUTSRQ"));
  std::vector<int64_t> offsets;
  for (const auto& probe : probes) offsets.push_back(probe.offset);
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, -8, 13}));
  EXPECT_EQ(probes[6].gram, U"23456789");
  EXPECT_EQ(probes[7].gram, U"ZYXWVUTS");
  // Keeps numerals and negations in reading order and drops everything else, punctuation included.
  EXPECT_EQ(digit_negation_signature(u32("第3章，不是Ⅳ，非½")), "3不Ⅳ非½");
}

}  // namespace
}  // namespace bq::note_migration
