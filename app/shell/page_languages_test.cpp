#include "app/shell/page_languages.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

using Tags = std::vector<std::string>;

TEST(PageLanguagesTest, TheChosenLanguageLeadsTheSystemsOnce) {
  const Tags german_system = {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"};
  struct Case {
    const char* chosen;
    Tags system;
    Tags expected;
  };
  const Case cases[] = {
      {"fr", german_system, {"fr", "de-DE", "de"}},
      {"", german_system, {"de-DE", "de"}},
      // Told apart from the system's only by case: once.
      {"de-de", german_system, {"de-de", "de"}},
      {"zh-Hans", {"C"}, {"zh-Hans"}},
      // The C locale names no language: the engine's own default.
      {"", {"C"}, {"en-US"}},
      {"", {"POSIX"}, {"en-US"}},
      {"", {}, {"en-US"}},
      {"", {"sr_RS@latin", "sr_RS", "sr", "C"}, {"sr-RS", "sr"}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_languages(c.chosen, c.system), c.expected) << c.chosen;
}

}  // namespace
}  // namespace bq::app::shell
