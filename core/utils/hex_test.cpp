/*
 * Checks the encoder's digit order and case, and the digit lookup at the edges of its ranges.
 */
#include "core/utils/hex.h"

#include <gtest/gtest.h>

namespace bq {
namespace {

TEST(HexEncode, LowerCaseHighHalfFirst) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(hex_encode(std::span<const uint8_t>(bytes)), "00abff");
  EXPECT_EQ(hex_encode(std::string_view("\x01\x10")), "0110");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(HexDigitValue, EitherCaseAndNothingElse) {
  // The rejected characters include direct neighbours of the accepted ranges, such as "/" and ":"
  // around the digits; '\xC3' is negative where char is signed.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                        {'@', -1}, {'`', -1}, {' ', -1}, {'\xC3', -1}};
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(hex_digit_value(c), value) << c;
    EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
  }
}

}  // namespace
}  // namespace bq
