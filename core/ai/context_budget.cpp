/*
 * Estimates tokens by counting characters, and picks a context budget by looking for known name
 * parts in the configured model's name.
 */
#include "core/ai/context_budget.h"

#include <array>
#include <limits>

#include "core/utils/text.h"

namespace bq::ai {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Rounds up without adding 3 first, which could overflow near the top of the range.
uint64_t ceil_quarter(uint64_t n) { return n / 4 + (n % 4 != 0 ? 1 : 0); }

}  // namespace

// "Hi 书" has three ASCII characters and one other: 1 + 2 + 4 = 7. An empty text still costs 4.
uint64_t estimate_text_tokens(std::string_view text) {
  uint64_t ascii = 0;
  uint64_t other = 0;
  for (unsigned char byte : text) {
    if (byte < 0x80) {
      ++ascii;
    } else if ((byte & 0xC0) != 0x80) {
      // A lead byte starts one character; continuation bytes add none.
      ++other;
    }
  }
  // Checked before the multiplication, which could otherwise wrap to a small estimate.
  uint64_t weighted = other > std::numeric_limits<uint64_t>::max() / 5
                          ? std::numeric_limits<uint64_t>::max()
                          : other * 5;
  return saturating_add(saturating_add(ceil_quarter(ascii), ceil_quarter(weighted)), 4);
}

uint64_t llm_context_budget(const domain::LlmConfig& config, bool tight) {
  if (tight) return 3072;
  // Lower-casing lets "GPT-4o" match the lower-case markers.
  std::string model = ascii_lower(trim_unicode_whitespace(config.model));
  // The short markers match anywhere in the name ("o1" inside any longer one).
  static constexpr std::array<std::string_view, 12> kLargeContext = {
      "claude", "gemini", "gpt-4.1",  "gpt-4o",   "gpt-5", "o1",
      "o3",     "o4",     "deepseek", "moonshot", "qwen",  "glm"};
  for (auto marker : kLargeContext) {
    if (model.find(marker) != std::string::npos) return 24000;
  }
  return 11520;
}

}  // namespace bq::ai
