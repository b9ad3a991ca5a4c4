// The reply parser on the shapes models really send, and the bounds of the
// payload's representative evidence.
#include "core/services/profile_analysis/profile_analysis_payload.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "testing/settings/settings_test_support.h"

namespace bq::profile_analysis {
namespace {

using Json = nlohmann::json;

// One reply and the exact error it must draw; `name` is printed on a mismatch to tell the cases
// apart.
struct ParseCase {
  const char* name;
  const char* reply;
  // The error text, or empty when the reply parses.
  const char* error;
};

// The cases cover the parser's three shape checks: known keys, the `profiles` object and the outer
// object. Messages are compared in full, so rewording one in the parser means changing it here.
TEST(ParseProfileAnalysisReply, RefusesRepliesWithoutUsableProfiles) {
  const ParseCase cases[] = {
      {"fenced empty profiles", "```json\n{\"version\":1,\"profiles\":{}}\n```",
       "professional profile response did not include any known profile keys"},
      {"unknown keys only", R"({"profiles":{"mood_profile":{}}})",
       "professional profile response did not include any known profile keys"},
      {"no profiles member", R"({"version":1})",
       "professional profile response missing profiles object"},
      {"profiles not an object", R"({"profiles":[1]})",
       "professional profile response missing profiles object"},
      {"array reply", "```\n[1,2]\n```", "professional profile response must be a json object"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_profile_analysis_reply(c.reply);
    // Has to be an ASSERT, since the next line reads the error, which exists only when parsing
    // failed.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().display(), c.error) << c.name;
  }
}

// The last `}` is at position 4 and the first `{` at 15, so there is no span to cut out and the
// whole sentence goes to the JSON parser.
TEST(ParseProfileAnalysisReply, ClosingBraceBeforeOpeningOneIsParsedWholeAndFails) {
  auto parsed = parse_profile_analysis_reply("see } and then { here");
  ASSERT_FALSE(parsed);
  // The message is the JSON parser's own, so only the word "line" from its position report is
  // looked for.
  EXPECT_NE(parsed.error().display().find("line"), std::string::npos) << parsed.error().display();
}

// The cut runs from the first brace after "Here it is: " to the last one before " Hope". "mood" is
// not a profile key and is dropped, which leaves one summary.
TEST(ParseProfileAnalysisReply, TakesTheObjectOutOfProseAndFillsDefaults) {
  auto parsed = parse_profile_analysis_reply(
      "Here it is: {\"profiles\":{\"curiosity_profile\":{\"confidence\":0.8},"
      "\"mood\":{}}} Hope this helps.");
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)[0].first, "curiosity_profile");
  // Only `confidence` came from the reply. With neither guidance member present, `view_guidance`
  // ends up as an empty object, not null.
  EXPECT_EQ((*parsed)[0].second,
            Json::parse(R"({"anti_traits":[],"confidence":0.8,"evidence_source_types":[],
              "model":"professional_profile_v1","profile_key":"curiosity_profile",
              "representative_evidence_refs":[],"traits":[],"version":1,"view_guidance":{}})"));
}

// The reply names the negative preference profile first, yet it comes out last, because the order
// follows kProfileKeys.
TEST(ParseProfileAnalysisReply, CopiesValuesUncheckedInKeyOrder) {
  auto parsed = parse_profile_analysis_reply(R"(```json
{"profiles":{
  "negative_preference_profile":"not an object",
  "question_style_profile":{"confidence":"high","traits":[{"label":"why"}],
    "generation_guidance":{"interview":"ask"}},
  "writing_style_profile":{"view_guidance":{"a":1},"generation_guidance":{"b":2}}}}
```)");
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].first, "question_style_profile");
  // A word where the contract asks for a number is kept as it is.
  EXPECT_EQ((*parsed)[0].second["confidence"], "high");
  EXPECT_EQ((*parsed)[0].second["traits"], Json::parse(R"([{"label":"why"}])"));
  // This profile has only `generation_guidance`, so that is what fills `view_guidance`.
  EXPECT_EQ((*parsed)[0].second["view_guidance"], Json::parse(R"({"interview":"ask"})"));
  EXPECT_EQ((*parsed)[1].first, "writing_style_profile");
  // With both members present, `view_guidance` wins and the other is ignored.
  EXPECT_EQ((*parsed)[1].second["view_guidance"], Json::parse(R"({"a":1})"));
  EXPECT_EQ((*parsed)[2].first, "negative_preference_profile");
  // A profile that is a plain string still gives a summary, made of defaults alone.
  EXPECT_EQ((*parsed)[2].second["confidence"], nullptr);
  EXPECT_EQ((*parsed)[2].second["traits"], Json::array());
}

TEST(ProfileAnalysisText, UnknownLocaleTakesEnglish) {
  // Index 5 is the "recommendation" guidance and index 6, used below, the "interview" one.
  EXPECT_EQ(profile_analysis_text("xx", 5),
            "Short target-language guidance for book recommendation.");
  EXPECT_EQ(profile_analysis_text("zh-Hans", 0),
            "只能使用提供的有效证据；已排除书架中的证据已被移除。");
  EXPECT_EQ(profile_analysis_text("ru", 6),
            "Краткая инструкция на целевом языке для будущего интервью по выбору книг.");
}

// The evidence lives in this vector and not in the database, since the payload builder takes it as
// an argument. Only the snapshot sections are read through `conn_`.
class PayloadTest : public settings::test_support::SettingsTest {
 protected:
  static constexpr int64_t kNow = 1'780'000'000;
  // The values fill the row by position, so a field added to the struct in between shifts them.
  // Number `i` sets the uuid ("highlight-02" for 2) and the age in seconds. The metadata is broken
  // on purpose, to show up as null.
  void add(std::string_view type, int i, double weight, std::string text = "text") {
    evidence_.push_back({fmt::format("{}-{:02}", type, i), std::string(type),
                         fmt::format("{}:{}", type, i), std::nullopt, kNow - i, kNow - i,
                         std::move(text), "{not json", weight, 180, true});
  }
  Json payload(std::optional<std::string_view> locale = std::nullopt) {
    auto built = build_profile_analysis_payload(conn_, evidence_, "00000000000000aa", kNow, locale);
    // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(built) << built.error().display();
    return built ? *built : Json();
  }
  std::vector<db::UserProfileEvidence> evidence_;
};

// One type gives 7 rows out of 50. Five types give 5 * 7 = 35, still under the total limit. Eight
// would give 56, so there the limit of 36 cuts in.
TEST_F(PayloadTest, RepresentativeEvidenceTakesSevenOfATypeAndAtMostThirtySix) {
  for (int i = 0; i < 50; ++i) add("note_user_text", i, 1.0);
  EXPECT_EQ(payload()["representative_evidence"].size(), 7u);
  evidence_.clear();
  for (std::string_view type :
       {"note_user_text", "note_excerpt", "highlight", "book_review", "ask_book_question"}) {
    for (int i = 0; i < 10; ++i) add(type, i, 1.0);
  }
  EXPECT_EQ(payload()["representative_evidence"].size(), 35u);
  for (std::string_view type : {"manual_prompt", "accepted_ai_prompt", "reader_concept_lookup"}) {
    for (int i = 0; i < 10; ++i) add(type, i, 1.0);
  }
  EXPECT_EQ(payload()["representative_evidence"].size(), 36u);
}

// The heavier row is added second and must still come out first.
TEST_F(PayloadTest, HeavierEvidenceComesFirstAndTextIsCut) {
  add("highlight", 1, 0.2);
  // The text is 501 characters but 502 bytes in UTF-8. The cut falls within the x run, so 420
  // characters are also 420 bytes.
  add("highlight", 2, 1.4, std::string(500, 'x') + "ü");
  const Json items = payload("de")["representative_evidence"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["uuid"], "highlight-02");
  EXPECT_EQ(items[0]["text"].get<std::string>().size(), 420u);
  EXPECT_EQ(items[0]["metadata"], nullptr);
  EXPECT_EQ(items[0]["book_uuid"], nullptr);
}

TEST_F(PayloadTest, NoLocaleSaysEnglish) {
  add("highlight", 1, 1.0);
  const Json value = payload();
  EXPECT_EQ(value["locale"], "en");
  EXPECT_EQ(value["task"], "update_reader_profile");
  EXPECT_EQ(value["input_hash"], "00000000000000aa");
  EXPECT_EQ(value["output_contract"]["profile_shape"]["view_guidance"]["interview"],
            "Short target-language guidance for future book-picking interviews.");
  EXPECT_EQ(value["profile_keys"].size(), 7u);
}

TEST_F(PayloadTest, SnapshotSectionsCarryEveryRowAndNullForBrokenJson) {
  // Inserted with the writing profile first but expected in key order, so the test also pins the
  // sorting of the section.
  exec(
      "INSERT INTO user_profile_snapshots(profile_key, summary_json, index_score, status, "
      "effective_weight, evidence_count, book_count, updated_at) VALUES "
      "('writing_style_profile', '{broken', 40, 'forming', 2.345, 3, 1, 5), "
      "('curiosity_profile', '{\"a\":1}', 10, 'thin', 0.5, 1, 0, 5)");
  // The first of these rows has `deleted_at` set and must appear in the payload all the same.
  exec(
      "INSERT INTO user_ai_profile_snapshots(profile_key, summary_json, updated_at, model, "
      "input_hash, deleted_at) VALUES ('reading_behavior_profile', 'nope', 7, 'm:x', 'h', 9), "
      "('book_preference_profile', '{}', 8, 'm:y', 'h', NULL)");
  add("highlight", 1, 1.0);
  const Json value = payload();
  const Json coverage = value["coverage_snapshots"];
  ASSERT_EQ(coverage.size(), 2u);
  EXPECT_EQ(coverage[0]["profile_key"], "curiosity_profile");
  EXPECT_EQ(coverage[0]["coverage"], Json::parse(R"({"a":1})"));
  // Broken summary JSON costs only this field; the row and its other values stay.
  EXPECT_EQ(coverage[1]["coverage"], nullptr);
  EXPECT_EQ(coverage[1]["effective_weight"], 2.35);
  const Json previous = value["previous_ai_snapshots"];
  ASSERT_EQ(previous.size(), 2u) << "deleted rows are sent too";
  EXPECT_EQ(previous[0]["profile_key"], "book_preference_profile");
  EXPECT_EQ(previous[1]["summary"], nullptr);
  EXPECT_EQ(previous[1]["model"], "m:x");
}

}  // namespace
}  // namespace bq::profile_analysis
