/*
 * Checks the number and text routines one by one on literal input, without building a book. The
 * tables also fix what happens on bad input, such as where the position stops after a failed
 * varlen and how unknown references are kept.
 */
#include "formats/mobi/kindle_routines.h"

#include <gtest/gtest.h>

#include "testing/mobi/mobi_test_writer.h"

namespace bq::formats::mobi {
namespace {

using testing::Bytes;

TEST(KindlePositions, Base32) {
  EXPECT_EQ(format_base32(0, 4), "0000");
  EXPECT_EQ(format_base32(32, 4), "0010");
  // This is 32 to the fourth power, the first value that needs five digits; the width pads but
  // does not cut.
  EXPECT_EQ(format_base32(1048576, 4), "10000");
  EXPECT_EQ(format_base32(31, 1), "V");
  EXPECT_EQ(kindle_position_id(1, 0), "kindle:pos:fid:0001:off:0000000000");
}

TEST(ForwardVarlen, Cases) {
  struct Case {
    Bytes bytes;
    std::uint64_t end;
    std::optional<std::uint32_t> value;
    std::string_view error;
    std::uint64_t pos_after;
  };
  // The fourth case has a valid second byte, but the end of 1 stops the read before it, leaving
  // the position at 1.
  const Case cases[] = {
      {{0x81}, 1, 1, "", 1},
      {{0x01, 0x80}, 2, 128, "", 2},
      {{0x01, 0x02, 0x03, 0x04}, 4, std::nullopt, "unterminated varlen value", 4},
      {{0x01, 0x81}, 1, std::nullopt, "varlen value out of bounds", 1},
      {{}, 0, std::nullopt, "varlen value out of bounds", 0},
  };
  for (const Case& c : cases) {
    std::uint64_t pos = 0;
    auto v = read_forward_varlen(c.bytes, pos, c.end);
    if (c.value) {
      ASSERT_TRUE(v);
      EXPECT_EQ(*v, *c.value);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().display(), c.error);
    }
    EXPECT_EQ(pos, c.pos_after);
  }
}

TEST(UniqueTitles, AgreeingTitlesOnly) {
  // Position 3 has no titles at all and lands among the ambiguous ones.
  const auto r = resolve_unique_titles({{1, {"Intro", "Intro"}}, {2, {"A", "B"}}, {3, {}}});
  EXPECT_EQ(r.titles, (std::map<std::uint64_t, std::string>{{1, "Intro"}}));
  EXPECT_EQ(r.ambiguous, (std::set<std::uint64_t>{2, 3}));
}

TEST(KindleHtmlToText, MarkupCases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a<br/>b", "a b"},
      {"<p>x</p><p>y</p>", " x  y "},
      {"<STYLE>p{color:red}</STYLE>z", " z"},
      {"<script/>q", "q"},
      {"<head><title>T</title></head>Body", " Body"},
      {"<svg><style>a</style>in svg</svg>out", " out"},
      {"<mbp:pagebreak/>A<span>B</span>", " AB"},
      {"<!-- note -->x<?pi?>y", "xy"},
      {"&amp;lt;", "&lt;"},
      {"&#x41;&#65;&#X+42;", "AAB"},
      {"&#xD800;&bogus;", "&#xD800;&bogus;"},
      {"AT&T", "AT&T"},
      {"&nbsp;&mdash;&hellip;", " \u2014\u2026"},
      {"a &aaaaaaaaaaaaaaaaaaaa; b", "a &aaaaaaaaaaaaaaaaaaaa; b"},
      {"x<unclosed", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kindle_html_to_text(in), out) << in;
}

TEST(KindleText, LabelsSnapshotsAndDecoding) {
  EXPECT_EQ(kindle_label_text("<b> Chapter\n 1 </b>"), "Chapter 1");
  EXPECT_EQ(kindle_label_text("<p> </p>"), std::nullopt);
  // A long text is cut to 360 characters.
  EXPECT_EQ(kindle_snapshot_text(std::string(400, 'x'))->size(), 360u);
  EXPECT_EQ(kindle_snapshot_text("   "), std::nullopt);
  EXPECT_EQ(decode_mobi_text(1252, Bytes{0x93, 'a', 0x94}), "\u201Ca\u201D");
  // The mark is removed, and the stray 0xFF after it becomes a replacement character.
  EXPECT_EQ(decode_mobi_text(65001, Bytes{0xEF, 0xBB, 0xBF, 'a', 0xFF}), "a\uFFFD");
  // The mark FF FE wins over the 1252 passed in, so the rest is read as little-endian UTF-16.
  EXPECT_EQ(decode_mobi_text(1252, Bytes{0xFF, 0xFE, 'h', 0, 'i', 0}), "hi");
  EXPECT_EQ(decode_mobi_text(65001, Bytes{0xFE, 0xFF, 0, 'o'}), "o");
}

}  // namespace
}  // namespace bq::formats::mobi
