/*
 * Builds the model request for an answer from one prompt input. build_ask_book_answer_request
 * assembles the system text, puts the history after it and ends with the user message from
 * build_note_answer_request_text. The mode flag and the presence of selected segments steer both
 * texts, so the cutoff source named in the system message must match an element that the user
 * message writes. The title, hint, question and memory are escaped before they go between tags.
 */
#include "core/ai/generation/answer_prompt.h"

#include <utility>

#include "core/ai/generation/answer_request.h"
#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::ai {
namespace {

// The view points into the given string, so the prompt input must outlive it; a temporary would
// leave it dangling.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Writes the text as given: callers escape reader text first, or a title holding < would break the
// tags.
std::string element(std::string_view tag, std::string_view text) {
  return "<" + std::string(tag) + ">" + std::string(text) + "</" + std::string(tag) + ">";
}

constexpr std::string_view kEnglishAskBookMode =
    "Ask Book mode: answer the reader's latest request like a thoughtful reading companion. The "
    "newest user message outranks every older turn; when the reader corrects the direction, "
    "abandon the conflicting task immediately. The screen context locates the reading position "
    "but does not set the answer's scope. Answer at the scale requested—whole work, character "
    "line, theme or author background when asked—and focus on the current scene only when the "
    "question does.";

constexpr std::string_view kChineseAskBookMode =
    "当前是“问书”模式：像成熟的陪读对话一样回答读者刚提出的要求。最新一条用户消息优先于所有旧轮次"
    "；遇到“不是这个意思”“换个角度”“只回答……”等纠正时，立即放弃冲突的旧方向。当前画面说明读者提问"
    "时读到哪里，可用于定位人物、情节阶段和语境，但不自动限定回答范围。读者问整篇/"
    "整本、人物线、主题或作者背景时，就按该范围回答；读者问眼前内容时，再聚焦当前场景。回答自然、"
    "克制，并区分文本证据、通行知识与不确定推断。";

}  // namespace

domain::ReadingPromptPreset answer_reading_preset(const AskBookAnswerGenerateRequest& request) {
  if (request.prompt_preset) return *request.prompt_preset;
  if (request.spoiler_policy == AskBookSpoilerPolicy::kAvoid) {
    return domain::prompt_preset::SpoilerFree{};
  }
  return domain::prompt_preset::Humanities{};
}

std::string_view ask_book_mode_instruction(std::optional<std::string_view> locale) {
  const std::optional<std::string_view> normalised = prompt_locale(locale);
  // No locale after normalising means Chinese, the same as zh-Hans; other locales get the English
  // text.
  if (!normalised || *normalised == "zh-Hans") return kChineseAskBookMode;
  return kEnglishAskBookMode;
}

std::string build_note_answer_request_text(const AskBookAnswerPromptInput& input) {
  const std::optional<std::string_view> locale = view_of(input.locale);
  std::vector<std::string> parts = {"<note_answer_request>"};
  if (input.note_title && !is_blank(*input.note_title)) {
    parts.push_back(element("note_title", escape_html(trim_unicode_whitespace(*input.note_title))));
  }
  // Ask-book mode wins over a selection, so a conversation with selected segments still has the
  // mode ask_book_current_page; the segments are written below all the same.
  const std::string_view mode = input.ask_book_mode       ? "ask_book_current_page"
                                : input.selected_segments ? "selection_question"
                                                          : "cursor_question";
  parts.push_back(element("mode", mode));
  if (input.ask_book_mode) {
    parts.push_back("<task>write_one_contextual_book_answer</task>");
    parts.push_back(element("ask_book_policy",
                            prompt_instruction_line(locale, PromptInstruction::kAskBookPolicy)));
  } else {
    parts.push_back("<task>write_one_following_paragraph</task>");
  }
  push_user_profile_view(parts, input.user_profile_view);
  // Written even when there are no segments, so the context element that the cutoff source can
  // name is there.
  parts.push_back(format_context_segments("context", input.context_segments));
  if (input.selected_segments) {
    parts.push_back(format_context_segments("selected_context", *input.selected_segments));
  }
  if (input.supporting_segments) {
    parts.push_back(format_context_segments("supporting_context", *input.supporting_segments));
  }
  if (input.generation_hint && !is_blank(*input.generation_hint)) {
    const std::string_view hint = trim_unicode_whitespace(*input.generation_hint);
    // Both sides are trimmed, so a hint that differs from the question by outer spaces alone isn't
    // sent as a repeat.
    if (hint != trim_unicode_whitespace(input.question)) {
      parts.push_back("<generation_hint policy=\"secondary_non_authoritative\">" +
                      escape_html(hint) + "</generation_hint>");
    }
  }
  parts.push_back(element("current_turn_policy",
                          prompt_instruction_line(locale, PromptInstruction::kCurrentTurnPolicy)));
  parts.push_back("<question priority=\"highest\">" + escape_html(input.question) + "</question>");
  parts.push_back("</note_answer_request>");
  return join_prompt_parts(parts);
}

clients::LlmRequest build_ask_book_answer_request(const AskBookAnswerPromptInput& input,
                                                  const PromptOverrides& overrides) {
  const std::optional<std::string_view> locale = view_of(input.locale);
  // Chosen by presence, not by content: an engaged but empty selection would point the cutoff at
  // an element with no segments.
  const std::string_view cutoff_source = input.selected_segments
                                             ? "note_answer_request.selected_context"
                                             : "note_answer_request.context";
  std::string system = build_system_prompt(overrides, PromptKind::kNoteGeniusGenerate, locale);
  if (input.ask_book_mode) {
    system += "\n\n";
    system += ask_book_mode_instruction(locale);
  }
  // Memory goes into the system message ahead of the reading preset, marked as secondary to the
  // current message; a blank one leaves no empty tags.
  if (input.memory_text && !is_blank(*input.memory_text)) {
    system +=
        "\n\n<conversation_memory policy=\"secondary_may_be_incomplete_current_user_wins\">\n" +
        escape_html(trim_unicode_whitespace(*input.memory_text)) + "\n</conversation_memory>";
  }
  system += "\n\n";
  system += reading_preset_block(input.preset, locale, cutoff_source);

  clients::LlmRequest request;
  request.messages.reserve(input.history.size() + 2);
  // The order matters: system, then the history as given, oldest first, then the current question.
  // The 2 in the reserve stands for the two messages added here.
  request.messages.push_back({"system", std::move(system), {}, std::nullopt, std::nullopt});
  for (const clients::LlmMessage& message : input.history) request.messages.push_back(message);
  request.messages.push_back(
      {"user", build_note_answer_request_text(input), {}, std::nullopt, std::nullopt});
  request.temperature = 0.7;
  request.tool_choice = std::nullopt;
  request.web_search = false;
  return request;
}

}  // namespace bq::ai
