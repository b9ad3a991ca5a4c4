/*
 * Checks how keys are read from a table of locator and CFI pairs, then how finished keys sort. The
 * table fixes which source wins, which parts of a CFI are skipped and which malformed input gives
 * no key.
 */
#include "core/services/thought_export/location_key.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::thought_export {
namespace {

using Key = std::optional<ThoughtLocationKey>;
std::optional<std::string_view> none = std::nullopt;

TEST(ThoughtLocationKey, ReadsLocatorsAndCfis) {
  // Rows with a CFI inside JSON use the x delimiter, because the text holds a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  const struct {
    std::optional<std::string_view> locator;
    // In the range row the start ":3" joins the parent and the end ":9" is dropped. The 21-digit
    // row overflows 64 bits and gives no key.
    std::optional<std::string_view> cfi;
    Key expected;
  } cases[] = {
      {R"({"page_index":12})", none, ThoughtLocationKey{0, {12, 0}}},
      {R"({"page_index":12,"chunk_index":-1})", none, ThoughtLocationKey{0, {12, 0}}},
      {R"x({"page_index":"12","cfi":"epubcfi(/6/2)"})x", none, ThoughtLocationKey{1, {6, 2}}},
      {R"({"source":"kindle_clippings","location_start":1234})", none,
       ThoughtLocationKey{2, {1234}}},
      {R"({"source":"kindle_clippings","location_start":-1})", "epubcfi(/6/8)",
       ThoughtLocationKey{1, {6, 8}}},
      {none, "epubcfi(/6/4[chap01]!/4/2/1:3)", ThoughtLocationKey{1, {6, 4, 4, 2, 1, 3}}},
      {none, "epubcfi(/6/4[chap01]!/4/2/1,:3,:9)", ThoughtLocationKey{1, {6, 4, 4, 2, 1, 3}}},
      {none, "epubcfi(/6/4[a^]b]!/2)", ThoughtLocationKey{1, {6, 4, 2}}},
      {none, "epubcfi(/6/4[;s=b]:3)", ThoughtLocationKey{1, {6, 4, 3}}},
      {none, "epubcfi()", std::nullopt},
      {none, "epubcfi(/6/4:3~1.5)", std::nullopt},
      {none, "epubcfi(/6/4@3:4)", std::nullopt},
      {none, "epubcfi(/6/123456789012345678901)", std::nullopt},
      {none, "pdf-page:+7", ThoughtLocationKey{0, {7, 0}}},
      {none, "pdf-page:+", std::nullopt},
      {none, "pdf-page:-3", std::nullopt},
      {R"x({"cfi_range":"epubcfi(/6/2)"})x", "epubcfi(/6/10)", ThoughtLocationKey{1, {6, 10}}},
      {R"({"cfi":7})", none, std::nullopt},
      {"not json", "epubcfi(/2)", ThoughtLocationKey{1, {2}}},
      {none, none, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thought_location_key(c.locator, c.cfi), c.expected)
        << c.locator.value_or("-") << " " << c.cfi.value_or("-");
  }
}

TEST(ThoughtLocationKey, OrdersBySchemeThenNumbers) {
  // The large page number shows that the scheme is compared before the numbers.
  const ThoughtLocationKey page{0, {900, 0}};
  const ThoughtLocationKey short_cfi{1, {6, 4}};
  const ThoughtLocationKey long_cfi{1, {6, 4, 2}};
  const ThoughtLocationKey kindle{2, {1}};
  EXPECT_LT(page, short_cfi);
  EXPECT_LT(short_cfi, long_cfi);
  EXPECT_LT(long_cfi, kindle);
  // The second numbers decide, 2 before 4, so the 8 is not reached. The outer parentheses keep the
  // macro from splitting its arguments at the commas in braces.
  EXPECT_LT((ThoughtLocationKey{1, {6, 2, 8}}), (ThoughtLocationKey{1, {6, 4, 2}}));
}

}  // namespace
}  // namespace bq::thought_export
