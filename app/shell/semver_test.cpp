/*
 * Checks the version parser from both sides with tables of texts. Valid texts must give the
 * expected fields and print back unchanged; invalid ones must fail with a message that begins by
 * quoting them.
 */
#include "app/shell/semver.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(SemanticVersion, ParsesValidVersions) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  // The rows include the edges of the rules: a lone "0" as a numeric pre-release identifier,
  // dashes inside identifiers, and the largest 64-bit number.
  const Case cases[] = {
      {"1.9.3", {1, 9, 3, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y.-z", {1, 0, 0, "x-y.-z", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // build metadata may have leading zeros
      {"1.0.0-rc.1+build-1", {1, 0, 0, "rc.1", "build-1"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    auto version = parse_semantic_version(c.text);
    // Stops the test here on a failure, because the next lines read the value.
    ASSERT_TRUE(version) << c.text << ": " << version.error().display();
    EXPECT_EQ(*version, c.expected) << c.text;
    EXPECT_EQ(version->to_string(), c.text);
  }
}

TEST(SemanticVersion, RefusesInvalidVersions) {
  // Some rows fail in a roundabout way: "1.9.-3" is cut at the dash into pre-release "3" and
  // "1.9.", whose third number is empty. "-1.9.3" leaves no numbers at all.
  for (const char* text : {"",
                           "1",
                           "1.9",
                           "1.9.3.4",
                           "01.9.3",
                           "1.09.3",
                           "1.9.03",
                           "v1.9.3",
                           " 1.9.3",
                           "1.9.3 ",
                           "1.9.-3",
                           "1..3",
                           "1.9.3-",
                           "1.9.3+",
                           "1.9.3-alpha..1",
                           "1.9.3-01",
                           "1.9.3-alpha_1",
                           "1.9.3+build+2",
                           "1.9.3-é",
                           "-1.9.3",
                           "+1.9.3",
                           "18446744073709551616.0.0",
                           "1.9.x"}) {
    auto version = parse_semantic_version(text);
    ASSERT_FALSE(version) << text;
    // rfind with position 0 can match at the start only, so this tests the beginning of the
    // message.
    EXPECT_EQ(version.error().display().rfind(
                  std::string("invalid semantic version \"") + text + "\"", 0),
              0u)
        << version.error().display();
  }
}

}  // namespace
}  // namespace bq::app::shell
