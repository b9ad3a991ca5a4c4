/*
 * Runs each header through parse_range_header under both rules for unreadable values and compares
 * short text answers, so a table row shows side by side where the rules agree and where they part.
 * A second test repeats the limits with the largest 64-bit size.
 */
#include "core/utils/byte_range.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace bq {
namespace {

// The answer as status and range: "200", "206 990-999", "416".
std::string answer(std::optional<std::string_view> header, uint64_t size,
                   UnreadableRange unreadable) {
  const RangeRequest r = parse_range_header(header, size, unreadable);
  switch (r.kind) {
    case RangeKind::kWhole:
      return "200";
    case RangeKind::kPartial:
      return fmt::format("206 {}-{}", r.range.start, r.range.end);
    case RangeKind::kUnsatisfiable:
      return "416";
  }
  // Reached only if kind holds none of the listed values; it gives the function a return on every
  // path.
  return "?";
}

TEST(ByteRange, EachValueAnsweredByBothRules) {
  struct Case {
    // An absent header differs from an empty one: std::nullopt serves everything under both rules,
    // while "" is an unreadable value and is refused by the second.
    std::optional<std::string_view> header;
    uint64_t size;
    const char* ignoring;  // the custom schemes
    const char* refusing;  // the loopback resource server
  };
  // Outer white space is trimmed under both rules, but a space after "bytes=" only under the
  // ignoring one. For "bytes=1000-,0-1" the ignoring rule looks at the first range alone and
  // answers 416, although the second could be served. A start of 18446744073709551616 is one more
  // than 64 bits hold, so it is malformed rather than past the end.
  const Case cases[] = {
      {std::nullopt, 1000, "200", "200"},
      // One readable range: the same answer under both rules.
      {"bytes=0-99", 1000, "206 0-99", "206 0-99"},
      {"bytes=100-", 1000, "206 100-999", "206 100-999"},
      {"bytes=-10", 1000, "206 990-999", "206 990-999"},
      {"bytes=-5000", 1000, "206 0-999", "206 0-999"},
      {"bytes=-1000", 1000, "206 0-999", "206 0-999"},
      {"bytes=500-5000", 1000, "206 500-999", "206 500-999"},
      {"bytes=999-999", 1000, "206 999-999", "206 999-999"},
      {" bytes=2-4\t", 1000, "206 2-4", "206 2-4"},
      {"Bytes=0-1", 1000, "206 0-1", "206 0-1"},
      {"BYTES=-2", 1000, "206 998-999", "206 998-999"},
      {"bytes=+1-+2", 1000, "206 1-2", "206 1-2"},
      {"bytes=0-18446744073709551615", 1000, "206 0-999", "206 0-999"},
      // Readable but past the end, a suffix of nothing, an empty resource.
      {"bytes=1000-", 1000, "416", "416"},
      {"bytes=-0", 1000, "416", "416"},
      {"bytes=0-0", 0, "416", "416"},
      {"bytes=-1", 0, "416", "416"},
      {"bytes=0-", 0, "416", "416"},
      // A list: its first range, or refused.
      {"bytes=1-2, 5-6", 1000, "206 1-2", "416"},
      {"bytes= 1-2 ,5-6", 1000, "206 1-2", "416"},
      {"bytes=0-1,3-4", 1000, "206 0-1", "416"},
      {"bytes=1000-,0-1", 1000, "416", "416"},
      // Malformed or in another unit: ignored, or refused.
      {"bytes= 1-2", 1000, "206 1-2", "416"},
      {"bytes=1 -2", 1000, "200", "416"},
      {"bytes=5-1", 1000, "200", "416"},
      {"bytes=x-1", 1000, "200", "416"},
      {"bytes=+-2", 1000, "200", "416"},
      {"bytes=-", 1000, "200", "416"},
      {"bytes=3", 1000, "200", "416"},
      {"bytes=18446744073709551616-", 1000, "200", "416"},
      {"bytes=99999999999999999999999-", 1000, "200", "416"},
      {"items=0-1", 1000, "200", "416"},
      {"BYTE=0-1", 1000, "200", "416"},
      {"", 1000, "200", "416"},
      {"bytes=x", 0, "200", "416"},
  };
  for (const Case& c : cases) {
    // Names the header and size in a failure, since all rows share the two checks below.
    SCOPED_TRACE(std::string(c.header.value_or("(none)")) + " of " + std::to_string(c.size));
    EXPECT_EQ(answer(c.header, c.size, UnreadableRange::kIgnore), c.ignoring);
    EXPECT_EQ(answer(c.header, c.size, UnreadableRange::kRefuse), c.refusing);
  }
}

TEST(ByteRange, RangesOfTheLargestSize) {
  // With this size the last valid offset is kMax - 1, so an end of kMax must still be cut by one,
  // and a suffix of kMax bytes covers the whole resource from 0.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (const auto rule : {UnreadableRange::kIgnore, UnreadableRange::kRefuse}) {
    EXPECT_EQ(answer("bytes=0-18446744073709551615", kMax, rule),
              fmt::format("206 0-{}", kMax - 1));
    EXPECT_EQ(answer("bytes=-18446744073709551615", kMax, rule), fmt::format("206 0-{}", kMax - 1));
    EXPECT_EQ(answer("bytes=18446744073709551614-", kMax, rule),
              fmt::format("206 {}-{}", kMax - 1, kMax - 1));
  }
}

}  // namespace
}  // namespace bq
