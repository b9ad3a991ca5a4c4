/*
 * Checks which profile lines reach a prompt and in which words. The fixture tests plant evidence
 * and AI snapshots, then build one context or the whole overview at kNow; a line appears only when
 * index, input hash and traits all fit, so most tests break one of these and expect none. The AI
 * snapshot has to be stamped after the evidence is in place, since its hash covers that evidence.
 * The remaining tests cover the text tables, the language setting and the input hash itself.
 */
#include "core/library/profile/profile_context.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/record.h"
#include "core/library/profile/profile_input.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_test_support.h"

namespace bq::library::profile {
namespace {

using test_support::kNow;

// The English usage sentence for prompt generation followed directly by the context sentence,
// whose leading space separates them.
constexpr std::string_view kEnglishHead =
    "For reader-question suggestions: prioritize how the user follows up, and use writing style "
    "sparingly. Current context always wins; the profile only tunes expression and never "
    "replaces textual evidence.";

class ProfileContextTest : public test_support::ProfileTest {
 protected:
  // A failed build is reported and then returned as none. A test that expects none still fails in
  // that case, through the EXPECT here.
  std::optional<std::string> context(ProfileUsage usage, std::optional<std::string> language) {
    auto text = build_profile_prompt_context(conn_, usage, kNow, language);
    EXPECT_TRUE(text) << text.error().chain();
    return text ? *text : std::nullopt;
  }
  // Describes the evidence at the moment of the call, so call it after the last add_evidence that
  // the snapshot should cover.
  std::string current_hash() { return *current_profile_input_hash(conn_); }
};

TEST_F(ProfileContextTest, WithoutEvidenceEveryViewIsNull) {
  auto overview = build_profile_overview(conn_, kNow);
  ASSERT_TRUE(overview) << overview.error().chain();
  // Weighing writes a row for each of the seven keys even when there is no evidence.
  EXPECT_EQ(overview->snapshots.size(), 7u);
  // The rows come sorted by key name, unlike kProfileKeys, which starts with the question style.
  EXPECT_EQ(overview->snapshots.front().profile_key, "book_preference_profile");
  const std::string json = json::write(*overview);
  // Absent views are written as null, so a reader of the JSON finds all five fields.
  EXPECT_NE(json.find(R"("prompt_generation_view":null,"note_answering_view":null,)"
                      R"("reader_lookup_view":null,"recommendation_view":null,)"
                      R"("interview_view":null})"),
            std::string::npos)
      << json;
  // The closing brace in the pattern also pins model as the last field of a snapshot.
  EXPECT_NE(json.find(R"("model":"coverage_decay_v1"})"), std::string::npos);
}

TEST_F(ProfileContextTest, LinesNeedIndex25ACurrentAiProfileAndTraits) {
  // Curiosity weighs 0.65 × (1 − e^(−7.3/15)) × 100 = 25.05; the question
  // style 29.6; the other keys of the use stay below 25.
  add_evidence(kAskBookQuestion, "q1", "b1", kNow, 7.3);
  const std::string hash = current_hash();
  // One plain string and one labelled object, the two accepted trait shapes.
  add_ai_snapshot("curiosity_profile", R"({"traits":["T1",{"label":"T2"}]})", hash);
  // This key scores above 25 and has a usable trait, so only the wrong hash can keep it out of the
  // expected text.
  add_ai_snapshot("question_style_profile", R"({"traits":["stale"]})", "0000000000000000");
  EXPECT_EQ(context(ProfileUsage::kPromptGeneration, "en"),
            std::string(kEnglishHead) + "\nCuriosity (score 25, warming): T1, T2");
  // No locale reads as English; Chinese comes only when asked for.
  EXPECT_EQ(context(ProfileUsage::kPromptGeneration, std::nullopt),
            std::string(kEnglishHead) + "\nCuriosity (score 25, warming): T1, T2");
  EXPECT_EQ(context(ProfileUsage::kPromptGeneration, "zh-Hans"),
            "用于生成读者问题建议：更多参考用户如何追问，少参考用户文风"
            "。当前上下文永远优先，以下用户画像只用于调音，不用于替代文本证据。\n"
            "好奇心方向（指数 25，warming）：T1；T2");
  // The same profile is no use for recommendations, which read other keys.
  EXPECT_EQ(context(ProfileUsage::kRecommendation, "en"), std::nullopt);

  // At 0.65 × (1 − e^(−7/15)) × 100 = 24.24 the key gives no line.
  exec("UPDATE user_profile_evidence SET base_weight = 7.0");
  // The edited weight belongs to the hashed input, so the snapshot is stamped again. Without this
  // the line could vanish for a stale hash, and the test would say nothing about the index.
  exec("UPDATE user_ai_profile_snapshots SET input_hash = '" + current_hash() +
       "' WHERE profile_key = 'curiosity_profile'");
  EXPECT_EQ(context(ProfileUsage::kPromptGeneration, "en"), std::nullopt);
}

TEST_F(ProfileContextTest, TraitsAreLabelsOrTextsUpToFour) {
  add_evidence(kAskBookQuestion, "q1", "b1", kNow, 7.3);
  // Six entries, of which two have no usable text: they are skipped without counting towards the
  // four, so "E" still gets in.
  add_ai_snapshot("curiosity_profile", R"({"traits":["A",{"label":"B"},{"name":"C"},5,"D","E"]})",
                  current_hash());
  EXPECT_EQ(context(ProfileUsage::kReaderLookup, "en-GB"),
            "For reader concept lookup: selected text wins; the profile only tunes explanation "
            "depth. Current context always wins; the profile only tunes expression and never "
            "replaces textual evidence.\nCuriosity (score 25, warming): A, B, D, E");
  // In turn: not JSON, traits that are not a list, a list without a usable entry, and no traits at
  // all.
  const struct {
    const char* summary;
  } unusable[] = {
      {"not json"}, {R"({"traits":"A"})"}, {R"({"traits":[{"name":"x"}, 3]})"}, {R"({})"}};
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.summary);
    // Changes only the summary, so index and hash stay good and the traits alone decide. The texts
    // go into a quoted SQL literal and must not contain a single quote.
    exec("UPDATE user_ai_profile_snapshots SET summary_json = '" + std::string(c.summary) + "'");
    EXPECT_EQ(context(ProfileUsage::kReaderLookup, "en"), std::nullopt);
  }
}

TEST_F(ProfileContextTest, NewEvidenceMakesTheAiProfileStale) {
  add_evidence(kAskBookQuestion, "q1", "b1", kNow, 7.3);
  add_ai_snapshot("curiosity_profile", R"({"traits":["T"]})", current_hash());
  // Shows that the line was there first; otherwise the none expected below would prove nothing.
  ASSERT_TRUE(context(ProfileUsage::kReaderLookup, "en"));
  // Even a light highlight counts: the hash covers the whole evidence, not just the rows that feed
  // curiosity.
  add_evidence(kHighlight, "h1", "b1", kNow, 0.5);
  EXPECT_EQ(context(ProfileUsage::kReaderLookup, "en"), std::nullopt);
}

TEST_F(ProfileContextTest, OverviewReadsTheLanguageSetting) {
  add_evidence(kAskBookQuestion, "q1", "b1", kNow, 7.3);
  add_ai_snapshot("curiosity_profile", R"({"traits":["T"]})", current_hash());
  // Set before the build, which reads the language from the database rather than taking it as an
  // argument.
  set_setting("app.language", "de");
  auto overview = build_profile_overview(conn_, kNow);
  ASSERT_TRUE(overview);
  // The interview reads four keys, but only curiosity has an AI snapshot, so one line follows the
  // heading. "warming" stays untranslated in the German text.
  EXPECT_EQ(overview->interview_view,
            "Für die Buchauswahl: Aus Vorlieben, Neugier und Abneigungen unterscheidende Fragen "
            "bilden. Der aktuelle Kontext hat immer Vorrang; das Profil stimmt nur den Ausdruck "
            "ab und ersetzt keine Textbelege.\nNeugier (score 25, warming): T");
  // Recommendations do not read curiosity, the one key with an AI profile here.
  EXPECT_FALSE(overview->recommendation_view);
}

TEST(ProfileTexts, LabelsStatusWordsAndSentences) {
  // Regional tags reduce to a table row, "fr-CA" to "fr" and "zh-Hant-TW" to "zh-TW", while the
  // unsupported "nl" ends in English. A key outside the seven has its own word in each locale.
  const struct {
    const char* key;
    std::optional<std::string_view> language;
    const char* label;
  } labels[] = {
      {"curiosity_profile", "en", "Curiosity"},
      {"curiosity_profile", std::nullopt, "Curiosity"},
      {"curiosity_profile", "nl", "Curiosity"},
      {"curiosity_profile", "zh-Hans", "好奇心方向"},
      {"writing_style_profile", "fr-CA", "Style d’écriture"},
      {"interpretive_attention_profile", "zh-Hant-TW", "解讀注意力"},
      {"negative_preference_profile", "ru", "Антипредпочтения"},
      {"other_profile", "en", "Profile"},
      {"other_profile", std::nullopt, "Profile"},
      {"other_profile", "zh-Hans", "画像"},
  };
  for (const auto& c : labels) EXPECT_EQ(profile_key_label(c.key, c.language), c.label) << c.key;

  // Covers the three ways a status stays as it is: it is not one of the two translated words, its
  // locale is English, or no locale is given.
  const struct {
    const char* status;
    std::optional<std::string_view> locale;
    const char* word;
  } words[] = {
      {"stable", "ko", "안정"},
      {"usable", "ko", "usable"},
      {"emerging", std::nullopt, "emerging"},
      {"emerging", "zh-Hans", "形成中"},
      {"stable", "en", "stable"},
      {"stable", "zh-HK", "穩定"},
      {"emerging", "pt-BR", "em formação"},
      {"warming", "de", "warming"},
  };
  for (const auto& c : words) {
    EXPECT_EQ(localize_trait_status(c.status, c.locale), c.word) << c.status;
  }
  EXPECT_EQ(profile_usage_sentence(ProfileUsage::kNoteAnswering, "en"),
            "For note continuation and answers: current context wins; writing style affects "
            "expression only.");
}

TEST_F(ProfileContextTest, LanguageSettingMapsToAPromptLocale) {
  // Checked before the first set_setting, while the row is still missing.
  EXPECT_EQ(read_profile_language(conn_), std::nullopt);
  // The quoted value shows that a setting stored as a JSON string is understood as well. An empty
  // value counts as unset, unlike the unknown "xx", which becomes English.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en-US", "en"}, {"\"zh-TW\"", "zh-TW"}, {"xx", "en"}, {"zh-CN", "zh-Hans"}, {"", std::nullopt}};
  for (const auto& [value, locale] : cases) {
    set_setting("app.language", value);
    EXPECT_EQ(read_profile_language(conn_), locale) << value;
  }
}

TEST_F(ProfileContextTest, InputHashIgnoresOrderAndLocalOnlyEvidence) {
  db::UserProfileEvidence a;
  a.uuid = "u1";
  a.source_type = "note_user_text";
  a.source_id = "note:n1:user_text";
  a.occurred_at = 10;
  a.captured_at = 11;
  a.base_weight = 1.005;
  a.text_snapshot = "text";
  // A copy with another uuid, source and book, so the two rows sort differently and a swap of the
  // inputs is a real test of order.
  db::UserProfileEvidence b = a;
  b.uuid = "u2";
  b.source_id = "note:n2:user_text";
  b.book_uuid = "b1";
  const std::string hash = compute_profile_input_hash({a, b});
  // 64 bits written as 16 hex digits.
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(compute_profile_input_hash({b, a}), hash);
  // No evidence hashes like the empty string, so an empty library has a well-defined hash too.
  EXPECT_EQ(compute_profile_input_hash({}), fnv1a_64_hex(""));
  // 1.005 rounds to 1 (its binary value is below the half), written "1".
  db::UserProfileEvidence one = a;
  one.base_weight = 1.0;
  EXPECT_EQ(compute_profile_input_hash({one, b}), hash);
  db::UserProfileEvidence edited = a;
  // A change of case in a single letter is enough to change the hash.
  edited.text_snapshot = "texT";
  EXPECT_NE(compute_profile_input_hash({edited, b}), hash);

  add_book("b1", "One");
  add_book("b2", "Two");
  add_note("n1", std::nullopt, "x", "b2");
  add_evidence(kNoteUserText, "on-b1", "b1", kNow, 1);
  // The row names no book itself; its source_id leads to note n1, which belongs to b2.
  add_evidence(kNoteUserText, "note:n1:user_text", std::nullopt, kNow, 1);
  add_evidence(kNoteUserText, "free", std::nullopt, kNow, 1);
  // Nothing is local-only yet, so all three rows are loaded; this is the baseline for the count
  // below.
  EXPECT_EQ(load_analysis_evidence(conn_)->size(), 3u);
  // Keeping b2 on this device hides its note's evidence too.
  exec("INSERT INTO local_only_books(book_uuid) VALUES('b2')");
  auto kept = load_analysis_evidence(conn_);
  ASSERT_TRUE(kept) << kept.error().chain();
  // An ASSERT, because the next two lines index both rows. The row without any book or known note
  // is kept.
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].source_id, "on-b1");
  EXPECT_EQ((*kept)[1].source_id, "free");
}

}  // namespace
}  // namespace bq::library::profile
