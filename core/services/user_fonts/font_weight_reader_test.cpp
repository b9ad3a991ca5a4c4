/*
 * Checks the weight reader on three kinds of input: bytes that are no font, static system fonts,
 * and a variable font from the built front end. The font files come from the test support code,
 * and a test whose font is absent skips instead of failing. The variable case checks bounds and
 * order rather than exact weights, so it does not depend on which slice was decoded.
 */
#include "core/services/user_fonts/font_weight_reader.h"

#include <gtest/gtest.h>

#include "core/services/user_fonts/font_test_support.h"

namespace bq::user_fonts {
namespace {

std::vector<uint16_t> weights_of(const domain::FontWeightOptions& options) {
  std::vector<uint16_t> out;
  for (const auto& o : options.options) out.push_back(o.weight);
  return out;
}

TEST(FontWeightReader, BytesThatAreNotAFontOfferFourHundredAlone) {
  for (const std::string text : {"", "not a font at all"}) {
    const auto answer =
        read_font_weight_capabilities(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(answer.defaultWeight, 400);
    ASSERT_EQ(answer.options.size(), 1u);
    EXPECT_EQ(answer.options[0].weight, 400);
    EXPECT_TRUE(answer.options[0].names.empty());
  }
}

TEST(FontWeightReader, AStaticFaceOffersItsWeightClassWithItsStyleNames) {
  struct Case {
    const char* path;
    uint16_t weight;
    const char* style;
  };
  for (const Case& c : {Case{test_support::kDejaVuSans, 400, "Book"},
                        Case{test_support::kDejaVuSansBold, 700, "Bold"}}) {
    const auto font = test_support::read_system_font(c.path);
    // Skipping leaves the whole test, so a missing first font also leaves the second unchecked.
    if (!font) GTEST_SKIP() << "font not installed";
    const auto answer = read_font_weight_capabilities(*font);
    EXPECT_EQ(answer.defaultWeight, c.weight);
    ASSERT_EQ(weights_of(answer), std::vector<uint16_t>{c.weight});
    // This must be an ASSERT, since the next line indexes the first name.
    ASSERT_FALSE(answer.options[0].names.empty());
    EXPECT_EQ(answer.options[0].names[0].value, c.style);
  }
}

TEST(FontWeightReader, AVariableFaceOffersItsWeightAxis) {
  const auto font = test_support::variable_serif_font();
  if (!font) GTEST_SKIP() << "front end not built";
  const auto answer = read_font_weight_capabilities(*font);
  const auto weights = weights_of(answer);
  // Also guards front() and back() below, which need a non-empty list.
  ASSERT_GE(weights.size(), 2u);
  EXPECT_TRUE(std::is_sorted(weights.begin(), weights.end()));
  EXPECT_GE(weights.front(), 200);
  EXPECT_LE(weights.back(), 900);
  EXPECT_GE(answer.defaultWeight, weights.front());
  EXPECT_LE(answer.defaultWeight, weights.back());
}

}  // namespace
}  // namespace bq::user_fonts
