/*
 * Prepares the note title and concept lookup tasks and turns them into model requests. Preparation
 * checks the fast model's configuration, settles the prompt locale, builds the user's profile view
 * and loads the prompt overrides; all of this reads the settings store. The request builders then
 * work from the finished task alone and need no store. A concept lookup also writes a row of
 * profile evidence during preparation, after the configuration check and before the view is built.
 * Title replies have their own cleaning step here.
 */
#include "core/ai/one_shot_tasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/ai/task_utils.h"
#include "core/library/profile/profile_context.h"
#include "core/library/profile/profile_evidence.h"
#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::ai {
namespace {

namespace profile = library::profile;

constexpr std::string_view kConceptSourceType = "reader_concept_lookup";
// Counted in characters, not bytes, so a cut never splits a multi-byte character.
constexpr size_t kConceptContextChars = 900;

// The profile view the back end builds for a task, in the prompt locale.
Result<std::optional<std::string>> profile_view(const settings::SettingsStore& store,
                                                profile::ProfileUsage usage, int64_t now,
                                                const std::optional<std::string>& locale) {
  return profile::build_profile_prompt_context(store.db, usage, now, locale);
}

// Gives the fast model's configuration for one feature, or the validation error. Both preparations
// call it first, so an incomplete configuration ends them before anything is written.
Result<domain::LlmConfig> fast_config(const settings::SettingsStore& store, std::string_view key,
                                      const LlmTransportRules& rules) {
  domain::LlmConfig config = resolve_ai_feature_config(store, key, std::nullopt).fast;
  BQ_CHECK(validate_llm_config(config, false, rules));
  return config;
}

clients::LlmRequest system_and_user(std::string system, std::string user, double temperature) {
  clients::LlmRequest request;
  request.messages.push_back({"system", std::move(system), {}, std::nullopt, std::nullopt});
  request.messages.push_back({"user", std::move(user), {}, std::nullopt, std::nullopt});
  request.temperature = temperature;
  request.tool_choice = std::nullopt;
  return request;
}

// The view points into the given string, which must outlive it. Passing a temporary would leave it
// dangling.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The 64-bit FNV-1a hash as 16 lower-case hex digits.
std::string fnv1a_hex(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
    // same text would hash differently from one platform to another. The multiplication wraps
    // modulo 2^64, which is well defined for unsigned values.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

// An absent value becomes an explicit JSON null, so the metadata has the same keys in each row.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

Result<NoteTitleTask> prepare_note_title_suggestion(const settings::SettingsStore& store,
                                                    NoteTitleSuggestRequest request, int64_t now,
                                                    const LlmTransportRules& rules) {
  domain::LlmConfig config = BQ_TRY(fast_config(store, "note_title", rules));
  // The locale must be settled before the next step, because the profile view is built in it.
  apply_prompt_locale(store, request.locale);
  // Overwrites whatever view the request came with, even when the new one is empty.
  request.user_profile_view =
      BQ_TRY(profile_view(store, profile::ProfileUsage::kNoteAnswering, now, request.locale));
  return NoteTitleTask{std::move(request), std::move(config), load_prompt_overrides(store.db)};
}

std::string build_note_title_prompt(const std::vector<AskBookContextSegment>& segments,
                                    const std::optional<std::string>& profile_view) {
  std::vector<std::string> parts = {"<note_title_suggest_request>",
                                    "<task>generate_one_brief_note_title</task>"};
  push_user_profile_view(parts, profile_view);
  parts.push_back(format_context_segments("context", segments));
  parts.push_back("</note_title_suggest_request>");
  return join_prompt_parts(parts);
}

clients::LlmRequest build_note_title_request(const NoteTitleTask& task) {
  // A note without text still asks, with an empty context.
  auto segments = collect_context_segments(task.request.context_segments);
  // When all segments are blank, collect_context_segments returns an error; it is replaced by an
  // empty list here, so this builder cannot fail.
  return system_and_user(
      build_system_prompt(task.overrides, PromptKind::kNoteTitleSuggest,
                          view_of(task.request.locale)),
      build_note_title_prompt(segments ? *segments : std::vector<AskBookContextSegment>{},
                              task.request.user_profile_view),
      0.4);
}

Result<std::string> clean_note_title_reply(std::string_view reply) {
  std::string_view text = trim_unicode_whitespace(reply);
  // Double quotes go first, then single ones, with any number removed at each end: ""'' loses its
  // double quotes in the first round and the rest in the second. This happens before the cut to
  // one line, so a quote that ends the first line stays when more lines follow.
  for (const char quote : {'"', '\''}) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  }
  // Without a line break, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\n'));
  // A reply with CRLF line ends leaves the \r behind at the cut.
  if (text.ends_with('\r')) text.remove_suffix(1);
  text = trim_unicode_whitespace(text);
  // Checked last, since a reply of quotes alone becomes empty only after the steps above.
  if (text.empty()) return fail("empty ai response");
  return std::string(text);
}

// Stores the selection as evidence where allowed, then returns the request with a fresh profile
// view. A failed lookup, insert or view build ends the whole preparation.
Result<ReaderSelectionConceptRequest> record_reader_concept_evidence(
    const settings::SettingsStore& store, ReaderSelectionConceptRequest request, int64_t now) {
  std::optional<profile::ProfileBookRef> book;
  // The book stays empty both when no uuid was sent and when the library does not know the uuid.
  if (request.book_uuid) book = BQ_TRY(profile::lookup_profile_book(store.db, *request.book_uuid));
  const std::string snapshot = collapse_unicode_whitespace(request.text);
  // Only a known book can be excluded; a lookup without one is recorded. A blank selection leaves
  // no row, and the error for it comes later, from build_reader_concept_request.
  if (!(book && book->excluded) && !snapshot.empty()) {
    profile::NewProfileEvidence evidence;
    evidence.source_type = std::string(kConceptSourceType);
    // The id joins the uuid as sent, even an unknown one, with a hash of time and text. The same
    // text looked up again at the same time gets the same id and does not add a second row.
    evidence.source_id = fmt::format("reader_lookup:{}:{}", request.book_uuid.value_or(""),
                                     fnv1a_hex(fmt::format("{}:{}", now, snapshot)));
    if (book) evidence.book_uuid = book->uuid;
    evidence.occurred_at = now;
    evidence.captured_at = now;
    // Longer selections weigh more: 90 characters give 1.0. Up to 40 characters the lower bound of
    // 0.45 holds, and from 126 on the upper bound of 1.4, so 200 characters (about 2.22) also give
    // 1.4.
    evidence.base_weight = std::clamp(static_cast<double>(utf8_length(snapshot)) / 90.0, 0.45, 1.4);
    evidence.half_life_days = 90;
    evidence.text = snapshot;
    evidence.metadata = nlohmann::json{{"book_author", text_or_null(request.book_author)},
                                       {"book_title", request.book_title},
                                       {"chapter_label", text_or_null(request.chapter_label)},
                                       {"context_text", text_or_null(request.context_text)}};
    BQ_CHECK(profile::insert_user_profile_evidence(store.db, std::move(evidence)));
  }
  // Building the view weighs the evidence first.
  request.user_profile_view =
      BQ_TRY(profile_view(store, profile::ProfileUsage::kReaderLookup, now, request.locale));
  return request;
}

Result<ReaderConceptTask> prepare_reader_concept_lookup(const settings::SettingsStore& store,
                                                        ReaderSelectionConceptRequest request,
                                                        int64_t now,
                                                        const LlmTransportRules& rules) {
  // Must stay ahead of the evidence step: a lookup that cannot run for lack of a model must leave
  // no row.
  domain::LlmConfig config = BQ_TRY(fast_config(store, "reader_lookup", rules));
  apply_prompt_locale(store, request.locale);
  // Needs the locale set above, as it also builds the profile view.
  request = BQ_TRY(record_reader_concept_evidence(store, std::move(request), now));
  return ReaderConceptTask{std::move(request), std::move(config), load_prompt_overrides(store.db)};
}

std::string build_reader_concept_prompt(std::string_view text, std::string_view book_title,
                                        const std::optional<std::string>& book_author,
                                        const std::optional<std::string>& chapter_label,
                                        const std::optional<std::string>& local_context,
                                        const std::optional<std::string>& profile_view,
                                        std::optional<std::string_view> locale) {
  // Trims and escapes the value, so that a < or & in a title or passage stays text and cannot open
  // or close an element of the prompt.
  const auto element = [](std::string_view tag, std::string_view value) {
    return fmt::format("<{0}>{1}</{0}>", tag, escape_html(trim_unicode_whitespace(value)));
  };
  // A value of white space alone counts as absent, so no empty element is written for it.
  const auto present = [](const std::optional<std::string>& value) {
    return value && !is_blank(*value);
  };
  std::vector<std::string> parts = {"<reader_selection_concept_request>",
                                    element("book_title", book_title)};
  if (present(book_author)) parts.push_back(element("book_author", *book_author));
  if (present(chapter_label)) parts.push_back(element("chapter", *chapter_label));
  const bool has_context = present(local_context);
  if (has_context) parts.push_back(element("local_context", *local_context));
  push_user_profile_view(parts, profile_view);
  parts.push_back("<task>explain_selected_concept</task>");
  parts.push_back(
      element("style_policy", prompt_instruction_line(locale, PromptInstruction::kConceptStyle)));
  parts.push_back(element("coverage_policy", concept_coverage_text(locale)));
  // The markers can only occur in the passage, so their policy is sent just when there is one.
  if (has_context) {
    parts.push_back(
        element("selection_marker_policy",
                prompt_instruction_line(locale, PromptInstruction::kConceptSelectionMarkers)));
  }
  parts.push_back(element("selected_text", text));
  parts.push_back("</reader_selection_concept_request>");
  return join_prompt_parts(parts);
}

// Fails on a blank selection or book title. Preparation does not check these, so callers must
// handle an error here even for a task that was prepared successfully.
Result<clients::LlmRequest> build_reader_concept_request(const ReaderConceptTask& task) {
  const ReaderSelectionConceptRequest& r = task.request;
  // This view and the title's point into the task, which outlives the calls below.
  const std::string_view text = trim_unicode_whitespace(r.text);
  if (text.empty()) return fail("missing reader concept text");
  const std::string_view title = trim_unicode_whitespace(r.book_title);
  if (title.empty()) return fail("missing reader concept book title");
  std::optional<std::string> local_context;
  if (r.context_text) {
    // Collapsing comes before the cut, so line breaks and indentation do not use up the 900
    // characters. A passage that collapses to nothing is treated as not given.
    const std::string collapsed = collapse_unicode_whitespace(*r.context_text);
    if (!collapsed.empty())
      local_context = std::string(utf8_prefix(collapsed, kConceptContextChars));
  }
  return system_and_user(
      build_system_prompt(task.overrides, PromptKind::kReaderSelectionConcept, view_of(r.locale)),
      build_reader_concept_prompt(text, title, r.book_author, r.chapter_label, local_context,
                                  r.user_profile_view, view_of(r.locale)),
      0.2);
}

}  // namespace bq::ai
