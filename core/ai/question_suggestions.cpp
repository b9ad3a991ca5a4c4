/*
 * Asks a model for short labelled questions about what the reader has in view and turns the reply
 * into at most three of them. Preparation reads the settings into a task; the request is built
 * from that task alone, sent, and its reply parsed. Parsing tries a JSON object, then a bracketed
 * array, then plain lines, and the first form that reads decides the result, even an empty one.
 * Every form goes through the same length rule and duplicate check.
 */
#include "core/ai/question_suggestions.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/ai/clients/dispatch.h"
#include "core/ai/task_utils.h"
#include "core/library/profile/profile_context.h"
#include "core/services/settings/reading_prompt_commands.h"
#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::ai {
namespace {

using clients::Json;

// The order matters: the first label is the fallback for an unknown one, and the leading ones are
// handed out by position to questions that came without labels. The schema's enum is built from
// this table, while the label pool in the prompt is written out separately and has to match it.
constexpr std::array<std::string_view, 7> kLabels = {
    "appreciation", "technique", "theme", "character", "context", "plot", "clarification"};
// Must not exceed the size of kLabels, because default_suggestion_labels() indexes that table up
// to this count. The schema's maxItems and the task names in the prompt state the same number on
// their own.
constexpr size_t kMaxSuggestions = 3;

// The result borrows the characters of `text`, so the string has to outlive the view.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The locale whose length rule applies: none counts as Simplified Chinese.
std::string_view length_locale(std::optional<std::string_view> locale) {
  return prompt_locale(locale).value_or("zh-Hans");
}

bool is_chinese(std::string_view locale) {
  return locale == "zh-Hans" || locale == "zh-HK" || locale == "zh-TW";
}

// Segments of `text` by an ICU break iterator of `kind` that hold a letter
// or a digit, counted until `limit` is passed.
size_t count_alphanumeric_segments(std::string_view text, UBreakIteratorType kind, size_t limit) {
  // ICU calls do nothing once `status` holds a failure, so both opens can run before the one check
  // below.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(kind, "en", nullptr, 0, &status), &ubrk_close);
  // A failure counts as zero segments, which the English and Chinese rules reject because they
  // require at least one.
  if (U_FAILURE(status)) return 0;
  ubrk_setUText(breaks.get(), utext.get(), &status);
  if (U_FAILURE(status)) return 0;
  size_t count = 0;
  // Boundaries of a UTF-8 UText are byte offsets, so they can cut `text` directly without
  // conversion.
  int32_t start = ubrk_first(breaks.get());
  // Counting stops one past the limit, which is enough to tell "too many": with a limit of 9, a
  // question of thirty words returns 10.
  for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE && count <= limit;
       start = end, end = ubrk_next(breaks.get())) {
    std::string_view piece =
        text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    // Spaces and punctuation are segments of their own, so each segment is searched for a letter
    // or number. The first hit counts it once and ends the search; "Who, exactly" has four
    // segments as words and counts as 2.
    for (size_t i = 0; i < piece.size();) {
      UChar32 c;
      int32_t at = static_cast<int32_t>(i);
      U8_NEXT(piece.data(), at, static_cast<int32_t>(piece.size()), c);
      i = static_cast<size_t>(at);
      // U8_NEXT gives a negative value for an ill-formed sequence, which must not reach the
      // property lookups; such bytes are passed over.
      if (c >= 0 && (u_isUAlphabetic(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                     u_isdigit(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// An item of a reply, or none when it does not read as one.
std::optional<AskBookSuggestionItem> read_item(const Json& value) {
  AskBookSuggestionItem item;
  // An absent or null label is accepted and left unset, to be filled by
  // normalize_suggestion_label(). A label of another type rejects the whole item, as does a
  // missing or non-string question.
  if (value.is_object()) {
    auto question = value.find("question");
    if (question == value.end() || !question->is_string()) return std::nullopt;
    item.question = question->get<std::string>();
    auto label = value.find("label");
    if (label != value.end() && !label->is_null()) {
      if (!label->is_string()) return std::nullopt;
      item.label = label->get<std::string>();
    }
    return item;
  }
  // The short form: ["Who is Ishmael?"] or ["Who is Ishmael?", "character"]. The size is checked
  // first, so the indexing below stays in range.
  if (value.is_array() && !value.empty() && value.size() <= 2) {
    if (!value[0].is_string()) return std::nullopt;
    item.question = value[0].get<std::string>();
    if (value.size() == 2 && !value[1].is_null()) {
      if (!value[1].is_string()) return std::nullopt;
      item.label = value[1].get<std::string>();
    }
    return item;
  }
  return std::nullopt;
}

// All or nothing: one unreadable item rejects the array, and the parser moves on to its next form.
// An empty array gives an empty list, not none, and so counts as read.
std::optional<std::vector<AskBookSuggestionItem>> read_items(const Json& array) {
  std::vector<AskBookSuggestionItem> items;
  for (const auto& value : array) {
    auto item = read_item(value);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// Questions without labels: the first three that fit and are new.
QuestionSuggestions with_default_labels(const std::vector<std::string>& candidates,
                                        std::string_view locale) {
  QuestionSuggestions out;
  for (const auto& candidate : candidates) {
    if (out.suggestions.size() == kMaxSuggestions) break;
    if (!question_length_fits(candidate, locale)) continue;
    if (std::find(out.suggestions.begin(), out.suggestions.end(), candidate) !=
        out.suggestions.end()) {
      continue;
    }
    out.suggestions.push_back(candidate);
  }
  // Labels are given by final position, after filtering: if the first candidate is too long, the
  // second one gets "appreciation".
  out.suggestion_labels = default_suggestion_labels(out.suggestions.size());
  return out;
}

// Takes off any run of digits and marker characters, one at a time. For "2) Why?" it removes "2"
// and ")" and stops at the space, which the caller then trims. The two non-ASCII marks take
// several bytes each, hence the removal by their encoded size.
std::string_view strip_list_marker(std::string_view line) {
  for (;;) {
    if (!line.empty() && ((line[0] >= '0' && line[0] <= '9') || line[0] == ')' || line[0] == '-' ||
                          line[0] == '.')) {
      line.remove_prefix(1);
    } else if (line.starts_with("、")) {
      line.remove_prefix(std::string_view("、").size());
    } else if (line.starts_with("•")) {
      line.remove_prefix(std::string_view("•").size());
    } else {
      return line;
    }
  }
}

// Each end is stripped on its own and of every repeated quote, so the quotes need not be paired.
std::string_view strip_quotes(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// Both item fields are required here although read_item() accepts a missing label: the schema asks
// for the strict form, and the reader also copes with replies that do not follow it.
Json suggestions_schema() {
  Json labels = Json::array();
  for (auto label : kLabels) labels.push_back(label);
  Json item = {{"type", "object"},
               {"properties",
                {{"question", {{"type", "string"}, {"minLength", 1}}},
                 {"label", {{"type", "string"}, {"enum", labels}}}}},
               {"required", {"question", "label"}},
               {"additionalProperties", false}};
  return {
      {"type", "object"},
      {"properties",
       {{"suggestions", {{"type", "array"}, {"minItems", 1}, {"maxItems", 3}, {"items", item}}}}},
      {"required", {"suggestions"}},
      {"additionalProperties", false}};
}

// The limits told to the model have to agree with those question_length_fits() applies to its
// reply, or questions that obey the prompt would be dropped. Locales without a limit give an empty
// string, and the caller then leaves the element out.
std::string_view question_length_rule(std::optional<std::string_view> locale) {
  std::string_view l = prompt_locale(locale).value_or("zh-Hans");
  if (l == "en") {
    return "<question_length>Ask one thing per question. Aim for 4 to 9 words, with at most 9 "
           "words.</question_length>";
  }
  if (l == "zh-Hans") {
    return "<question_length>每条只问一件事，通常用 8 到 14 个字，最多 14 "
           "个字（标点不计）。</question_length>";
  }
  if (l == "zh-HK" || l == "zh-TW") {
    return "<question_length>每條只問一件事，通常用 8 到 14 個字，最多 14 "
           "個字（標點不計）。</question_length>";
  }
  return "";
}

}  // namespace

Result<std::optional<QuestionSuggestTask>> prepare_question_suggestions(
    const settings::SettingsStore& store, AskBookPromptSuggestRequest request, int64_t now,
    const LlmTransportRules& rules) {
  request.prompt_preset = BQ_TRY(settings::resolve_reading_prompt(store, request.prompt_preset));
  // The switch is read before the model configuration is validated, so a missing model is no error
  // while suggestions are off.
  if (!BQ_TRY(settings::read_bool_setting(store, "ai.auto_suggest_questions"))) {
    return std::optional<QuestionSuggestTask>();
  }
  domain::LlmConfig config =
      resolve_ai_feature_config(store, "ask_book_questions", std::nullopt).fast;
  BQ_CHECK(validate_llm_config(config, false, rules));
  // Has to come before the profile view, which is built for the locale in the request.
  apply_prompt_locale(store, request.locale);
  // Replaces whatever view the caller sent, including with none.
  request.user_profile_view = BQ_TRY(library::profile::build_profile_prompt_context(
      store.db, library::profile::ProfileUsage::kPromptGeneration, now, request.locale));
  // The task owns its request, configuration and overrides, so building and running it need no
  // access to the store.
  return std::optional<QuestionSuggestTask>(
      QuestionSuggestTask{std::move(request), std::move(config), load_prompt_overrides(store.db)});
}

Result<clients::LlmRequest> build_question_suggest_request(const QuestionSuggestTask& task) {
  const auto& request = task.request;
  const auto context = BQ_TRY(collect_context_segments(request.context_segments));
  std::optional<std::vector<AskBookContextSegment>> selected;
  // An empty list means no selection. A list holding only blank text is an error instead and ends
  // the build.
  if (!request.selected_segments.empty()) {
    selected = BQ_TRY(collect_context_segments(request.selected_segments));
  }
  // The current page is tested first and wins over a selection: when the selection is the same
  // excerpt as the context, the mode is the page's, yet the selected_context element is still
  // written below.
  const bool current_page = is_current_page_excerpt_set(context, selected ? &*selected : nullptr);
  const std::string_view mode = current_page ? "ask_book_current_page"
                                : selected   ? "selection_question"
                                             : "cursor_question";
  const domain::ReadingPromptPreset preset =
      request.prompt_preset.value_or(domain::prompt_preset::Humanities{});
  const auto locale = view_of(request.locale);

  std::vector<std::string> parts = {"<reader_question_suggest_request>"};
  // Escaping keeps a title such as <Whales> from reading as a tag; it becomes &lt;Whales&gt;. A
  // blank title leaves the element out.
  if (request.note_title && !is_blank(*request.note_title)) {
    parts.push_back("<note_title>" + escape_html(trim_unicode_whitespace(*request.note_title)) +
                    "</note_title>");
  }
  parts.push_back("<mode>" + std::string(mode) + "</mode>");
  parts.push_back(current_page ? "<task>generate_three_labeled_ask_book_questions</task>"
                               : "<task>generate_three_labeled_reader_questions</task>");
  parts.push_back(
      "<label_pool>appreciation, technique, theme, character, context, plot, "
      "clarification</label_pool>");
  if (auto rule = question_length_rule(locale); !rule.empty()) parts.emplace_back(rule);
  // Only this preset adds a style element; the others rely on their block in the system prompt.
  if (std::holds_alternative<domain::prompt_preset::Humanities>(preset)) {
    parts.push_back("<question_style>" +
                    std::string(prompt_instruction_line(
                        locale, current_page ? PromptInstruction::kQuestionStylePlain
                                             : PromptInstruction::kQuestionStyleTextOrNotes)) +
                    "</question_style>");
    if (current_page) {
      parts.push_back("<ask_book_policy>" +
                      std::string(prompt_instruction_line(
                          locale, PromptInstruction::kQuestionsAtReadingPosition)) +
                      "</ask_book_policy>");
    }
  }
  parts.push_back(
      R"(<output_format>JSON object only: {"suggestions":[{"question":"...","label":"appreciation"},{"question":"...","label":"technique"},{"question":"...","label":"plot"}]}</output_format>)");
  push_user_profile_view(parts, request.user_profile_view);
  parts.push_back(format_context_segments("context", context));
  if (selected) parts.push_back(format_context_segments("selected_context", *selected));
  parts.push_back("</reader_question_suggest_request>");

  clients::LlmRequest out;
  // The last argument of the prompt builder is the path of the element holding the reader's text,
  // made of the root tag and a tag from the user message. Renaming either tag there means changing
  // it here too, or the boundary would name an element that does not exist.
  out.messages.push_back(
      {"system",
       build_styled_system_prompt(task.overrides, PromptKind::kNoteGeniusSuggest, locale, preset,
                                  selected ? "reader_question_suggest_request.selected_context"
                                           : "reader_question_suggest_request.context"),
       {},
       std::nullopt,
       std::nullopt});
  out.messages.push_back({"user", join_prompt_parts(parts), {}, std::nullopt, std::nullopt});
  out.temperature = 0.4;
  out.tool_choice = std::nullopt;
  out.response_format = clients::LlmResponseFormat{
      clients::LlmJsonSchemaFormat{"ask_book_suggestions", suggestions_schema(), true}};
  return out;
}

Result<QuestionSuggestions> run_question_suggestions(const clients::LlmClientSet& clients,
                                                     const QuestionSuggestTask& task) {
  // Errors come from building or from the model call, and a build error returns before the model
  // is called. An unreadable reply is no error and gives empty lists.
  auto request = BQ_TRY(build_question_suggest_request(task));
  auto reply = BQ_TRY(clients::complete_llm_request(clients, task.config, request));
  return parse_question_suggestions(reply.content, view_of(task.request.locale));
}

QuestionSuggestions parse_question_suggestions(std::string_view reply,
                                               std::optional<std::string_view> locale) {
  const std::string_view text = trim_unicode_whitespace(reply);
  if (text.empty()) return {};
  const std::string_view rule_locale = length_locale(locale);

  // With exceptions off, invalid text yields a discarded value that is neither object nor array,
  // so the code falls through to the next form.
  Json whole = Json::parse(text, nullptr, false);
  if (whole.is_object()) {
    auto list = whole.find("suggestions");
    if (list != whole.end() && list->is_array()) {
      if (auto items = read_items(*list)) return select_labeled_suggestions(*items, rule_locale);
    }
  }

  // Reaches an array wrapped in a code fence or prose: the span from the first "[" to the last "]"
  // covers the outer array even when its items are arrays. Requiring `close` not to precede `open`
  // keeps the substring length from wrapping around.
  const size_t open = text.find('[');
  const size_t close = text.rfind(']');
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open) {
    Json array = Json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (array.is_array()) {
      if (auto items = read_items(array)) return select_labeled_suggestions(*items, rule_locale);
      // Strings are not items to read_items(), so an array of them arrives here. An empty array
      // never does, as it was already returned above. A mix of strings and items falls through to
      // the lines.
      if (std::all_of(array.begin(), array.end(), [](const Json& v) { return v.is_string(); })) {
        std::vector<std::string> strings;
        for (const auto& value : array) {
          strings.emplace_back(trim_unicode_whitespace(value.get_ref<const std::string&>()));
        }
        return with_default_labels(strings, rule_locale);
      }
    }
  }

  std::vector<std::string> lines;
  size_t start = 0;
  // The last line has no newline, so `end` becomes the text size and `start` one more, which ends
  // the loop. Blank lines are added too and dropped later, since no locale's rule accepts an empty
  // question.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_unicode_whitespace(text.substr(start, end - start));
    // Trimming again after the marker exposes the quotes: 2) "Why whales?" first becomes "Why
    // whales?" with its quotes at the ends, and then loses them.
    line = trim_unicode_whitespace(strip_list_marker(line));
    line = strip_quotes(strip_quotes(line, '"'), '\'');
    lines.emplace_back(line);
    start = end + 1;
  }
  return with_default_labels(lines, rule_locale);
}

QuestionSuggestions select_labeled_suggestions(const std::vector<AskBookSuggestionItem>& items,
                                               std::optional<std::string_view> locale) {
  // Rejected items take no slot, so a later one can still fill it. Of two equal questions the
  // first keeps its place and its label. Question and label are added together, which keeps the
  // two lists parallel.
  QuestionSuggestions out;
  for (const auto& item : items) {
    if (out.suggestions.size() == kMaxSuggestions) break;
    std::string question(trim_unicode_whitespace(item.question));
    if (!question_length_fits(question, locale)) continue;
    if (std::find(out.suggestions.begin(), out.suggestions.end(), question) !=
        out.suggestions.end()) {
      continue;
    }
    out.suggestions.push_back(std::move(question));
    out.suggestion_labels.push_back(normalize_suggestion_label(item.label));
  }
  return out;
}

std::string normalize_suggestion_label(const std::optional<std::string>& label) {
  if (label) {
    std::string text = ascii_lower(trim_unicode_whitespace(*label));
    // Lets a hyphenated spelling match a label written with an underscore; the lookup that follows
    // is exact. " Character " becomes "character", while "symbolism" is not found and falls back.
    std::replace(text.begin(), text.end(), '-', '_');
    if (std::find(kLabels.begin(), kLabels.end(), text) != kLabels.end()) return text;
  }
  return std::string(kLabels[0]);
}

std::vector<std::string> default_suggestion_labels(size_t count) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < std::min(count, kMaxSuggestions); ++i) labels.emplace_back(kLabels[i]);
  return labels;
}

bool question_length_fits(std::string_view question, std::optional<std::string_view> locale) {
  // The limit passed to the counter equals the upper bound tested after it, so an overlong
  // question comes back as one more than the bound and fails.
  const std::string_view l = length_locale(locale);
  if (l == "en") {
    size_t words = count_alphanumeric_segments(question, UBRK_WORD, 9);
    return words >= 1 && words <= 9;
  }
  if (is_chinese(l)) {
    size_t characters = count_alphanumeric_segments(question, UBRK_CHARACTER, 14);
    return characters >= 1 && characters <= 14;
  }
  return !question.empty();
}

}  // namespace bq::ai
