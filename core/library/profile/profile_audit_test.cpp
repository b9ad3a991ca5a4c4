/*
 * Checks the audit overview against small sets of evidence whose scores can be worked out by hand.
 * Each fixture test fills the database through the helpers of the base fixture, then has audit()
 * build the overview at the fixed time kNow, so decay and day counts do not depend on the clock.
 * The last test needs no database and pins the level cuts and key weights as plain functions.
 */
#include "core/library/profile/profile_audit.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/record.h"
#include "core/library/profile/profile_input.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_test_support.h"

namespace bq::library::profile {
namespace {

using test_support::kDay;
using test_support::kNow;

class ProfileAuditTest : public test_support::ProfileTest {
 protected:
  // A failed build is reported with its error chain and then replaced by an empty overview, so the
  // failing Result is not dereferenced.
  ProfileAuditOverview audit() {
    auto overview = build_profile_audit_overview(conn_, kNow);
    EXPECT_TRUE(overview) << overview.error().chain();
    return overview ? *overview : ProfileAuditOverview{};
  }
};

TEST_F(ProfileAuditTest, EmptyLibraryIsInsufficientEverywhere) {
  const auto overview = audit();
  EXPECT_EQ(overview.overall_index, 0);
  EXPECT_EQ(overview.level, "insufficient");
  // These two are ASSERTs because the lines below index into the lists.
  ASSERT_EQ(overview.sources.size(), 4u);
  ASSERT_EQ(overview.dimensions.size(), 7u);
  // Pins the position as well as the key: the dimensions are a list in fixed order, not sorted by
  // name or score.
  EXPECT_EQ(overview.dimensions[3].profile_key, "curiosity_profile");
  EXPECT_EQ(overview.dimensions[3].label, "好奇心方向");
  EXPECT_EQ(overview.updated_at, kNow);
  // The exact text fixes field order too, and shows that an absent time is written as null rather
  // than left out.
  EXPECT_EQ(json::write(overview.activity),
            R"({"active_days":0,"note_count":0,"note_excerpt_count":0,"highlight_count":0,)"
            R"("reviewed_book_count":0,"finished_book_count":0,"last_evidence_at":null})");
  EXPECT_EQ(json::write(overview.ai_state),
            R"({"last_success_at":null,"last_attempt_at":null,"failure_count":0,)"
            R"("next_retry_at":null,"last_error":null,"has_current_ai_profile":false})");
  EXPECT_EQ(json::write(overview.sources[0]),
            R"({"key":"questions","label":"提问","index_score":0,"effective_weight":0.0,)"
            R"("evidence_count":0,"book_count":0})");
}

// The overall index, traced: the seven weighted dimension indexes sum to 207.06 and the weights to
// 8.68, giving 23.85; times 0.72 that is 17.18. The two sources at 63 add 0.07 × 126 = 8.82, which
// makes 25.995, rounded to 26. The sources left at 0 add nothing.
TEST_F(ProfileAuditTest, HandComputedSourcesDimensionsAndOverall) {
  // Questions W = 12 and notes W = 18 both give 100 × (1 − e^−1) = 63.
  add_evidence(kManualPrompt, "p1", "b1", kNow, 12);
  add_evidence(kNoteUserText, "n1", "b1", kNow, 18);
  add_evidence(kNoteExcerpt, "x1", "b1", kNow - 100 * kDay, 0.01);  // decayed to nothing
  const auto overview = audit();
  EXPECT_EQ(overview.sources[0].index_score, 63);
  // Evidence dated kNow has age zero, so its weight arrives undecayed.
  EXPECT_EQ(overview.sources[0].effective_weight, 12);
  EXPECT_EQ(overview.sources[1].index_score, 63);
  // The excerpt shares this source with the note text. Its weight has faded, but the row still
  // counts as evidence, and its book is b1 again, so the book count stays at 1.
  EXPECT_EQ(overview.sources[1].evidence_count, 2u);
  EXPECT_EQ(overview.sources[1].book_count, 1u);
  EXPECT_EQ(overview.sources[2].index_score, 0);
  // The weighing: the book's cap of 8 binds every key that both rows feed.
  const std::pair<const char*, int32_t> dimensions[] = {
      {"question_style_profile", 35},         {"writing_style_profile", 25},
      {"interpretive_attention_profile", 18}, {"curiosity_profile", 27},
      {"book_preference_profile", 25},        {"reading_behavior_profile", 0},
      {"negative_preference_profile", 35},
  };
  for (size_t i = 0; i < std::size(dimensions); ++i) {
    EXPECT_EQ(overview.dimensions[i].profile_key, dimensions[i].first);
    EXPECT_EQ(overview.dimensions[i].index_score, dimensions[i].second) << dimensions[i].first;
    // The highest index here is 35, below the 40 at which "analyzable" begins.
    EXPECT_EQ(overview.dimensions[i].level, "insufficient");
  }
  // 0.72 × Σ m·index / Σ m + 0.07 × (63 + 63) = 25.995
  EXPECT_EQ(overview.overall_index, 26);
  EXPECT_EQ(overview.activity.note_count, 1u);
  EXPECT_EQ(overview.activity.note_excerpt_count, 1u);
  // Today and the day 100 days earlier: activity counts days with evidence whatever weight is
  // left.
  EXPECT_EQ(overview.activity.active_days, 2u);
  EXPECT_EQ(overview.activity.last_evidence_at, kNow);
}

TEST_F(ProfileAuditTest, ActivityCountsUnixDaysRowsAndFinishedBooks) {
  // 3 and 4 January 2026, one minute either side of midnight UTC.
  const int64_t midnight = 1'767'484'800;
  // This row falls on the day before the other three, so four rows make two active days.
  add_evidence(kHighlight, "h1", "b1", midnight - 60, 1);
  add_evidence(kHighlight, "h2", std::nullopt, midnight + 60, 1);
  add_evidence(kBookReview, "r1", "b1", midnight + 120, 3);
  add_evidence(kBookReview, "r2", "b2", midnight + 180, 3);
  // Only a non-null finished_at counts, so b1 and b3 are finished and b2 is not. b3 counts
  // although it has no evidence.
  exec(
      "INSERT INTO book_stats(book_uuid, finished_at, updated_at) VALUES('b1', 5, 5), "
      "('b2', NULL, 5), ('b3', 7, 7)");
  const auto overview = audit();
  EXPECT_EQ(overview.activity.active_days, 2u);
  EXPECT_EQ(overview.activity.highlight_count, 2u);
  EXPECT_EQ(overview.activity.reviewed_book_count, 2u);
  EXPECT_EQ(overview.activity.finished_book_count, 2u);
  EXPECT_EQ(overview.activity.last_evidence_at, midnight + 180);
  EXPECT_EQ(overview.sources[2].book_count, 1u);  // the bookless highlight adds none
}

TEST_F(ProfileAuditTest, AiStateFollowsTheInputHashAndTheStateRow) {
  add_evidence(kNoteUserText, "n1", "b1", kNow, 2);
  exec(
      "INSERT INTO user_profile_analysis_state(analysis_key, last_success_at, last_attempt_at, "
      "failure_count, next_retry_at, last_error) VALUES('global', 100, 200, 2, 300, 'down')");
  auto overview = audit();
  // The state row alone, even with a success time, does not make a profile current; that takes an
  // AI snapshot with the matching hash.
  EXPECT_FALSE(overview.ai_state.has_current_ai_profile);
  EXPECT_EQ(overview.ai_state.last_success_at, 100);
  EXPECT_EQ(overview.ai_state.last_attempt_at, 200);
  EXPECT_EQ(overview.ai_state.failure_count, 2);
  EXPECT_EQ(overview.ai_state.next_retry_at, 300);
  EXPECT_EQ(overview.ai_state.last_error, "down");

  // The hash is taken after n1 was added, so this snapshot matches the evidence as it stands.
  add_ai_snapshot("curiosity_profile", "{}", *current_profile_input_hash(conn_), 150);
  add_ai_snapshot("writing_style_profile", "{}", "old", 170);
  overview = audit();
  EXPECT_TRUE(overview.ai_state.has_current_ai_profile);
  // The newest of 100, 150 and 170 wins, even though the snapshot from 170 carries an outdated
  // hash.
  EXPECT_EQ(overview.ai_state.last_success_at, 170);

  // One more row changes the input hash, so the snapshot that matched a moment ago no longer does.
  add_evidence(kNoteUserText, "n2", "b1", kNow, 2);
  EXPECT_FALSE(audit().ai_state.has_current_ai_profile);
}

TEST(ProfileAuditLevels, ThresholdsAndKeyWeights) {
  // The pairs sit on both sides of each cut: 39 and 40, 69 and 70.
  const std::pair<int32_t, const char*> levels[] = {
      {0, "insufficient"}, {39, "insufficient"}, {40, "analyzable"},
      {69, "analyzable"},  {70, "stable"},       {100, "stable"},
  };
  for (const auto& [index, level] : levels) EXPECT_EQ(profile_readiness_level(index), level);
  // The last entry is a key outside the seven, which gets the neutral weight 1.0.
  const std::pair<const char*, double> weights[] = {
      {"question_style_profile", 1.18},         {"writing_style_profile", 1.30},
      {"interpretive_attention_profile", 1.30}, {"curiosity_profile", 1.18},
      {"book_preference_profile", 1.30},        {"reading_behavior_profile", 1.12},
      {"negative_preference_profile", 1.30},    {"other_profile", 1.0},
  };
  for (const auto& [key, weight] : weights) {
    EXPECT_DOUBLE_EQ(profile_key_audit_weight(key), weight) << key;
  }
}

}  // namespace
}  // namespace bq::library::profile
