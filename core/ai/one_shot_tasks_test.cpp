/*
 * Tests the preparation of the one-shot tasks and the prompts built from them, without any model
 * call. The fixture supplies a settings store with a complete fast model configuration, and single
 * tests change settings or rows from there. Checks on evidence read the database directly, while
 * prompt checks mostly compare the exact text. Locale choice, context segments and prompt
 * overrides are covered too, since both tasks depend on them.
 */
#include "core/ai/one_shot_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ai/prompt_blocks.h"
#include "core/ai/task_utils.h"
#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::ai {
namespace {

// A fixed time keeps evidence ids repeatable, because the time is part of what they hash.
constexpr int64_t kNow = 1'700'000'000;

class OneShotTasks : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    // The base class must be set up first, since the settings below are written to its store.
    SettingsTest::SetUp();
    set("llm.model.base_url", "https://models.example/v1");
    set("llm.model.api_key", "sk-test");
    set("llm.model.model", "fast-model");
  }
  // Leaves the uuid, locale and optional fields unset; tests add what they need.
  ReaderSelectionConceptRequest concept_request(std::string text) {
    ReaderSelectionConceptRequest request;
    request.text = std::move(text);
    request.book_title = "Moby-Dick";
    return request;
  }
  int64_t evidence_count() { return integer("SELECT count(*) FROM user_profile_evidence"); }
};

AskBookContextSegment segment(AskBookContextKind kind, std::string text) {
  AskBookContextSegment s;
  s.kind = kind;
  s.text = std::move(text);
  return s;
}

TEST_F(OneShotTasks, PromptOverridesAndLocaleFollowTheStoredSettings) {
  exec(
      "INSERT INTO ai_prompt_overrides(prompt_key, value) VALUES "
      "('note_title_suggest', '  Short title.  '), ('reader_selection_concept', '   ')");
  // The title override is trimmed and the blank one is dropped, so a blank value cannot replace a
  // built-in prompt with nothing.
  const PromptOverrides overrides = load_prompt_overrides(conn_);
  EXPECT_EQ(overrides, (PromptOverrides{{"note_title_suggest", "Short title."}}));

  // A language without prompts falls back to English.
  std::optional<std::string> locale = "tlh";
  apply_prompt_locale(store(), locale);
  EXPECT_EQ(locale, "en");
  // A regional tag is reduced to the language the prompts know.
  locale = "ja-JP";
  apply_prompt_locale(store(), locale);
  EXPECT_EQ(locale, "ja");
  set("app.language", "de");
  // Once app.language is stored, it wins over the locale in the request, here "ja".
  apply_prompt_locale(store(), locale);
  EXPECT_EQ(locale, "de");
}

TEST_F(OneShotTasks, PromptsFollowTheInterfaceLanguageAndFallBackToEnglish) {
  // The locale the front end sends, as the system names it (the web view
  // gives "C" for C.UTF-8, the interface then shows English), with
  // app.language unset and then set to Chinese.
  struct Case {
    std::optional<std::string> sent;
    const char* prompt;
  };
  // System names with an encoding suffix or underscore must map like plain tags, and the two
  // Chinese regions must stay apart.
  const Case cases[] = {
      {"C", "en"},
      {"C.UTF-8", "en"},
      {"POSIX", "en"},
      {std::nullopt, "en"},
      {"en_US.UTF-8", "en"},
      {"en-US", "en"},
      {"zh_CN.UTF-8", "zh-Hans"},
      {"zh_TW", "zh-TW"},
      {"fr_FR", "fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.value_or("(unset)"));
    std::optional<std::string> locale = c.sent;
    apply_prompt_locale(store(), locale);
    EXPECT_EQ(locale, c.prompt);
    // Empty overrides select the built-in prompt.
    const std::string prompt = build_system_prompt({}, PromptKind::kReaderSelectionConcept, locale);
    // Compares both ways: the Simplified Chinese instruction must appear for zh-Hans and be
    // missing for all others, zh-TW included.
    EXPECT_EQ(prompt.find("请使用简体中文输出") != std::string::npos,
              std::string_view(c.prompt) == "zh-Hans");
  }
  set("app.language", "zh-Hans");
  // With a stored language the sent locale has no effect, whether it is unknown, valid or unset.
  for (const Case& c : cases) {
    std::optional<std::string> locale = c.sent;
    apply_prompt_locale(store(), locale);
    EXPECT_EQ(locale, "zh-Hans") << c.sent.value_or("(unset)");
  }
}

TEST_F(OneShotTasks, ContextSegmentsAreTrimmedAndBlankOnesDropped) {
  AskBookContextSegment excerpt = segment(AskBookContextKind::kBookExcerpt, "  passage ");
  excerpt.href = "  ";
  excerpt.book_title = " Title ";
  // The blank user text is dropped and the excerpt kept. Its blank href becomes an absent one
  // rather than an empty string.
  auto kept = collect_context_segments({segment(AskBookContextKind::kUserText, " \n "), excerpt});
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].text, "passage");
  EXPECT_EQ((*kept)[0].href, std::nullopt);
  EXPECT_EQ((*kept)[0].book_title, "Title");
  // When nothing is left, the result is an error; build_note_title_request turns this one into an
  // empty context.
  EXPECT_EQ(
      collect_context_segments({segment(AskBookContextKind::kUserText, " ")}).error().display(),
      "missing note genius context");
}

TEST(NoteTitleReply, CleansQuotesAndKeepsTheFirstLine) {
  // In the fourth case the quotes at the ends of the whole reply go first, the last one from the
  // second line, so the quote before the line break survives. The last two cases shrink to
  // nothing: one at the first trim, the other after both rounds of quote removal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  \"Whale Lore\"  ", "Whale Lore"},
      {"'Whale Lore'", "Whale Lore"},
      {"Whale Lore\r\nsecond line", "Whale Lore"},
      {"\"Whale Lore\"\nmore\"", "Whale Lore\""},
      {" \n ", "empty ai response"},
      {"\"\"''", "empty ai response"},
  };
  for (const auto& [reply, expected] : cases) {
    // Result and error text share one column, so failing cases fit in the same table.
    auto title = clean_note_title_reply(reply);
    EXPECT_EQ(title ? *title : title.error().display(), expected) << reply;
  }
}

TEST_F(OneShotTasks, NoteTitleRequestUsesTheBackEndsViewAndAlwaysAsks) {
  NoteTitleSuggestRequest request;
  // The only segment is blank, yet a request must still come out, with an empty context element.
  request.context_segments = {segment(AskBookContextKind::kUserText, "  ")};
  request.locale = "en";
  // This text must not reach the prompt. The exact comparison below would show it, as it allows no
  // profile element at all.
  request.user_profile_view = "sent by the front end";
  auto task = prepare_note_title_suggestion(store(), request, kNow);
  ASSERT_TRUE(task) << task.error().display();
  EXPECT_EQ(task->config.model, "fast-model");
  const clients::LlmRequest built = build_note_title_request(*task);
  ASSERT_EQ(built.messages.size(), 2u);
  EXPECT_EQ(built.messages[0].role, "system");
  // The language instruction ends the system prompt, after a blank line.
  EXPECT_TRUE(built.messages[0].content.ends_with("\n\nOutput in English."));
  EXPECT_EQ(built.messages[1].content,
            "<note_title_suggest_request>\n<task>generate_one_brief_note_title</task>\n"
            "<context>\n\n</context>\n</note_title_suggest_request>");
  EXPECT_DOUBLE_EQ(built.temperature, 0.4);
  EXPECT_TRUE(built.tools.empty());
  EXPECT_FALSE(built.web_search);
}

TEST_F(OneShotTasks, AnIncompleteConfigurationFailsBeforeAnythingIsRecorded) {
  set("llm.model.model", "");
  // The request is empty too, but the configuration is checked first, so its error is the one
  // reported.
  auto title = prepare_note_title_suggestion(store(), {}, kNow);
  EXPECT_EQ(title.error().display(), "brindlequay.ai_config: missing fast llm model");
  auto lookup = prepare_reader_concept_lookup(store(), concept_request("whale"), kNow);
  EXPECT_EQ(lookup.error().display(), "brindlequay.ai_config: missing fast llm model");
  // A row here would mean that the evidence was written before the configuration check.
  EXPECT_EQ(evidence_count(), 0);
}

TEST_F(OneShotTasks, ConceptLookupRecordsOneEvidenceRowWithItsWeight) {
  struct Case {
    std::string text;
    std::string snapshot;
    double weight;
  };
  // One case for each branch of the weight. "nine chr" has 8 characters, and 8/90 is about 0.09,
  // raised to 0.45; 90/90 is exactly 1.0; 200/90 is about 2.22, lowered to 1.4. The first also
  // shows that the stored text is collapsed.
  const std::vector<Case> cases = {
      {" nine\n\nchr ", "nine chr", 0.45},
      {std::string(90, 'a'), std::string(90, 'a'), 1.0},
      {std::string(200, 'b'), std::string(200, 'b'), 1.4},
  };
  for (const Case& c : cases) {
    // Each round starts with an empty table, so the single-value queries below read that round's
    // row.
    exec("DELETE FROM user_profile_evidence");
    ReaderSelectionConceptRequest request = concept_request(c.text);
    // An unknown uuid gives a row with a null book_uuid, while source_id still carries the uuid as
    // sent.
    request.book_uuid = "not-in-library";
    request.chapter_label = "Ch. 1";
    auto task = prepare_reader_concept_lookup(store(), request, kNow);
    ASSERT_TRUE(task) << task.error().display();
    EXPECT_EQ(text("SELECT source_type || '|' || coalesce(book_uuid, 'null') || '|' || "
                   "text_snapshot FROM user_profile_evidence"),
              "reader_concept_lookup|null|" + c.snapshot);
    EXPECT_DOUBLE_EQ(std::stod(text("SELECT CAST(base_weight AS TEXT) FROM user_profile_evidence")),
                     c.weight);
    // The JSON library sorts object keys, so an exact string comparison is stable. Absent fields
    // show up as null.
    EXPECT_EQ(
        text("SELECT metadata_json FROM user_profile_evidence"),
        R"({"book_author":null,"book_title":"Moby-Dick","chapter_label":"Ch. 1","context_text":null})");
    EXPECT_TRUE(text("SELECT source_id FROM user_profile_evidence")
                    .starts_with("reader_lookup:not-in-library:"));
  }
  // The same text in the same second is one row.
  ASSERT_TRUE(prepare_reader_concept_lookup(store(), concept_request(std::string(200, 'b')), kNow));
  // The loop deletes rows only at the start of a round, so its last row is still there and adds to
  // the count.
  ASSERT_TRUE(prepare_reader_concept_lookup(store(), concept_request(std::string(200, 'b')), kNow));
  EXPECT_EQ(evidence_count(), 2);  // one with the unknown book's uuid, one without
}

TEST_F(OneShotTasks, AnExcludedBookRecordsNothingButStillAsks) {
  // The book must exist in the library: an unknown uuid has no exclusion to apply, and the lookup
  // would be recorded.
  exec(
      "INSERT INTO books(uuid, title, path, added_at, updated_at) "
      "VALUES('b1', 'Moby-Dick', '/x.epub', 1, 1)");
  set("library.exclude_from_ai_profile", "1");
  ReaderSelectionConceptRequest request = concept_request("whale");
  request.book_uuid = "b1";
  auto task = prepare_reader_concept_lookup(store(), request, kNow);
  ASSERT_TRUE(task) << task.error().display();
  EXPECT_EQ(evidence_count(), 0);
  // The exclusion only holds back the evidence; the request is still built.
  EXPECT_TRUE(build_reader_concept_request(*task));
}

TEST_F(OneShotTasks, ConceptPromptCarriesContextOnlyWhenGiven) {
  ReaderConceptTask task;
  task.request = concept_request(" Ishmael ");
  task.request.locale = "en";
  // A blank author must give no element, which the exact prompt below confirms.
  task.request.book_author = "  ";
  auto bare = build_reader_concept_request(task);
  ASSERT_TRUE(bare);
  // With no passage, both the local_context element and the marker policy are missing.
  EXPECT_EQ(bare->messages[1].content,
            "<reader_selection_concept_request>\n<book_title>Moby-Dick</book_title>\n"
            "<task>explain_selected_concept</task>\n<style_policy>" +
                std::string(prompt_instruction_line("en", PromptInstruction::kConceptStyle)) +
                "</style_policy>\n<coverage_policy>" + std::string(concept_coverage_text("en")) +
                "</coverage_policy>\n<selected_text>Ishmael</selected_text>\n"
                "</reader_selection_concept_request>");
  EXPECT_DOUBLE_EQ(bare->temperature, 0.2);

  // A long passage reaches the prompt collapsed and cut to 900 characters.
  std::string passage;
  // Each round collapses to the character and one space, two characters in all. The cut at 900
  // therefore keeps 450 of the 600 rounds, and the space it ends on is trimmed when the element is
  // written.
  for (int i = 0; i < 600; ++i) passage += "鲸 \n ";
  task.request.context_text = passage;
  auto with_context = build_reader_concept_request(task);
  ASSERT_TRUE(with_context);
  const std::string& prompt = with_context->messages[1].content;
  std::string expected_context;
  // The first character has no space before it, which gives 450 characters and 449 spaces.
  for (int i = 0; i < 450; ++i) expected_context += i ? " 鲸" : "鲸";
  EXPECT_NE(prompt.find("<local_context>" + expected_context + "</local_context>"),
            std::string::npos);
  // The marker policy comes with the passage, while the coverage policy is sent either way.
  EXPECT_NE(prompt.find("<selection_marker_policy>"), std::string::npos);
  EXPECT_NE(prompt.find("<coverage_policy>"), std::string::npos);

  const std::vector<std::pair<ReaderSelectionConceptRequest, std::string>> failures = {
      {concept_request("  "), "missing reader concept text"},
      {[&] {
         // The text is valid here because it is checked before the title; a blank one would hide
         // the title's error.
         auto r = concept_request("x");
         r.book_title = " ";
         return r;
       }(),
       "missing reader concept book title"},
  };
  for (const auto& [request, message] : failures) {
    task.request = request;
    EXPECT_EQ(build_reader_concept_request(task).error().display(), message);
  }
}

TEST_F(OneShotTasks, AnUnknownLocaleGetsTheSimplifiedChineseCoverage) {
  // A missing locale serves as the baseline. An unknown one and zh-CN must match it, and English
  // must differ, or a function that ignored its argument would pass.
  EXPECT_EQ(concept_coverage_text("tlh"), concept_coverage_text(std::nullopt));
  EXPECT_EQ(concept_coverage_text("zh-CN"), concept_coverage_text(std::nullopt));
  EXPECT_NE(concept_coverage_text("en"), concept_coverage_text(std::nullopt));
}

}  // namespace
}  // namespace bq::ai
