/*
 * Pins down the exact output of the prompt helpers: locale mapping, system prompts with overrides,
 * context segments, the profile view and the check for empty replies. Expected strings are written
 * out in full, so a change in spacing, attribute order or escaping fails here. The tests share no
 * state and build their own input.
 */
#include "core/ai/prompt_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::ai {
namespace {

TEST(PromptLocale, MapsLocaleTextsToPromptLocales) {
  // Input and expectation are both optional, so a missing locale and an empty string can be listed
  // as separate cases. "zh-Hant" and "yue-Hant-HK" guard the order and the substring checks of the
  // Chinese branch.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {" EN-gb ", "en"},         {"english", "en"},
      {"pt-BR", "pt"},           {"ptbr", "pt"},
      {"zh-Hant-TW", "zh-TW"},   {"zh-tw", "zh-TW"},
      {"zh-Hant", "zh-Hans"},    {"zh-CN", "zh-Hans"},
      {"zh-MO", "zh-HK"},        {"yue-Hant-HK", "zh-HK"},
      {"x", std::nullopt},       {"", std::nullopt},
      {"tlh", std::nullopt},     {std::nullopt, std::nullopt},
      {"zh_TW", "zh-TW"},        {"zh_HK.UTF-8", "zh-HK"},
      {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto got = prompt_locale(text ? std::optional<std::string_view>(*text) : std::nullopt);
    // The result is copied into an optional string to match the type of the expectation; the
    // streamed input shows which case failed.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, expected)
        << text.value_or("(none)");
  }
}

TEST(SystemPrompt, OverrideReplacesTheInstructionButNeverTheOutputLanguage) {
  PromptOverrides overrides;
  EXPECT_EQ(build_system_prompt(overrides, PromptKind::kNoteTitleSuggest, "fr"),
            std::string(default_system_prompt(PromptKind::kNoteTitleSuggest, "fr")) +
                "\n\nProduisez la réponse en français.");
  // A whitespace-only override must behave as if it were absent, and a missing locale must select
  // the Simplified Chinese prompt.
  overrides["note_title_suggest"] = "   ";
  EXPECT_EQ(build_system_prompt(overrides, PromptKind::kNoteTitleSuggest, std::nullopt),
            std::string(default_system_prompt(PromptKind::kNoteTitleSuggest, "zh-Hans")) +
                "\n\n请使用简体中文输出。");
  overrides["note_title_suggest"] = " Say one word. ";
  // "klingon" starts with none of the known codes, so the language line falls back to Chinese
  // while the trimmed override stays in place.
  EXPECT_EQ(build_system_prompt(overrides, PromptKind::kNoteTitleSuggest, "klingon"),
            "Say one word.\n\n请使用简体中文输出。");
  // The map still holds an override for the title prompt here, which shows that one kind's
  // override does not affect another.
  EXPECT_EQ(build_system_prompt(overrides, PromptKind::kReaderSelectionConcept, "en-US"),
            std::string(default_system_prompt(PromptKind::kReaderSelectionConcept, "en")) +
                "\n\nOutput in English.");
}

TEST(ContextSegments, AreNumberedWithEscapedAttributesAndText) {
  AskBookContextSegment excerpt;
  excerpt.kind = AskBookContextKind::kBookExcerpt;
  excerpt.text = "He said \"<no>\" & left.";
  excerpt.book_title = "The \"Quay\"";
  // Empty but present, so the attribute is expected as chapter="", whereas the unset author and
  // uuid are left out.
  excerpt.chapter_label = "";
  excerpt.href = "c1.xhtml";
  // Set on purpose for a kind that does not write it; source_text must appear on the AI answer
  // alone.
  excerpt.source_snapshot = "ignored for excerpts";
  AskBookContextSegment answer;
  answer.kind = AskBookContextKind::kAiResponse;
  answer.text = "An answer";
  answer.source_snapshot = "asked";
  EXPECT_EQ(format_context_segments("context", {excerpt, answer}),
            "<context>\n"
            "<segment index=\"1\" kind=\"book_excerpt\" book_title=\"The &quot;Quay&quot;\" "
            "chapter=\"\" href=\"c1.xhtml\">\n"
            "He said \"&lt;no&gt;\" &amp; left.\n"
            "</segment>\n"
            "<segment index=\"2\" kind=\"ai_response\" source_text=\"asked\">\n"
            "An answer\n"
            "</segment>\n"
            "</context>");
  EXPECT_EQ(format_context_segments("context", {}), "<context>\n\n</context>");
}

TEST(PromptParts, ProfileViewAndNonEmptyReply) {
  std::vector<std::string> parts;
  push_user_profile_view(parts, std::nullopt);
  // Both the absent and the blank view must leave the list empty, not add an empty element.
  push_user_profile_view(parts, std::string(" \n "));
  EXPECT_TRUE(parts.empty());
  push_user_profile_view(parts, std::string("  likes <poems>  "));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0],
            "<user_profile_view policy=\"secondary_context_only\">\nlikes &lt;poems&gt;\n"
            "</user_profile_view>");
  EXPECT_EQ(require_nonempty_ai_response("  word \n"), "word");
  EXPECT_EQ(require_nonempty_ai_response(" \n\t ").error().display(), "empty ai response");
}

}  // namespace
}  // namespace bq::ai
