// The locales of the texts added to AI prompts, and the mapping of any
// language text (a setting, a browser locale) onto them.
#pragma once

#include <optional>
#include <string_view>

namespace bq::domain {

inline constexpr std::string_view kPromptLocales[] = {
    "zh-Hans", "zh-HK", "zh-TW", "en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru"};

// One of kPromptLocales; none for an absent, empty or unknown text. Only the
// first two letters decide for the non-Chinese languages (en-US, english
// and pt-BR give "en" and "pt"); Chinese goes by region or script.
std::optional<std::string_view> normalize_ai_locale(std::optional<std::string_view> text);

}  // namespace bq::domain
