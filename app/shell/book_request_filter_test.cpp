#include "app/shell/book_request_filter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

namespace bq::app::shell {
namespace {

// Whether the rules block `url`, read as the engine reads them: in order,
// each matching rule blocking, or lifting the blocks before it.
bool blocked(const nlohmann::json& rules, const std::string& url) {
  bool block = false;
  for (const auto& rule : rules) {
    const std::regex filter(rule["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
    if (!std::regex_search(url, filter)) continue;
    block = rule["action"]["type"] == "block";
  }
  return block;
}

TEST(BookRequestFilter, RefusesEveryHostButTheResourceServersTokenPath) {
  const nlohmann::json rules = nlohmann::json::parse(book_request_rules());
  ASSERT_TRUE(rules.is_array());
  struct Case {
    const char* url;
    bool blocked;
  };
  const Case cases[] = {
      {"http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/__brindlequay_resource/v1/sessions/"
       "a1/resources/r2",
       false},
      {"bq-surface://book-ab/assets/v1/x.js", false},
      {"bq-app://localhost/reader.html", false},
      {"blob:bq-surface://book-ab/5f0c", false},
      {"data:image/png;base64,AAAA", false},
      {"asset://localhost/home/u/ReaderThemeAssets/t/bg.png", false},
      {"http://127.0.0.1:40123/probe", true},
      {"http://127.0.0.1:631/0123456789abcdef/admin", true},
      {"http://127.0.0.1:40123/__brindlequay_resource/v1/sessions/a1/resources/r2", true},
      {"http://localhost:40123/0123456789abcdef/__brindlequay_resource/", true},
      {"http://127.0.0.2:40123/0123456789abcdef/__brindlequay_resource/", true},
      {"https://example.org/0123456789abcdef/__brindlequay_resource/", true},
      {"http://example.org/?http://127.0.0.1:1/0123/__brindlequay_resource/", true},
      {"ws://127.0.0.1:40123/0123456789abcdef/__brindlequay_resource/", true},
      {"wss://example.org/socket", true},
      {"HTTP://EXAMPLE.ORG/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(blocked(rules, c.url), c.blocked) << c.url;
}

}  // namespace
}  // namespace bq::app::shell
