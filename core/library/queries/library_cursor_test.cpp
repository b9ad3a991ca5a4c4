/*
 * Checks the cursor text from the bottom up: first the base64url layer with known vectors and
 * refused spellings, then the reading-history cursor built from a book's stats, and last the
 * decoder against damaged text. Expected cursors are built from literal JSON, so the tests pin the
 * exact bytes of the array and not just a round trip.
 */
#include "core/library/queries/library_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library/queries/cursor_codec.h"

namespace bq::library::queries {
namespace {

TEST(Base64Url, EncodesWithoutPaddingAndRoundTrips) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64url_encode(bytes), text);
    auto decoded = base64url_decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().display();
    EXPECT_EQ(*decoded, bytes);
  }
  std::string all;
  // 256 bytes are 85 full groups of three and one byte over, so this run also ends in a short
  // group.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64url_decode(base64url_encode(all)).value(), all);
}

TEST(Base64Url, RefusesNonCanonicalText) {
  // "Zh" would give the same byte as "Zg" but with a stray low bit set, and "Zm9" relates to "Zm8"
  // in the same way. "Z" and "Zm9vY" leave a single character over, which is too few bits for a
  // byte.
  for (const std::string text : {"Zg==", "Zm8=", "+/8", "Zm9v\n", "Z", "Zh", "Zm9", "Zm9vY"}) {
    EXPECT_FALSE(base64url_decode(text)) << text;
  }
}

// Wraps any text in valid base64url, so that a bad case gets past that layer and fails in the JSON
// or record step.
std::string cursor_of(std::string_view json) { return base64url_encode(json); }

TEST(ReadingHistoryCursor, KeyIsFinishedElseLastReadElseZero) {
  db::LibraryBook book;
  book.uuid = "u1";
  book.stats.finished_at = 1700000000;
  book.stats.last_read_at = 1600000000;
  EXPECT_EQ(encode_reading_history_cursor(book), cursor_of(R"([1700000000,"u1"])"));
  book.stats.finished_at.reset();
  EXPECT_EQ(encode_reading_history_cursor(book), cursor_of(R"([1600000000,"u1"])"));
  book.stats.last_read_at.reset();
  EXPECT_EQ(encode_reading_history_cursor(book), cursor_of(R"([0,"u1"])"));

  auto decoded = decode_reading_history_cursor(encode_reading_history_cursor(book));
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(*decoded, (ReadingHistoryCursor{0, "u1"}));
}

TEST(Cursors, MalformedTextIsRefused) {
  // The number 18446744073709551615 is 2^64 - 1, which does not fit the signed 64-bit key.
  const std::vector<std::string> bad_history = {
      "",
      cursor_of(R"([1700000000,"u1"])") + "=",
      "not base64!",
      cursor_of("[1700000000,\"u1\""),  // truncated JSON
      cursor_of(R"({"key":1,"uuid":"u1"})"),
      cursor_of(R"([1700000000])"),
      cursor_of(R"([1700000000,"u1",3])"),
      cursor_of(R"(["1700000000","u1"])"),
      cursor_of(R"([1.5,"u1"])"),
      cursor_of(R"([1,null])"),
      cursor_of(R"([18446744073709551615,"u1"])"),
      cursor_of(R"([1,"u1"] x)"),
      std::string(kMaxCursorTextBytes + 4, 'A'),
  };
  for (const auto& text : bad_history) {
    EXPECT_FALSE(decode_reading_history_cursor(text)) << text;
  }
  // Blanks around the array are tolerated, as the JSON grammar allows.
  EXPECT_TRUE(decode_reading_history_cursor(cursor_of(" [1,\"u1\"]\n")));
}

}  // namespace
}  // namespace bq::library::queries
