/*
 * Runs parse_range_header over a table of headers against a size of 1000, then checks an absent
 * header and a size of 0 separately.
 */
#include "app/shell/byte_range.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(ByteRange, ResolvesTheFirstRangeAgainstTheSize) {
  struct Case {
    const char* header;
    RangeKind kind;
    uint64_t start, end;
  };
  // The last row's start does not fit in 64 bits, so it counts as malformed and gives kWhole, not
  // kUnsatisfiable.
  const Case cases[] = {
      {"bytes=0-99", RangeKind::kPartial, 0, 99},
      {"bytes=100-", RangeKind::kPartial, 100, 999},
      {"bytes=-10", RangeKind::kPartial, 990, 999},
      {"bytes=-5000", RangeKind::kPartial, 0, 999},
      {"bytes=500-5000", RangeKind::kPartial, 500, 999},
      {"bytes= 1-2, 5-6", RangeKind::kPartial, 1, 2},
      {"bytes=1000-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=5-1", RangeKind::kWhole, 0, 0},
      {"bytes=x-1", RangeKind::kWhole, 0, 0},
      {"items=0-1", RangeKind::kWhole, 0, 0},
      {"bytes=99999999999999999999999-", RangeKind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    RangeRequest r = parse_range_header(std::string_view(c.header), 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The other kinds carry a default range, so the zeros in their rows are not compared.
    if (r.kind == RangeKind::kPartial) {
      EXPECT_EQ(r.range.start, c.start) << c.header;
      EXPECT_EQ(r.range.end, c.end) << c.header;
    }
  }
  EXPECT_EQ(parse_range_header(std::nullopt, 1000).kind, RangeKind::kWhole);
  // With size 0 even byte 0 is past the end.
  EXPECT_EQ(parse_range_header(std::string_view("bytes=0-"), 0).kind, RangeKind::kUnsatisfiable);
}

}  // namespace
}  // namespace bq::app::shell
