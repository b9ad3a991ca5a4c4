/*
 * Pins the exact text of the remote paths and the limits of what the checks and parsers accept.
 * Builders are compared with literal paths, so a changed prefix, separator or padding width fails
 * here. The identifier and parser tests run tables of inputs in which an absent expected value
 * means that the input must be refused. SCOPED_TRACE adds the input to a failure message, which
 * tells the rows apart.
 */
#include "core/sync/log/layout.h"

#include <gtest/gtest.h>

namespace bq::sync::log {
namespace {

TEST(IdentifierRuleTest, StripsWhiteSpaceAndKeepsTheIdentifierAlphabet) {
  struct Case {
    std::string value;
    std::optional<std::string> result;
  };
  // Lengths 128 and 129 stand on either side of the limit. Trimming removes white space only at
  // the ends, so "a b" keeps its space and fails.
  const Case cases[] = {
      {" abc ", "abc"},
      {"\xe2\x80\x83w-1_Z\t", "w-1_Z"},  // an em space and a tab around it
      {std::string(128, 'a'), std::string(128, 'a')},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {std::string(129, 'a'), std::nullopt},
      {"a.b", std::nullopt},
      {"a/b", std::nullopt},
      {"a b", std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = validate_writer_id(c.value, "writer_id");
    if (c.result) {
      // ASSERT leaves the test on failure, so the result is not dereferenced without a value.
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "invalid writer_id");
    }
  }
  // The message carries the caller's field name, not a fixed one.
  EXPECT_EQ(validate_writer_id("", "commit_id").error().message, "invalid commit_id");
}

TEST(LayoutTest, PathBuildersPadNumbers) {
  EXPECT_EQ(head_path("w"), "Brindlequay/v3/heads/w.json");
  EXPECT_EQ(transaction_path("w", 12, "t1"),
            "Brindlequay/v3/transactions/w/00000000000000000012-t1.json");
  // The largest int64_t has 19 digits and still gets one leading zero, so the width stays 20 over
  // the whole non-negative range.
  EXPECT_EQ(transaction_path("w", 9223372036854775807, "t"),
            "Brindlequay/v3/transactions/w/09223372036854775807-t.json");
  EXPECT_EQ(head_generation_path("w", "e", 3, "committed", "h"),
            "Brindlequay/v3/head-generations/w/e/00000000000000000003-committed-h.json");
  EXPECT_EQ(checkpoint_path(CloudSyncScope::AskBook, "w", "h"),
            "Brindlequay/v3/checkpoints/ask_book/w/h.json");
  EXPECT_EQ(bucket_path("w", "checkpoint", "h", 0, "b"),
            "Brindlequay/v3/book-projections/w/checkpoint/h/000-b.json");
  EXPECT_EQ(bucket_path("w", "transaction", "h", 63, "b"),
            "Brindlequay/v3/book-projections/w/transaction/h/063-b.json");
}

TEST(LayoutTest, HeadPathsParseOnlyInTheirExactShape) {
  struct Case {
    std::string path;
    std::optional<std::string> writer;
  };
  // Each refused row breaks one part of the shape: an empty or overlong id, a character outside
  // the alphabet, an extra segment, a wrong ending, or no slash after the prefix. The suffix is
  // matched by case, and the space in " w.json" is not trimmed.
  const Case cases[] = {
      {"Brindlequay/v3/heads/w-1.json", "w-1"},
      {"Brindlequay/v3/heads/.json", std::nullopt},
      {"Brindlequay/v3/heads/" + std::string(129, 'a') + ".json", std::nullopt},
      {"Brindlequay/v3/heads/" + std::string(128, 'a') + ".json", std::string(128, 'a')},
      {"Brindlequay/v3/heads/a b.json", std::nullopt},
      {"Brindlequay/v3/heads/w.json/", std::nullopt},
      {"Brindlequay/v3/heads/w.JSON", std::nullopt},
      {"Brindlequay/v3/heads/ w.json", std::nullopt},
      {"Brindlequay/v3/heads/x/w.json", std::nullopt},
      {"Brindlequay/v3/headsw.json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parse_head_path(c.path), c.writer);
  }
}

TEST(LayoutTest, HeadGenerationPathsGiveWriterEpochAndGeneration) {
  const std::string prefix = "Brindlequay/v3/head-generations/";
  struct Case {
    std::string path;
    std::optional<std::string> writer;
    std::optional<std::string> epoch;
    std::optional<int64_t> generation;
  };
  // The three results of a row are independent. A fourth segment removes writer and epoch, yet the
  // generation is still 3 because it is read from the last segment alone. An empty epoch leaves
  // the writer intact, and "%20" is not decoded, so its percent sign fails the rule. The two rows
  // ending in 807 and 808 lie on either side of the int64_t maximum.
  const Case cases[] = {
      {prefix + "w/e/00000000000000000003-committed-h.json", "w", "e", 3},
      {prefix + "w/e/0000000000000000003-committed-h.json", "w", "e", std::nullopt},
      {prefix + "w/e/0000000000000000x003-committed-h.json", "w", "e", std::nullopt},
      {prefix + "w/e/99999999999999999999-committed-h.json", "w", "e", std::nullopt},
      {prefix + "w/e/09223372036854775807-committed-h.json", "w", "e", 9223372036854775807},
      {prefix + "w/e/09223372036854775808-committed-h.json", "w", "e", std::nullopt},
      {prefix + "w/e", std::nullopt, std::nullopt, std::nullopt},
      {prefix + "w/e/", std::nullopt, std::nullopt, std::nullopt},
      {prefix + "w/e/x/00000000000000000003-c-h.json", std::nullopt, std::nullopt, 3},
      {prefix + "w//00000000000000000001-c-h.json", "w", std::nullopt, 1},
      {prefix + "w w/e/00000000000000000001-c-h.json", std::nullopt, "e", 1},
      {prefix + "w/%20e%20/00000000000000000001-c-h.json", "w", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parse_head_generation_path(c.path), c.writer);
    EXPECT_EQ(parse_head_generation_epoch(c.path), c.epoch);
    EXPECT_EQ(parse_generation_number(c.path), c.generation);
  }
  // The epoch is returned as written, its white space included.
  EXPECT_EQ(parse_head_generation_epoch(prefix + "w/ e /00000000000000000001-c-h.json"), " e ");
  // The digits are valid, but without a slash there is no last segment to read.
  EXPECT_EQ(parse_generation_number("00000000000000000001-c-h.json"), std::nullopt);
}

TEST(LayoutTest, ContentHashesAreLowerCaseHex) {
  EXPECT_TRUE(is_content_hash(std::string(64, 'a')));
  EXPECT_FALSE(is_content_hash(std::string(64, 'A')));
  EXPECT_FALSE(is_content_hash(std::string(63, 'a')));
  // The length is right here, so only the alphabet check can refuse it.
  EXPECT_FALSE(is_content_hash(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace bq::sync::log
