/*
 * Checks the weighing against results worked out by hand. The tests insert evidence at times
 * relative to kNow, run the real weighing on the in-memory database and read the stored snapshots
 * back by key. The last test needs no database and covers the factor lookup, rounding and hashing.
 */
#include "core/library/profile/profile_weighing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/db/rows/devices/account_rows.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_test_support.h"

namespace bq::library::profile {
namespace {

using test_support::kDay;
using test_support::kNow;

// Adds two shortcuts to the fixture: one runs the weighing and returns its snapshots, the other
// inserts a batch of similar note rows.
class ProfileWeighingTest : public test_support::ProfileTest {
 public:
  // Always weighs as of kNow, so the age of a row depends only on the time the test gave it.
  std::map<std::string, db::UserProfileSnapshot> weigh() {
    auto st = weigh_profile_evidence(conn_, kNow);
    EXPECT_TRUE(st) << st.error().chain();
    std::map<std::string, db::UserProfileSnapshot> out;
    auto rows = db::list_user_profile_snapshots(conn_);
    EXPECT_TRUE(rows);
    for (auto& s : *rows) out[s.profile_key] = s;
    return out;
  }
  // The ids are the prefix and a counter, such as n0 to n19. They also become the row uuids, so
  // two calls in one test need different prefixes.
  void rows(std::string_view prefix, int count, std::optional<std::string> book, int64_t at = kNow,
            double weight = 1.0) {
    for (int i = 0; i < count; ++i) {
      add_evidence(kNoteUserText, std::string(prefix) + std::to_string(i), book, at, weight);
    }
  }
};

TEST_F(ProfileWeighingTest, NoEvidenceGivesSevenColdRows) {
  const auto snapshots = weigh();
  ASSERT_EQ(snapshots.size(), 7u);
  for (const auto& [key, s] : snapshots) {
    EXPECT_EQ(s.index_score, 0);
    EXPECT_EQ(s.status, "cold");
    EXPECT_EQ(s.effective_weight, 0);
    EXPECT_EQ(s.updated_at, kNow);
    EXPECT_EQ(s.model, "coverage_decay_v1");
  }
  // Compares the exact text, which fixes the order of the fields and the weight being written as
  // 0.0, not 0.
  EXPECT_EQ(snapshots.at("question_style_profile").summary_json,
            R"({"book_count":0,"day_count":0,"effective_weight":0.0,"evidence_count":0,)"
            R"("index":0,"profile_key":"question_style_profile","source_type_count":0,)"
            R"("status":"cold","version":1})");
}

TEST_F(ProfileWeighingTest, HandComputedIndexes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the setup lambdas capture nothing; they receive
    // the fixture as an argument.
    void (*setup)(ProfileWeighingTest&);
    const char* key;
    double weight;
    int32_t index;
    int64_t evidence_count;
    int64_t book_count;
  };
  const Case cases[] = {
      // 0.65 × (1 − e^(−4/18)) × 100 = 12.95
      {"one fresh note", [](ProfileWeighingTest& t) { t.rows("n", 1, "b1", kNow, 4.0); },
       "writing_style_profile", 4.0, 13, 1, 1},
      // The same row counts 0.2 for the question style: 0.65 × (1 − e^(−0.8/12)) × 100 = 4.19
      {"a smaller share", [](ProfileWeighingTest& t) { t.rows("n", 1, "b1", kNow, 4.0); },
       "question_style_profile", 0.8, 4, 1, 1},
      // Twenty rows of one book and day: the book's cap of 8.
      {"book cap", [](ProfileWeighingTest& t) { t.rows("n", 20, "b1"); }, "writing_style_profile",
       8.0, 23, 20, 1},
      // A second book on the same day fills the day to 10.
      {"day cap",
       [](ProfileWeighingTest& t) {
         // All times are equal, so the uuid decides and the b rows are weighed first: they take 5
         // of the day's 10, and the a rows can add only 5 more although their book would allow 8.
         // Index: 0.72 × (1 − e^(−10/18)) × 100 = 30.7.
         t.rows("a", 10, "b1");
         t.rows("b", 5, "b2");
       },
       "writing_style_profile", 10.0, 31, 15, 2},
      // Rows without a book share one cap and count no book.
      {"no book", [](ProfileWeighingTest& t) { t.rows("n", 10, std::nullopt); },
       "writing_style_profile", 8.0, 23, 10, 0},
      // Dated in the future: no growth above the base weight.
      {"future", [](ProfileWeighingTest& t) { t.rows("n", 1, "b1", kNow + 10 * kDay, 2.0); },
       "writing_style_profile", 2.0, 7, 1, 1},
      // Three books, three days, two source types: coverage 0.92 and
      // W = 4 + 4 × 2^(−1/180) + 4 × 2^(−2/180) + 0.55 × 3 = 13.604, index 48.79.
      {"variety",
       [](ProfileWeighingTest& t) {
         t.add_evidence(kNoteUserText, "e1", "b1", kNow, 4.0);
         t.add_evidence(kNoteUserText, "e2", "b2", kNow - kDay, 4.0);
         t.add_evidence(kNoteUserText, "e3", "b3", kNow - 2 * kDay, 4.0);
         // The review is of age zero, so its long half-life has no effect and it adds 0.55 × 3 =
         // 1.65. Book b1 and the day of kNow both reach 5.65, which keeps this case clear of the
         // caps.
         t.add_evidence(kBookReview, "e4", "b1", kNow, 3.0, 540);
       },
       "writing_style_profile", 13.603938133934076, 49, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse ids such as n0 and expect their own rows alone, so the evidence is emptied
    // before each setup.
    exec("DELETE FROM user_profile_evidence");
    c.setup(*this);
    const auto s = weigh().at(c.key);
    // The weight is a sum of powers of two with fractional exponents, so it gets a tolerance; the
    // rounded index must match exactly.
    EXPECT_NEAR(s.effective_weight, c.weight, 1e-9);
    EXPECT_EQ(s.index_score, c.index);
    EXPECT_EQ(s.status, profile_index_status(c.index));
    EXPECT_EQ(s.evidence_count, c.evidence_count);
    EXPECT_EQ(s.book_count, c.book_count);
  }
}

// The highlight must show up nowhere: four rows are counted and two source types. The weight of
// 13.6039 appears as 13.6 in the summary.
TEST_F(ProfileWeighingTest, SummaryCountsDaysAndSourceTypes) {
  add_evidence(kNoteUserText, "e1", "b1", kNow, 4.0);
  add_evidence(kNoteUserText, "e2", "b2", kNow - kDay, 4.0);
  add_evidence(kNoteUserText, "e3", "b3", kNow - 2 * kDay, 4.0);
  add_evidence(kBookReview, "e4", "b1", kNow, 3.0, 540);
  add_evidence(kHighlight, "ignored", "b1", kNow, 3.0);  // no share in the writing style
  EXPECT_EQ(weigh().at("writing_style_profile").summary_json,
            R"({"book_count":3,"day_count":3,"effective_weight":13.6,"evidence_count":4,)"
            R"("index":49,"profile_key":"writing_style_profile","source_type_count":2,)"
            R"("status":"warming","version":1})");
}

// With the half-life raised from 0.5 to one day, the day-old row gives 2 × 2^(−1) = 1. Without
// that floor it would give 0.5, and with the retired row counted the sum would be 5.
TEST_F(ProfileWeighingTest, ShortHalfLivesDecayAsOneDayAndRetiredRowsDoNotCount) {
  add_evidence(kNoteUserText, "short", "b1", kNow - kDay, 2.0, 0.5);
  add_evidence(kNoteUserText, "retired", "b1", kNow, 4.0);
  exec("UPDATE user_profile_evidence SET active = 0 WHERE source_id = 'retired'");
  EXPECT_DOUBLE_EQ(weigh().at("writing_style_profile").effective_weight, 1.0);
}

TEST_F(ProfileWeighingTest, StatusThresholds) {
  // Each threshold is tested on both sides, together with the two ends of the range.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "cold"},    {24, "cold"},   {25, "warming"}, {59, "warming"},
      {60, "usable"}, {79, "usable"}, {80, "strong"},  {100, "strong"},
  };
  for (const auto& [index, status] : cases) EXPECT_EQ(profile_index_status(index), status) << index;
}

TEST(ProfileKeys, SourceFactorsAndRounding) {
  EXPECT_EQ(profile_key_source_factor("reading_behavior_profile", "bookmark"), 0.2);
  EXPECT_EQ(profile_key_source_factor("curiosity_profile", kReaderConceptLookup), 0.85);
  // An unknown source type or key has no share, while an unknown key still gets the default
  // saturation.
  EXPECT_EQ(profile_key_source_factor("curiosity_profile", "unknown_type"), 0);
  EXPECT_EQ(profile_key_source_factor("other_profile", kNoteUserText), 0);
  EXPECT_EQ(profile_key_saturation("other_profile"), 16);
  // 1.005 × 100 is 100.49999999999999 in binary floating point.
  EXPECT_EQ(round_to_cents(1.005), 1.0);
  // Here the multiplication lands exactly on 267.5, so the half is rounded up, unlike the case
  // above.
  EXPECT_EQ(round_to_cents(2.675), 2.68);
  EXPECT_EQ(round_to_cents(0.125), 0.13);
  // Without input the loop never runs and the starting value comes out unchanged.
  EXPECT_EQ(fnv1a_64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_64_hex("a"), "af63dc4c8601ec8c");
}

}  // namespace
}  // namespace bq::library::profile
