/*
 * Reads protocol names regardless of case and surrounding white space, and hands the overrides map
 * to the shared JSON reader and writer, which follow the fields declared for LlmConfig.
 */
#include "core/domain/llm_config.h"

#include "core/utils/text.h"

namespace bq::domain {

std::optional<LlmProtocol> parse_llm_protocol(std::string_view text) {
  const std::string name = ascii_lower(trim_unicode_whitespace(text));
  if (name == "openai") return LlmProtocol::kOpenai;
  if (name == "anthropic") return LlmProtocol::kAnthropic;
  if (name == "google") return LlmProtocol::kGoogle;
  // Blank text also ends here.
  return std::nullopt;
}

Result<LlmFeatureOverrides> parse_llm_feature_overrides(std::string_view text) {
  return ::bq::json::read_text<LlmFeatureOverrides>(text);
}

std::string write_llm_feature_overrides(const LlmFeatureOverrides& overrides) {
  return ::bq::json::write(overrides);
}

}  // namespace bq::domain
