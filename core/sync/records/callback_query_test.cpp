/*
 * Runs whole queries through the pair reader, which also exercises the component decoder: one
 * table of accepted queries with their pairs in order, and one list that must fail.
 */
#include "core/sync/records/callback_query.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(CallbackQueryTest, ReadsEveryPieceInOrder) {
  struct Case {
    std::string_view query;
    Pairs pairs;
  };
  const Case cases[] = {
      {"code=a%2Fb&state=x+y", {{"code", "a/b"}, {"state", "x y"}}},
      {"a=b=c&flag", {{"a", "b=c"}, {"flag", ""}}},
      {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"", {{"", ""}}},
      {"&", {{"", ""}, {"", ""}}},
      {"v=50%", {{"v", "50%"}}},
      {"v=5%4", {{"v", "5%4"}}},
      {"v=%", {{"v", "%"}}},
      {"v=%c3%A9", {{"v", "\xc3\xa9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto pairs = read_callback_query_pairs(c.query);
    ASSERT_TRUE(pairs) << pairs.error().message;
    EXPECT_EQ(*pairs, c.pairs);
  }
}

TEST(CallbackQueryTest, BadEscapesFailTheWholeQuery) {
  // %zz and %g1 are no hexadecimal digits, while %FF and %e9 decode to bytes that are not UTF-8 by
  // themselves. In the first query the good pair ok=1 is lost with the bad one.
  for (std::string_view query : {"ok=1&v=%zz", "v=%FF", "%g1=2", "a=%e9"}) {
    SCOPED_TRACE(query);
    EXPECT_FALSE(read_callback_query_pairs(query));
  }
}

}  // namespace
}  // namespace bq::sync::records
