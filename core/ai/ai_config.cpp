/*
 * Works out which language model settings a feature uses, and decides whether they may be used.
 * Stored settings are read as a fast and a professional tier, and a feature's own entries are laid
 * over them field by field by merge_llm_config_override. Reading is lenient: a store that fails to
 * answer yields empty settings, and the missing fields come to light in validate_llm_config, a
 * separate step. resolve_model_list_config mixes a request with the stored tier and checks the
 * address itself. Both end in check_base_url, which decides whether a key may travel over plain
 * http.
 */
#include "core/ai/ai_config.h"

#include <fmt/format.h>

#include <utility>

#include "core/ai/clients/endpoint_catalogue.h"
#include "core/domain/model_provider.h"
#include "core/services/settings/settings_service.h"
#include "core/utils/text.h"

namespace bq::ai {
namespace {

using domain::LlmConfig;
using domain::LlmProtocol;
using domain::LlmProviderMode;

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// `code` tells the interface which field to ask for ("model_missing_key").
Error config_error(std::string_view code, std::string_view what, std::string_view tier) {
  // `what` is itself a format string whose {} takes the tier: "missing {} llm model" with "fast"
  // gives "brindlequay.ai_config: missing fast llm model". Since it is parsed at run time, a stray
  // brace in a new message would throw and not fail the build.
  return Error(std::string(code),
               fmt::format("brindlequay.ai_config: {}", fmt::format(fmt::runtime(what), tier)));
}

// An override entry, or the empty override when the entry is absent or the
// document cannot be read.
LlmConfig feature_override(const settings::SettingsStore& store, std::string_view key) {
  auto entry = settings::take_llm_feature_override(store, key);
  if (!entry || !*entry) return LlmConfig{};
  return std::move(**entry);
}

// The base URL must be a parseable http or https URL; a key it carries over
// plain http goes only where `rules` allow.
Status check_base_url(std::string_view base_url, std::string_view api_key, std::string_view tier,
                      const LlmTransportRules& rules) {
  const net::UrlParts url = BQ_TRY(net::parse_absolute_url(trim_unicode_whitespace(base_url)));
  if (url.scheme != "http" && url.scheme != "https") {
    return fail(config_error("invalid_address", "invalid {} llm base url", tier));
  }
  // Without a key there is nothing to protect, so plain http to any host passes.
  if (url.scheme == "http" && !is_blank(api_key)) {
    // Unconfirmed, nothing but this computer counts, so no name is looked up.
    const net::HostResolver resolve =
        rules.private_http_confirmed ? rules.resolve : net::HostResolver();
    if (!net::plain_http_allowed(url.host, rules.private_http_confirmed, resolve)) {
      return fail(config_error(
          "model_plain_http",
          "{} llm api key goes over http only to this computer or, after confirmation, to a "
          "private network; use https",
          tier));
    }
  }
  return {};
}

}  // namespace

// A field of blanks counts as not set, and what is taken from either side is trimmed. An override
// holding only a model thus keeps the base's address, key and protocol and changes the model
// alone.
LlmConfig merge_llm_config_override(const LlmConfig& override_config, const LlmConfig& base) {
  const auto pick = [](const std::string& own, const std::string& fallback) {
    return is_blank(own) ? trimmed(fallback) : trimmed(own);
  };
  LlmConfig out;
  out.base_url = pick(override_config.base_url, base.base_url);
  out.api_key = pick(override_config.api_key, base.api_key);
  out.model = pick(override_config.model, base.model);
  // A key or model alone never changes the protocol: it belongs to the URL.
  const LlmConfig& wire = is_blank(override_config.base_url) ? base : override_config;
  out.anthropic_compatible = wire.anthropic_compatible;
  out.protocol = wire.protocol;
  const bool on_device = domain::is_on_device_model_available();
  // A mode set in the override comes first. Without one, any filled field means Custom, since it
  // describes an endpoint; an override with only a model over an on-device base therefore gives
  // Custom. An empty override follows the base. The on-device mode becomes Custom where no such
  // model is available, so the result always has a mode.
  if (override_config.provider_mode == LlmProviderMode::Custom) {
    out.provider_mode = LlmProviderMode::Custom;
  } else if (override_config.provider_mode == LlmProviderMode::AppleIntelligence) {
    out.provider_mode = on_device ? LlmProviderMode::AppleIntelligence : LlmProviderMode::Custom;
  } else if (!is_blank(override_config.base_url) || !is_blank(override_config.api_key) ||
             !is_blank(override_config.model)) {
    out.provider_mode = LlmProviderMode::Custom;
  } else {
    out.provider_mode = base.provider_mode == LlmProviderMode::AppleIntelligence && on_device
                            ? LlmProviderMode::AppleIntelligence
                            : LlmProviderMode::Custom;
  }
  return out;
}

LlmTierConfigs read_llm_tier_configs(const settings::SettingsStore& store) {
  auto read = settings::read_llm_settings(store);
  // Merging two empty settings still sets the mode to Custom, so validation of the professional
  // tier reports a missing address.
  if (!read) return LlmTierConfigs{LlmConfig{}, merge_llm_config_override({}, {})};
  auto& [base, answer] = *read;
  // The merge must come before the return, which moves `base` away.
  LlmConfig professional = merge_llm_config_override(answer, base);
  return LlmTierConfigs{std::move(base), std::move(professional)};
}

LlmTierConfigs resolve_ai_feature_config(const settings::SettingsStore& store,
                                         std::optional<std::string_view> fast_key,
                                         std::optional<std::string_view> professional_key) {
  LlmTierConfigs tiers = read_llm_tier_configs(store);
  // A copy taken before the fast override is applied, so that a feature's fast entry cannot leak
  // into its professional tier.
  const LlmConfig base = tiers.fast;
  if (fast_key) {
    auto entry = settings::take_llm_feature_override(store, *fast_key);
    // With no entry, or one that cannot be read, the stored fast settings stay exactly as they
    // were, untrimmed and with their mode possibly unset.
    if (entry && *entry) tiers.fast = merge_llm_config_override(**entry, tiers.fast);
  }
  if (professional_key) {
    // Built on the stored base and not on the professional tier read above. A missing entry
    // therefore yields the base settings, trimmed and with a mode.
    tiers.professional =
        merge_llm_config_override(feature_override(store, *professional_key), base);
  }
  return tiers;
}

Status validate_llm_config(const LlmConfig& config, bool professional,
                           const LlmTransportRules& rules) {
  const std::string_view tier = professional ? "professional" : "fast";
  // The on-device model needs no address, key or model name, so this case leaves before those
  // checks. An unset mode is not equal to it and is treated as Custom.
  if (config.provider_mode == LlmProviderMode::AppleIntelligence) {
    if (domain::is_on_device_model_available()) return {};
    return fail(
        config_error("model_unavailable_here", "{} apple intelligence is unavailable", tier));
  }
  // The first gap found decides the error code: with both address and key missing, the address is
  // asked for.
  if (is_blank(config.base_url))
    return fail(config_error("model_missing_address", "missing {} llm base url", tier));
  if (is_blank(config.api_key))
    return fail(config_error("model_missing_key", "missing {} llm api key", tier));
  if (is_blank(config.model))
    return fail(config_error("model_missing_model", "missing {} llm model", tier));
  return check_base_url(config.base_url, config.api_key, tier, rules);
}

std::optional<std::string> read_app_language(const settings::SettingsStore& store) {
  auto value = settings::read_setting_value(store, "app.language");
  // A failed read, a missing value and a blank one all come back as no language.
  if (!value || is_blank(*value)) return std::nullopt;
  return std::move(*value);
}

Result<LlmConfig> resolve_model_list_config(const settings::SettingsStore& store,
                                            const LlmModelListRequest& request,
                                            const LlmTransportRules& rules) {
  const LlmTierConfigs tiers = read_llm_tier_configs(store);
  const bool professional = request.profile == LlmTierProfile::kProfessional;
  // A request without a profile borrows the fast tier's stored values, though its errors say
  // "selected".
  const LlmConfig& stored = professional ? tiers.professional : tiers.fast;
  const std::string_view tier = !request.profile ? "selected"
                                : professional   ? "professional"
                                                 : "fast";

  const bool typed_url = request.base_url && !is_blank(*request.base_url);
  LlmConfig out;
  out.base_url = trimmed(typed_url ? *request.base_url : stored.base_url);
  out.model = trimmed(stored.model);
  // The request's protocol wins, then its yes-or-no flag, then the stored protocol.
  if (request.protocol) {
    out.protocol = request.protocol;
  } else if (request.anthropic_compatible) {
    out.protocol = *request.anthropic_compatible ? LlmProtocol::kAnthropic : LlmProtocol::kOpenai;
  } else {
    out.protocol = stored.protocol;
  }
  // Derived from the protocol chosen above so that the two cannot disagree; the stored flag counts
  // only when no protocol is known.
  out.anthropic_compatible =
      out.protocol ? *out.protocol == LlmProtocol::kAnthropic : stored.anthropic_compatible;
  // A list is fetched from an endpoint, so the mode is Custom even if the stored tier runs on the
  // device.
  out.provider_mode = LlmProviderMode::Custom;

  // Only the address is required here. An empty model or key is let through, unlike in
  // validate_llm_config.
  if (out.base_url.empty())
    return fail(config_error("model_missing_address", "missing {} llm base url", tier));

  if (request.api_key && !is_blank(*request.api_key)) {
    out.api_key = trimmed(*request.api_key);
  } else if (!typed_url) {
    out.api_key = trimmed(stored.api_key);
  } else {
    // The stored key belongs to the stored endpoint.
    auto same = net::same_origin(out.base_url, trim_unicode_whitespace(stored.base_url));
    // A typed address that differs from the stored one only in its path keeps the key; another
    // scheme, host or port leaves it empty. So does an address that cannot be compared.
    if (same && *same) out.api_key = trimmed(stored.api_key);
  }
  // Must follow the choice of key, because the plain http rule depends on whether there is one.
  BQ_CHECK(check_base_url(out.base_url, out.api_key, tier, rules));
  return out;
}

AskBookAiCapabilities ask_book_ai_capabilities(const settings::SettingsStore& store) {
  const domain::LlmConfig professional =
      resolve_ai_feature_config(store, "ask_book_support", "ask_book_answer").professional;
  AskBookAiCapabilities out;
  // Needs both an endpoint of the user's own and a known way of searching there; for the on-device
  // mode the endpoint's profile is not looked up at all.
  out.web_search = professional.provider_mode.value_or(domain::LlmProviderMode::Custom) ==
                       domain::LlmProviderMode::Custom &&
                   clients::resolve_llm_endpoint_profile(professional).web_search_mode !=
                       clients::LlmWebSearchMode::kNone;
  out.apple_intelligence_available = domain::is_on_device_model_available();
  return out;
}

LlmTransportRules read_llm_transport_rules(const settings::SettingsStore& store) {
  // Only the confirmation is filled in; `resolve` keeps its default, and a caller that wants
  // another resolver sets it afterwards.
  LlmTransportRules rules;
  // A failed read counts as no confirmation.
  rules.private_http_confirmed =
      settings::read_bool_setting(store, "llm.private_http_confirmed").value_or(false);
  return rules;
}

}  // namespace bq::ai
