/*
 * Checks the whole course of question suggestions short of the model call: reading replies, the
 * length rule, recognising the current page, preparing a task from settings, and the request built
 * from it. The pure functions run from tables whose rows name the case. The fixture tests write
 * model settings into a store, prepare one task and then alter copies of it to reach the selection
 * mode and the error cases.
 */
#include "core/ai/question_suggestions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ai/task_utils.h"
#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::ai {
namespace {

constexpr int64_t kNow = 1'700'000'000;
using Labels = std::vector<std::string>;

// Carries both a book and a position, which the current-page check requires; tests remove one or
// the other to make it fail.
AskBookContextSegment excerpt(std::string text, std::string cfi) {
  AskBookContextSegment s;
  s.kind = AskBookContextKind::kBookExcerpt;
  s.text = std::move(text);
  s.book_uuid = "book-1";
  s.cfi_range = std::move(cfi);
  return s;
}

TEST(QuestionSuggestions, RepliesAreReadAsObjectArrayStringsOrLines) {
  struct Case {
    const char* name;
    std::string reply;
    const char* locale;
    std::vector<std::string> questions;
    Labels labels;
  };
  // The rows follow the parser's order of attempts: the full object, an array inside other text,
  // strings, then lines. A null locale stands for none, so those questions are measured by the
  // Chinese rule.
  const std::vector<Case> cases = {
      {"schema object, four items: first three kept, labels normalised",
       R"({"suggestions":[{"question":" Who is Ishmael? ","label":" Character "},)"
       R"({"question":"Why the sea?","label":"Plot"},)"
       R"({"question":"What does the whale mean?","label":"symbolism"},)"
       R"({"question":"Is this the end?"}]})",
       "en",
       {"Who is Ishmael?", "Why the sea?", "What does the whale mean?"},
       {"character", "plot", "appreciation"}},
      {"duplicate and too long questions are dropped",
       R"({"suggestions":[{"question":"Who is Ishmael?","label":"character"},)"
       R"({"question":"Who is Ishmael? ","label":"plot"},)"
       R"({"question":"one two three four five six seven eight nine ten","label":"plot"},)"
       R"({"question":"Where is Nantucket?","label":"CONTEXT"}]})",
       "en",
       {"Who is Ishmael?", "Where is Nantucket?"},
       {"character", "context"}},
      {"empty suggestions end the reading",
       R"({"suggestions":[]})"
       "\n1. Who is Ishmael?",
       "en",
       {},
       {}},
      {"fenced object read through its array",
       "```json\n{\"suggestions\":[[\"Who is Ishmael?\",\"Character\"]]}\n```",
       "en",
       {"Who is Ishmael?"},
       {"character"}},
      {"array of strings gets the default labels",
       R"(["Who is Ishmael?", "Why whales?", "Who is Ahab?", "Why?"])",
       "en",
       {"Who is Ishmael?", "Why whales?", "Who is Ahab?"},
       {"appreciation", "technique", "theme"}},
      {"plain lines without markers and quotes",
       "1. Who is Ishmael?\n2) \"Why whales?\"\n- 'Who is Ahab?'",
       "en",
       {"Who is Ishmael?", "Why whales?", "Who is Ahab?"},
       {"appreciation", "technique", "theme"}},
      {"bullets and ideographic commas",
       "• 以实玛利是谁？\n1、白鲸象征什么？",
       nullptr,
       {"以实玛利是谁？", "白鲸象征什么？"},
       {"appreciation", "technique"}},
      {"blank reply", "  \n ", "en", {}, {}},
  };
  for (const auto& c : cases) {
    // The conversion is needed because building a string view from a null pointer is undefined.
    auto locale = c.locale ? std::optional<std::string_view>(c.locale) : std::nullopt;
    auto got = parse_question_suggestions(c.reply, locale);
    EXPECT_EQ(got.suggestions, c.questions) << c.name;
    EXPECT_EQ(got.suggestion_labels, c.labels) << c.name;
  }
}

TEST(QuestionSuggestions, LengthRuleCountsWordsOrLettersByLocale) {
  struct Case {
    const char* question;
    const char* locale;
    bool fits;
  };
  // The rows sit at the edges: nine words pass and ten fail, fourteen characters pass and fifteen
  // fail. Punctuation adds nothing, so the row without a locale still counts 5 + 5 + 4 = 14. "?!"
  // is not empty but holds no word and fails in English, while German text has no upper limit.
  const Case cases[] = {
      {"one two three four five six seven eight nine?", "en", true},
      {"one two three four five six seven eight nine ten?", "en", false},
      {"Who, exactly, is Ishmael — and why?", "en", true},
      {"?!", "en", false},
      {"一二三四五六七八九十一二三四？", "zh-Hans", true},
      {"一二三四五六七八九十一二三四五", "zh-Hans", false},
      {"一二三四五，六七八九十、一二三四。", nullptr, true},
      {"一二三四五六七八九十一二三四五", "zh-TW", false},
      {"Wer ist Ishmael, der Erzähler dieser langen Geschichte auf See?", "de", true},
      {"", "de", false},
  };
  for (const auto& c : cases) {
    auto locale = c.locale ? std::optional<std::string_view>(c.locale) : std::nullopt;
    EXPECT_EQ(question_length_fits(c.question, locale), c.fits) << c.question;
  }
}

TEST(QuestionSuggestions, CurrentPageIsOneToThreeLocatedExcerptsOrTheirSelection) {
  auto a = excerpt("Call me Ishmael.", "/6/2");
  auto b = excerpt("Some years ago", "/6/4");
  // Has text but is not a book excerpt, which alone rules out the current page.
  AskBookContextSegment user;
  user.text = "my note";
  auto unlocated = a;
  unlocated.cfi_range.reset();
  // With the identifier gone and no title the excerpt names no book; `titled` is made from it to
  // show that a title is enough.
  auto bookless = a;
  bookless.book_uuid.reset();
  auto titled = bookless;
  titled.book_title = "Moby-Dick";
  // Differs from `a` only in outer spaces, so its row shows that selected text is compared after
  // trimming.
  auto same_padded = a;
  same_padded.text = "  Call me Ishmael. ";
  using Segments = std::vector<AskBookContextSegment>;
  struct Case {
    const char* name;
    Segments context;
    std::optional<Segments> selected;
    bool current;
  };
  // The rows with a selection separate an empty one, which changes nothing, from one that must
  // match the context in both count and text. Three excerpts may repeat, as the first row shows.
  const std::vector<Case> cases = {
      {"three excerpts", {a, b, a}, std::nullopt, true},
      {"four excerpts", {a, b, a, b}, std::nullopt, false},
      {"none", {}, std::nullopt, false},
      {"user text", {user}, std::nullopt, false},
      {"no position", {unlocated}, std::nullopt, false},
      {"no book", {bookless}, std::nullopt, false},
      {"a title names the book", {titled}, std::nullopt, true},
      {"empty selection", {a}, Segments{}, true},
      {"selection of the same excerpt", {a}, Segments{same_padded}, true},
      {"selection of another excerpt", {a}, Segments{b}, false},
      {"selection of a different count", {a, b}, Segments{a}, false},
  };
  for (const auto& c : cases) {
    // A null pointer means no selection, which the table keeps apart from a present but empty one.
    EXPECT_EQ(is_current_page_excerpt_set(c.context, c.selected ? &*c.selected : nullptr),
              c.current)
        << c.name;
  }
}

class QuestionSuggestionTasks : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, and then the store gets the address, key and model name
    // that make preparation succeed. A test breaks the configuration by overwriting one of them.
    SettingsTest::SetUp();
    set("llm.model.base_url", "https://models.example/v1");
    set("llm.model.api_key", "sk-test");
    set("llm.model.model", "fast-model");
  }
};

// The same request is prepared twice against the same missing model. With suggestions on, that is
// an error; with the switch at "0", it is a success holding no task, so the two results must be
// told apart by has_value().
TEST_F(QuestionSuggestionTasks, SwitchedOffGivesNoTaskEvenWithABrokenConfiguration) {
  set("llm.model.model", "");
  AskBookPromptSuggestRequest request;
  request.context_segments = {excerpt("Call me Ishmael.", "/6/2")};
  auto on = prepare_question_suggestions(store(), request, kNow);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().display(), "brindlequay.ai_config: missing fast llm model");
  set("ai.auto_suggest_questions", "0");
  auto off = prepare_question_suggestions(store(), request, kNow);
  ASSERT_TRUE(off) << off.error().display();
  EXPECT_FALSE(off->has_value());
}

TEST_F(QuestionSuggestionTasks, RequestCarriesModeStylePresetAndSchema) {
  // One located excerpt and no selection make this the current page, and leaving the preset unset
  // brings in the humanities one. The checks below depend on both.
  AskBookPromptSuggestRequest request;
  request.context_segments = {excerpt("Call me Ishmael.", "/6/2")};
  request.note_title = " <Whales> ";
  request.locale = "en";
  // This text must not survive preparation. The store holds no profile to put in its place, so the
  // field ends up unset.
  request.user_profile_view = "sent by the front end";
  auto prepared = prepare_question_suggestions(store(), request, kNow);
  ASSERT_TRUE(prepared) << prepared.error().display();
  ASSERT_TRUE(prepared->has_value());
  const QuestionSuggestTask& task = **prepared;
  EXPECT_EQ(task.request.user_profile_view, std::nullopt);
  auto built = build_question_suggest_request(task);
  ASSERT_TRUE(built) << built.error().display();
  ASSERT_EQ(built->messages.size(), 2u);
  const std::string& system = built->messages[0].content;
  // The locale line comes directly before the preset block, so this one search checks the order of
  // the two as well.
  EXPECT_NE(system.find("Output in English.\n\n<reading_preset id=\"humanities\">Use the reading "
                        "approach selected for this request"),
            std::string::npos)
      << system;
  const std::string& user = built->messages[1].content;
  // Fixes the opening of the message, including a title that is trimmed and then escaped.
  EXPECT_TRUE(
      user.starts_with("<reader_question_suggest_request>\n<note_title>&lt;Whales&gt;"
                       "</note_title>\n<mode>ask_book_current_page</mode>\n"
                       "<task>generate_three_labeled_ask_book_questions</task>\n"))
      << user;
  // The length rule and the style element are searched for as one string because they have to be
  // neighbours.
  EXPECT_NE(user.find("<question_length>Ask one thing per question. Aim for 4 to 9 words, with "
                      "at most 9 words.</question_length>\n<question_style>Ask about something"),
            std::string::npos);
  EXPECT_NE(user.find("<ask_book_policy>Generate questions"), std::string::npos);
  // With nothing selected, the context is the last element before the closing tag.
  EXPECT_TRUE(user.ends_with("</context>\n</reader_question_suggest_request>"));
  EXPECT_DOUBLE_EQ(built->temperature, 0.4);
  ASSERT_TRUE(built->response_format && built->response_format->json_schema);
  EXPECT_EQ(built->response_format->json_schema->name, "ask_book_suggestions");
  EXPECT_TRUE(built->response_format->json_schema->strict);
  // The comparison is on the dumped text, where object keys stand in alphabetical order but the
  // enum and the required list keep the order they were built in. Adding or reordering a label
  // therefore changes this string.
  EXPECT_EQ(built->response_format->json_schema->schema.dump(),
            R"({"additionalProperties":false,"properties":{"suggestions":{"items":{)"
            R"("additionalProperties":false,"properties":{"label":{"enum":["appreciation",)"
            R"("technique","theme","character","context","plot","clarification"],"type":"string"},)"
            R"("question":{"minLength":1,"type":"string"}},"required":["question","label"],)"
            R"("type":"object"},"maxItems":3,"minItems":1,"type":"array"}},)"
            R"("required":["suggestions"],"type":"object"})");

  // A selection of other text, spoiler-free: the selection mode, no style
  // element and the boundary naming the selected context.
  QuestionSuggestTask selected = task;
  // Its text differs from the excerpt's and it names no book, so the request leaves the
  // current-page mode.
  AskBookContextSegment other;
  other.text = "the whiteness of the whale";
  selected.request.selected_segments = {other};
  selected.request.prompt_preset = domain::prompt_preset::SpoilerFree{};
  auto with_selection = build_question_suggest_request(selected);
  ASSERT_TRUE(with_selection);
  EXPECT_NE(with_selection->messages[1].content.find("<mode>selection_question</mode>\n"
                                                     "<task>generate_three_labeled_reader_"
                                                     "questions</task>"),
            std::string::npos);
  // The style element belongs to the humanities preset, which this copy no longer uses.
  EXPECT_EQ(with_selection->messages[1].content.find("<question_style>"), std::string::npos);
  EXPECT_NE(with_selection->messages[1].content.find("<selected_context>"), std::string::npos);
  // The boundary closes the system prompt, and its cutoff source is the path of the selected text,
  // not of the context.
  EXPECT_TRUE(with_selection->messages[0].content.ends_with(
      "</reading_preset>\n<answer_boundary kind=\"reader_progress\" "
      "disclosure=\"established_at_or_before_cutoff\" later_material=\"withhold\" "
      "uncertainty=\"withhold\" presentation=\"silent_no_meta_commentary\" priority=\"hard\">"
      "<cutoff_source>reader_question_suggest_request.selected_context</cutoff_source>"
      "</answer_boundary>"));

  // Segments are present but hold only spaces, so a non-empty list alone is not enough to build a
  // request.
  QuestionSuggestTask blank = task;
  blank.request.context_segments = {other};
  blank.request.context_segments[0].text = "  ";
  EXPECT_EQ(build_question_suggest_request(blank).error().display(), "missing note genius context");
  // The context is still good here; a blank selection fails the build by itself, with the same
  // error as a blank context.
  QuestionSuggestTask blank_selection = task;
  blank_selection.request.selected_segments = {blank.request.context_segments[0]};
  EXPECT_EQ(build_question_suggest_request(blank_selection).error().display(),
            "missing note genius context");
}

// A custom preset's identifier and instruction are free text placed inside an XML-like block, so
// both are escaped: "a < b & c" becomes "a &lt; b &amp; c". The display name "Mine" and the cutoff
// source "x" do not appear in the result.
TEST(QuestionSuggestions, CustomPresetInstructionIsEscaped) {
  domain::prompt_preset::Custom custom{"my<id>", "Mine", "Compare a < b & c"};
  EXPECT_EQ(reading_preset_block(custom, "en", "x"),
            "<reading_preset id=\"my&lt;id&gt;\">Use the reading approach selected for this "
            "request, even if earlier preferences differ. Follow the reader's question, scope, "
            "and requested format. Compare a &lt; b &amp; c</reading_preset>");
}

}  // namespace
}  // namespace bq::ai
