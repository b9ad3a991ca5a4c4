/*
 * Checks the encoder and decoder against each other by round trip, then the decoder alone on
 * malformed text, comparing the full message with its offset.
 */
#include "core/utils/base64.h"

#include <gtest/gtest.h>

namespace bq {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, RoundTripsEveryTailLength) {
  for (std::string_view s : {"", "A", "AB", "ABC", "ABCD", "\xff\x00\x10"}) {
    const auto b = bytes(s);
    const std::string text = base64_encode(b);
    EXPECT_EQ(text.size() % 4, 0u);
    // Decoding strictly also shows that the encoder leaves the spare bits zero.
    EXPECT_EQ(base64_decode(text, Base64SpareBits::kMustBeZero).value(), b) << text;
  }
  EXPECT_EQ(base64_encode(bytes("A")), "QQ==");
}

TEST(Base64Test, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;  // null: accepted when spare bits are ignored
  };
  // In the last case the bad byte opens the third of four groups, so offset 8 must survive the
  // change from the fast loop to the reporting one.
  const Case cases[] = {
      {"QQ=", "invalid base64 length 3"},
      {"Q===", "invalid base64 byte at offset 1"},
      {"QQ=A", "invalid base64 byte at offset 3"},
      {"QQ==QQ==", "invalid base64 byte at offset 2"},
      {"Q Q=", "invalid base64 byte at offset 1"},
      {"QR==", nullptr},
      {"QUJDQUJD\xFFUJDQUJD", "invalid base64 byte at offset 8"},
  };
  for (const Case& c : cases) {
    auto lenient = base64_decode(c.text);
    if (c.error) {
      ASSERT_FALSE(lenient) << c.text;
      EXPECT_EQ(lenient.error().display(), c.error) << c.text;
    } else {
      EXPECT_TRUE(lenient) << c.text;
    }
  }
  // The same text passed above, where spare bits were ignored.
  auto strict = base64_decode("QR==", Base64SpareBits::kMustBeZero);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().display(), "non-canonical base64 padding");
}

}  // namespace
}  // namespace bq
