/*
 * Builds the model request that turns a reader's question into a fuller instruction, and cleans
 * the reply. build_question_expand_request pairs a styled system prompt with the tagged user
 * message from build_question_expand_prompt; clean_expanded_question_reply then handles the text
 * that comes back. A selection, when there is one, changes the mode, the context sent and the
 * cutoff named in the system prompt.
 */
#include "core/ai/question_expansion.h"

#include "core/ai/question_suggestions.h"
#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::ai {

namespace {

// An absent list and an empty one both mean no selection. The mode, the context element and the
// cutoff rely on this one test, so they agree with each other.
bool has_selection(const std::optional<std::vector<AskBookContextSegment>>& selected) {
  return selected && !selected->empty();
}

// Removes repeated quotes and does not require them to be paired.
std::string_view strip(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

}  // namespace

// A question without a label may be expanded. Labels are normalised before the comparison, and the
// three listed here are refused.
bool label_allows_question_expansion(const std::optional<std::string>& label) {
  if (!label) return true;
  const std::string normalized = normalize_suggestion_label(label);
  return normalized != "plot" && normalized != "context" && normalized != "clarification";
}

std::string build_question_expand_prompt(
    const std::optional<std::string>& note_title, const std::vector<AskBookContextSegment>& context,
    const std::optional<std::vector<AskBookContextSegment>>& selected, std::string_view question) {
  std::vector<std::string> parts{"<reader_question_expand_request>"};
  if (note_title && !is_blank(*note_title)) {
    parts.push_back("<note_title>" + escape_html(trim_unicode_whitespace(*note_title)) +
                    "</note_title>");
  }
  // The mode is written even without a selection, whereas the selected_context element below is
  // then left out.
  parts.push_back(std::string("<mode>") +
                  (has_selection(selected) ? "selection_question" : "cursor_question") + "</mode>");
  parts.push_back("<reader_question>" + escape_html(question) + "</reader_question>");
  parts.push_back("<task>expand_reader_question_into_generation_instruction</task>");
  parts.push_back(format_context_segments("context", context));
  if (has_selection(selected))
    parts.push_back(format_context_segments("selected_context", *selected));
  parts.push_back("</reader_question_expand_request>");
  return join_prompt_parts(parts);
}

clients::LlmRequest build_question_expand_request(
    const std::optional<std::string>& note_title, const std::vector<AskBookContextSegment>& context,
    const std::optional<std::vector<AskBookContextSegment>>& selected, std::string_view question,
    std::optional<std::string_view> locale, const PromptOverrides& overrides,
    const domain::ReadingPromptPreset& reading_prompt) {
  clients::LlmRequest request;
  // The cutoff is a path of element names in the user message, so renaming a tag in
  // build_question_expand_prompt means changing these strings too.
  const std::string system = build_styled_system_prompt(
      overrides, PromptKind::kNoteGeniusExpand, locale, reading_prompt,
      has_selection(selected) ? "reader_question_expand_request.selected_context"
                              : "reader_question_expand_request.context");
  request.messages.push_back({"system", system, {}, std::nullopt, std::nullopt});
  request.messages.push_back({"user",
                              build_question_expand_prompt(note_title, context, selected, question),
                              {},
                              std::nullopt,
                              std::nullopt});
  request.temperature = 0.35;
  request.web_search = false;
  return request;
}

// Trims, strips double quotes, then single ones, and trims again because removing quotes can
// expose inner spaces: "' Why now? '" ends as Why now? A reply of nothing but quotes becomes empty
// and is reported as a failure.
Result<std::string> clean_expanded_question_reply(std::string_view reply) {
  std::string_view text = trim_unicode_whitespace(reply);
  text = strip(text, '"');
  text = strip(text, '\'');
  text = trim_unicode_whitespace(text);
  if (text.empty()) return fail("empty ai response");
  return std::string(text);
}

}  // namespace bq::ai
