/*
 * Checks the rules that book_request_rules() returns as JSON text against a table of addresses,
 * without starting a web view. The rules are parsed once; each case then passes them with a URL
 * and a load type to blocked(), a small model of the engine's matching, and its answer is compared
 * with the expected one. The results therefore hold only as far as that model agrees with the
 * engine.
 */
#include "app/shell/book_request_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

namespace bq::app::shell {
namespace {

// Whether the rules block `url` loaded as `type` ("media", "image"...),
// read as the engine reads them: in order, each matching rule blocking, or
// lifting the blocks before it.
bool blocked(const nlohmann::json& rules, const std::string& url, const std::string& type) {
  bool block = false;
  for (const auto& rule : rules) {
    const std::regex filter(rule["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
    if (!std::regex_search(url, filter)) continue;
    // A rule without a resource-type list applies to every type of load.
    if (const auto types = rule["trigger"].find("resource-type"); types != rule["trigger"].end()) {
      if (std::find(types->begin(), types->end(), type) == types->end()) continue;
    }
    // Assigned rather than accumulated, with no early exit: the last matching rule decides, so a
    // block followed by a matching rule of another action ends as false.
    block = rule["action"]["type"] == "block";
  }
  return block;
}

TEST(BookRequestFilter, RefusesEveryHostButTheResourceServersSoundAndVideo) {
  const nlohmann::json rules = nlohmann::json::parse(book_request_rules());
  ASSERT_TRUE(rules.is_array());
  struct Case {
    const char* url;
    const char* type;
    bool blocked;
  };
  const char* server =
      "http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/__brindlequay_resource/v1/sessions/"
      "a1/resources/r2";
  // The refused media cases each spoil part of the allowed address: the token or route is absent,
  // the host or scheme differs, or the loopback address stands only in a query.
  const Case cases[] = {
      {server, "media", false},
      {server, "image", true},
      {server, "font", true},
      {server, "fetch", true},
      {server, "style-sheet", true},
      {server, "document", true},
      {"bq-surface://book-ab/assets/v1/x.js", "script", false},
      {"bq-surface://book-ab/__brindlequay_resource/v1/sessions/a1/resources/r2", "fetch", false},
      {"bq-surface://localhost/book/a1/OEBPS/ch1.xhtml", "document", false},
      {"bq-app://localhost/reader.html", "document", false},
      {"blob:bq-surface://book-ab/5f0c", "document", false},
      {"data:image/png;base64,AAAA", "image", false},
      {"asset://localhost/home/u/ReaderThemeAssets/t/bg.png", "image", false},
      {"http://127.0.0.1:40123/probe", "media", true},
      {"http://127.0.0.1:631/0123456789abcdef/admin", "media", true},
      {"http://127.0.0.1:40123/__brindlequay_resource/v1/sessions/a1/resources/r2", "media", true},
      {"http://localhost:40123/0123456789abcdef/__brindlequay_resource/", "media", true},
      {"http://127.0.0.2:40123/0123456789abcdef/__brindlequay_resource/", "media", true},
      {"https://example.org/0123456789abcdef/__brindlequay_resource/", "media", true},
      {"http://example.org/?http://127.0.0.1:1/0123/__brindlequay_resource/", "media", true},
      {"ws://127.0.0.1:40123/0123456789abcdef/__brindlequay_resource/", "websocket", true},
      {"wss://example.org/socket", "websocket", true},
      {"HTTP://EXAMPLE.ORG/", "image", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blocked(rules, c.url, c.type), c.blocked) << c.url << " " << c.type;
}

}  // namespace
}  // namespace bq::app::shell
