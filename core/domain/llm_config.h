// One model configuration (`LlmConfig`) and the per-feature overrides map
// stored as `llm.feature_overrides.v1`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/model_provider.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

enum class LlmProtocol { kOpenai, kAnthropic, kGoogle };
BQ_JSON_ENUM(LlmProtocol, "LlmProtocol", item(LlmProtocol::kOpenai, "openai", "Openai"),
             item(LlmProtocol::kAnthropic, "anthropic", "Anthropic"),
             item(LlmProtocol::kGoogle, "google", "Google"))
BQ_JSON_ENUM(LlmProviderMode, "LlmProviderMode", item(LlmProviderMode::Custom, "custom", "Custom"),
             item(LlmProviderMode::AppleIntelligence, "apple_intelligence", "AppleIntelligence"))

// Trimmed and ASCII-lowered "openai", "anthropic" or "google"; none otherwise.
std::optional<LlmProtocol> parse_llm_protocol(std::string_view text);

struct LlmConfig {
  std::string base_url;
  std::string api_key;
  std::string model;
  bool anthropic_compatible = false;
  std::optional<LlmProtocol> protocol;
  std::optional<LlmProviderMode> provider_mode;
};
// `protocol` and `provider_mode` are left out when none.
BQ_JSON_RECORD(LlmConfig, "LlmConfig", field("base_url", &LlmConfig::base_url, defaulted),
               field("api_key", &LlmConfig::api_key, defaulted),
               field("model", &LlmConfig::model, defaulted),
               field("anthropic_compatible", &LlmConfig::anthropic_compatible, defaulted),
               field("protocol", &LlmConfig::protocol),
               field("provider_mode", &LlmConfig::provider_mode))

inline bool operator==(const LlmConfig& a, const LlmConfig& b) { return ::bq::json::equal(a, b); }

using LlmFeatureOverrides = std::map<std::string, LlmConfig>;

// The feature names an override may name.
inline constexpr std::string_view kLlmOverrideFeatures[] = {
    "note_title",         "user_profile",     "reader_lookup",    "ask_book_questions",
    "reader_translation", "ask_book_support", "library_organize", "ask_book_answer"};

Result<LlmFeatureOverrides> parse_llm_feature_overrides(std::string_view text);
// Compact JSON with the features in name order; an empty map is "{}".
std::string write_llm_feature_overrides(const LlmFeatureOverrides& overrides);

}  // namespace bq::domain
