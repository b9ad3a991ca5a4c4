/*
 * Runs normalize_ai_locale over a table of absent, short, padded, mixed-case, regional and
 * unsupported texts.
 */
#include "core/domain/prompt_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::domain {
namespace {

TEST(PromptLocale, MapsLanguageTextsOntoThePromptLocales) {
  const struct {
    std::optional<std::string> text;
    // Absent means that the text must map to no locale.
    std::optional<std::string> locale;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"e", std::nullopt},
      {"  EN-us ", "en"},
      {"english", "en"},
      {"pt-BR", "pt"},
      {"zh", "zh-Hans"},
      {"zh-CN", "zh-Hans"},
      {"zh-Hant", "zh-Hans"},
      {"zh-HK", "zh-HK"},
      {"zh-MO", "zh-HK"},
      {"zh-Hant-HK", "zh-HK"},
      {"zh-TW", "zh-TW"},
      {"zh-Hant-TW", "zh-TW"},
      {"nl", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing input, since all rows share one assertion.
    SCOPED_TRACE(c.text.value_or("<none>"));
    const auto got =
        normalize_ai_locale(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
    // The view is copied into a string so that both sides have the same type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.locale);
  }
}

}  // namespace
}  // namespace bq::domain
