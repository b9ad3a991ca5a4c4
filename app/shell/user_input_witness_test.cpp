/*
 * Runs tables of reports and page addresses through the parser and the address check, as plain
 * strings with no web view. The script itself is not run here.
 */
#include "app/shell/user_input_witness.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::app::shell {
namespace {

// Expected payloads list their names alphabetically, since nlohmann::json sorts an object's keys
// and the comparison is with dump()'s text. The two overlong rows meet different limits: the
// 33-letter key is one byte over the key's limit in a report of 112 bytes, while the 300 spaces
// take a valid pointer report past 256.
TEST(UserInputWitness, PassesOnlyTheReportsItMakes) {
  struct Case {
    std::string text;
    std::optional<std::string> payload;  // as JSON text
  } cases[] = {
      {R"({"kind":"key","key":"b","shift":false,"ctrl":true,"alt":false,"editable":false})",
       R"({"alt":false,"ctrl":true,"editable":false,"key":"b","kind":"key","shift":false})"},
      {R"({"kind":"pointer"})", R"({"kind":"pointer"})"},
      // Nothing but what the report carries goes on.
      {R"({"kind":"wheel","deltaY":9000,"cfi":"x"})", R"({"kind":"wheel"})"},
      {R"({"kind":"key","key":"End","shift":false,"ctrl":false,"alt":false,"editable":false,"isTrusted":true,"turn":"last"})",
       R"({"alt":false,"ctrl":false,"editable":false,"key":"End","kind":"key","shift":false})"},
      // A key without each of its flags, or with a flag that is no boolean.
      {R"({"kind":"key","key":"b","ctrl":true})", std::nullopt},
      {R"({"kind":"key","key":"b","shift":0,"ctrl":1,"alt":0,"editable":0})", std::nullopt},
      {R"({"kind":"key","key":"","shift":false,"ctrl":false,"alt":false,"editable":false})",
       std::nullopt},
      {R"({"kind":"key","key":")" + std::string(33, 'a') +
           R"(","shift":false,"ctrl":false,"alt":false,"editable":false})",
       std::nullopt},
      {R"({"kind":"key","key":7,"shift":false,"ctrl":false,"alt":false,"editable":false})",
       std::nullopt},
      {R"({"kind":"selection","text":"x"})", std::nullopt},
      {R"({"kind":["pointer"]})", std::nullopt},
      {R"(["pointer"])", std::nullopt},
      {R"("pointer")", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
      {R"({"kind":"pointer","pad":")" + std::string(300, ' ') + R"("})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row, cut to 80 bytes so that the padded one does not flood the output.
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto payload = input_witness_payload(c.text);
    // Stops the test on a mismatch, so that *c.payload below is read only when it holds a text.
    ASSERT_EQ(payload.has_value(), c.payload.has_value());
    if (payload) EXPECT_EQ(payload->dump(), *c.payload);
  }
}

// Either parameter is enough alone. The refused rows hold near misses: a value of 0, an empty
// origin, names that merely contain the right one, and a query that stands inside the fragment.
TEST(UserInputWitness, GoesOnlyWherePagesMayShowBooksRunningScripts) {
  const struct {
    const char* uri;
    bool needed;
  } cases[] = {
      {"bq-app://localhost/reader.html?bookUuid=a&allowJavaScript=1&bookOrigin=b-1f", true},
      {"bq-app://localhost/reader.html?allowJavaScript=1", true},
      {"bq-app://localhost/reader.html?bookOrigin=b-1f", true},
      {"http://127.0.0.1:5173/reader.html?x=1&allowJavaScript=1#top", true},
      {"bq-app://localhost/reader.html", false},
      {"bq-app://localhost/reader.html?bookUuid=a&singleWindow=1", false},
      {"bq-app://localhost/reader.html?allowJavaScript=0", false},
      {"bq-app://localhost/reader.html?bookOrigin=", false},
      {"bq-app://localhost/reader.html?xallowJavaScript=1&bookOriginx=b", false},
      {"bq-app://localhost/reader.html#?allowJavaScript=1", false},
      {"bq-app://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_needs_input_witness(c.uri), c.needed) << c.uri;
}

}  // namespace
}  // namespace bq::app::shell
