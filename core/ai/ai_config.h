// The model configuration of each AI feature: the fast and professional
// tiers resolved from the stored settings and the per-feature overrides, the
// check that a tier can be used, and the configuration a model list starts
// from. Resolution reads settings anew every time and never fails; the
// checks say what is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/llm_config.h"
#include "core/json/record.h"
#include "core/net/url_host.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/error.h"

namespace bq::ai {

// The fast configuration first, the professional one second.
struct LlmTierConfigs {
  domain::LlmConfig fast;
  domain::LlmConfig professional;
};

// Where an API key may go over plain http. A key goes to this computer
// always, to a private network only once the user confirmed it, and never to
// any other host.
struct LlmTransportRules {
  bool private_http_confirmed = false;
  // Asked only when the confirmation is given and the host is a name.
  net::HostResolver resolve = net::resolve_host_addresses;
};

// The stored rules: the confirmation counts only once the user gave it.
LlmTransportRules read_llm_transport_rules(const settings::SettingsStore& store);

domain::LlmConfig merge_llm_config_override(const domain::LlmConfig& override_config,
                                            const domain::LlmConfig& base);

LlmTierConfigs read_llm_tier_configs(const settings::SettingsStore& store);

LlmTierConfigs resolve_ai_feature_config(const settings::SettingsStore& store,
                                         std::optional<std::string_view> fast_key,
                                         std::optional<std::string_view> professional_key);

// Nothing when the tier can be used; else the first failed check's message.
Status validate_llm_config(const domain::LlmConfig& config, bool professional,
                           const LlmTransportRules& rules = {});

// What the front end may offer with ask-the-book answers: web search where
// the professional tier's service has it, and the on-device model.
struct AskBookAiCapabilities {
  bool web_search = false;
  bool apple_intelligence_available = false;
};
BQ_JSON_RECORD(AskBookAiCapabilities, "AskBookAiCapabilities",
               field("web_search", &AskBookAiCapabilities::web_search),
               field("apple_intelligence_available",
                     &AskBookAiCapabilities::apple_intelligence_available))

// Nothing is validated: an incomplete configuration has no web search.
AskBookAiCapabilities ask_book_ai_capabilities(const settings::SettingsStore& store);

// The `app.language` setting as stored when it is not blank; a failed read
// counts as none.
std::optional<std::string> read_app_language(const settings::SettingsStore& store);

enum class LlmTierProfile { kFast, kProfessional };
BQ_JSON_ENUM(LlmTierProfile, "LlmTierProfile", item(LlmTierProfile::kFast, "fast", "Fast"),
             item(LlmTierProfile::kProfessional, "professional", "Professional"))

struct LlmModelListRequest {
  std::optional<LlmTierProfile> profile;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<domain::LlmProtocol> protocol;
  std::optional<bool> anthropic_compatible;
};
BQ_JSON_RECORD(LlmModelListRequest, "LlmModelListRequest",
               field("profile", &LlmModelListRequest::profile),
               field("base_url", &LlmModelListRequest::base_url),
               field("api_key", &LlmModelListRequest::api_key),
               field("protocol", &LlmModelListRequest::protocol),
               field("anthropic_compatible", &LlmModelListRequest::anthropic_compatible))

// The configuration a model list is asked with. A base URL typed in the
// request gets the stored key only when its scheme, host and port are the
// stored URL's, so a stored key never goes to a host the user only typed.
Result<domain::LlmConfig> resolve_model_list_config(const settings::SettingsStore& store,
                                                    const LlmModelListRequest& request,
                                                    const LlmTransportRules& rules = {});

}  // namespace bq::ai
