/*
 * Pins the filter's text format, its bit layout and the answers of the query functions. Several
 * checks compare a Result<bool> with true or false, which needs a successful call, while
 * EXPECT_FALSE on the bare Result asks for a failed one. The distinction matters when a case is
 * added.
 */
#include "core/sync/log/routing_filter.h"

#include <gtest/gtest.h>

#include "core/sync/log/log_test_support.h"

namespace bq::sync::log {
namespace {

TEST(RoutingFilterTest, OnlyExactLowerCaseHexTextsParse) {
  const std::string zeros(4096, '0');
  EXPECT_TRUE(parse_routing_filter(zeros));
  // One character short, one too many, an upper-case digit at the start and a non-hex letter at
  // the very end, so both length and alphabet are checked up to the last position.
  const std::string bad[] = {std::string(4095, '0'), std::string(4097, '0'),
                             "A" + std::string(4095, '0'), std::string(4095, '0') + "g"};
  for (const std::string& text : bad) {
    auto r = parse_routing_filter(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid v3 book filter");
    EXPECT_FALSE(routing_filter_may_contain_book(text, "b"));
  }
}

TEST(RoutingFilterTest, BitsFollowTheDigestOfTheKey) {
  // SHA-256("b1") begins 7dc96f77 6c8423e5 7a278548 9a3f9c43: four
  // big-endian words, each modulo 16384 naming a bit, bit b in byte b / 8
  // at value 2^(b % 8).
  const std::string text = build_routing_filter({"b1"});
  auto bits = parse_routing_filter(text);
  ASSERT_TRUE(bits);
  RoutingFilterBits expected{};
  // The low 14 bits of each word: 0x2f77 = 12151, 0x23e5 = 9189, 0x0548 = 1352 and 0x1c43 = 7235.
  for (uint32_t bit : {12151u, 9189u, 1352u, 7235u}) {
    expected[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  EXPECT_EQ(*bits, expected);
  EXPECT_EQ(routing_filter_may_contain_book(text, "b1"), true);
  EXPECT_EQ(routing_filter_may_contain_book(text, "b2"), false);
}

TEST(RoutingFilterTest, RecordFiltersHoldTheirBooksAndEntities) {
  // This note reaches no book, so its book filter equals that of an empty list.
  const std::vector<records::CloudFileBackedChangeRecord> none{testing::note("n1", "x")};
  EXPECT_EQ(book_routing_filter(none), std::string(4096, '0'));
  EXPECT_EQ(book_routing_filter({}), std::string(4096, '0'));

  const std::vector<records::CloudFileBackedChangeRecord> records{testing::highlight("h1", "bk1"),
                                                                  testing::note("n1", "x")};
  const std::string books = book_routing_filter(records);
  EXPECT_EQ(routing_filter_may_contain_book(books, "bk1"), true);
  EXPECT_EQ(routing_filter_may_contain_book(books, "h1"), false);
  // The same records in another order give the same filter.
  EXPECT_EQ(book_routing_filter({records[1], records[0]}), books);

  const std::string entities = entity_routing_filter(records);
  EXPECT_EQ(routing_filter_may_contain_any_entity(entities, {{"note", "n1"}}), true);
  // One matching key is enough, although n2 is absent.
  EXPECT_EQ(routing_filter_may_contain_any_entity(entities, {{"note", "n2"}, {"highlight", "h1"}}),
            true);
  // The zero byte between type and uuid keeps "notex"+"" apart from "note"+"x".
  EXPECT_EQ(routing_filter_may_contain_any_entity(entities, {{"noten", "1"}}), false);
  // The same bad text succeeds with no keys, since it is never parsed, and fails as soon as there
  // is a key to look up.
  EXPECT_EQ(routing_filter_may_contain_any_entity("bad", {}), false);
  EXPECT_FALSE(routing_filter_may_contain_any_entity("bad", {{"note", "n1"}}));
}

}  // namespace
}  // namespace bq::sync::log
