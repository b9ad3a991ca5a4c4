/*
 * Prepares what the AI tasks take from the user: stored prompt texts, the locale and the context
 * segments. The functions keep no state and do not depend on each other. They share one rule, that
 * text is compared and kept without its outer Unicode white space and that blank text counts as
 * absent, with same_trimmed as the stricter exception.
 */
#include "core/ai/task_utils.h"

#include <algorithm>
#include <utility>

#include "core/ai/ai_config.h"
#include "core/utils/text.h"

namespace bq::ai {

PromptOverrides load_prompt_overrides(db::Connection& conn) {
  PromptOverrides out;
  // Asks for the known kinds one by one, so a row stored under any other key is never loaded.
  for (const PromptKind kind : kPromptKinds) {
    const std::string key(prompt_kind_key(kind));
    auto value = db::query_optional<std::string>(
        conn, "SELECT value FROM ai_prompt_overrides WHERE prompt_key = ?1", &db::Statement::text,
        key);
    // The first test is a failed query, the second a missing row. Both skip just this kind, and
    // the other overrides still load.
    if (!value || !*value) continue;
    const std::string_view text = trim_unicode_whitespace(**value);
    if (!text.empty()) out.emplace(key, std::string(text));
  }
  return out;
}

void apply_prompt_locale(const settings::SettingsStore& store, std::optional<std::string>& locale) {
  const std::optional<std::string> language = read_app_language(store);
  std::optional<std::string_view> chosen =
      prompt_locale(language ? std::optional<std::string_view>(*language) : std::nullopt);
  // Reached when the settings hold no language or one without prompts; only then does the locale
  // that was sent count. On return the locale is always set.
  if (!chosen && locale) chosen = prompt_locale(*locale);
  // The interface shows English for a language it does not know (the C
  // locale of containers and minimal installs among them): so do prompts.
  locale = std::string(chosen.value_or("en"));
}

Result<std::vector<AskBookContextSegment>> collect_context_segments(
    const std::vector<AskBookContextSegment>& segments) {
  std::vector<AskBookContextSegment> out;
  for (const AskBookContextSegment& segment : segments) {
    if (is_blank(segment.text)) continue;
    AskBookContextSegment kept = segment;
    kept.text = std::string(trim_unicode_whitespace(segment.text));
    // The pointers lead into the copy, so the caller's segments stay as they were. A chapter label
    // "  Two " becomes "Two" and an href of spaces becomes none. An optional text that is not in
    // this list keeps its blanks.
    for (std::optional<std::string>* field :
         {&kept.book_title, &kept.book_author, &kept.book_uuid, &kept.chapter_label, &kept.href,
          &kept.cfi_range, &kept.search_hint, &kept.locator_json, &kept.source_snapshot,
          &kept.translation_block_uuid}) {
      *field = trimmed_or_none(*field ? std::optional<std::string_view>(**field) : std::nullopt);
    }
    out.push_back(std::move(kept));
  }
  // Covers an empty input as well as one where each segment was blank.
  if (out.empty()) return fail("missing note genius context");
  return out;
}

namespace {

bool has_text(const std::optional<std::string>& text) { return text && !is_blank(*text); }

// A missing value equals only another missing one: none and " " differ, although "" and " " are
// the same.
bool same_trimmed(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return trim_unicode_whitespace(*a) == trim_unicode_whitespace(*b);
}

// One way to name the book and one position are enough, so a title with a chapter label passes
// without any book id.
bool located_excerpt(const AskBookContextSegment& s) {
  return s.kind == AskBookContextKind::kBookExcerpt && !is_blank(s.text) &&
         (has_text(s.book_uuid) || has_text(s.book_title)) &&
         (has_text(s.cfi_range) || has_text(s.href) || has_text(s.chapter_label) ||
          has_text(s.locator_json));
}

}  // namespace

bool is_current_page_excerpt_set(const std::vector<AskBookContextSegment>& context,
                                 const std::vector<AskBookContextSegment>* selected) {
  if (context.empty() || context.size() > 3) return false;
  if (!std::all_of(context.begin(), context.end(), located_excerpt)) return false;
  if (selected == nullptr || selected->empty()) return true;
  // Must come before the loop, which uses the context's indexes on the selection.
  if (selected->size() != context.size()) return false;
  // Compares pair by pair, so the same excerpts in another order do not match. Title, chapter
  // label and locator are not compared; a difference there alone still gives true.
  for (size_t i = 0; i < context.size(); ++i) {
    const auto& a = context[i];
    const auto& b = (*selected)[i];
    if (a.kind != b.kind || trim_unicode_whitespace(a.text) != trim_unicode_whitespace(b.text) ||
        !same_trimmed(a.book_uuid, b.book_uuid) || !same_trimmed(a.cfi_range, b.cfi_range) ||
        !same_trimmed(a.href, b.href)) {
      return false;
    }
  }
  return true;
}

}  // namespace bq::ai
