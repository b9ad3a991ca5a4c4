/*
 * Checks how stored settings, feature overrides and typed requests become model configurations,
 * and which of these the validator refuses. Tests write settings through the inherited fixture,
 * resolve tiers or a model list from its store, and compare the fields or the displayed error.
 * Errors are mostly compared as whole strings, so a changed wording in the code under test shows
 * up here. Host lookups are faked by a lambda in the one test that confirms private http for host
 * names; elsewhere the hosts are literal addresses or http is left unconfirmed, so no lookup is
 * needed.
 */
#include "core/ai/ai_config.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::ai {
namespace {

using domain::LlmConfig;
using domain::LlmProtocol;
using domain::LlmProviderMode;

// Takes the settings store, the setting writer, raw SQL and the secret store from the settings
// fixture, and adds shortcuts for the two things repeated here: storing a base endpoint and
// reading a validation result as text.
class AiConfig : public settings::test_support::SettingsTest {
 protected:
  // Stores the base that both tiers fall back to when a feature has no override. The protocol
  // stays unset, so a test that depends on one stores it itself.
  void set_base(std::string_view url, std::string_view key, std::string_view model) {
    set("llm.model.base_url", url);
    set("llm.model.api_key", key);
    set("llm.model.model", model);
  }
  // Flattens the status to one string, empty for success, so that a table can hold passing and
  // failing cases in the same column.
  std::string validation(const LlmConfig& config, bool professional,
                         const LlmTransportRules& rules = {}) {
    const Status status = validate_llm_config(config, professional, rules);
    return status ? "" : status.error().display();
  }
};

// The default key and model are filled in so that a case breaks only the part it names; a failure
// then points at that one check.
LlmConfig endpoint(std::string url, std::string key = "k", std::string model = "m") {
  LlmConfig config;
  config.base_url = std::move(url);
  config.api_key = std::move(key);
  config.model = std::move(model);
  return config;
}

TEST_F(AiConfig, NothingStoredFailsEveryTierOnTheMissingBaseUrl) {
  // No professional key is given, yet both tiers come back: resolution itself reports nothing, and
  // the missing URL is noticed only by the validator.
  const LlmTierConfigs tiers = resolve_ai_feature_config(store(), "note_title", std::nullopt);
  EXPECT_EQ(validation(tiers.fast, false), "brindlequay.ai_config: missing fast llm base url");
  EXPECT_EQ(validation(tiers.professional, true),
            "brindlequay.ai_config: missing professional llm base url");
}

TEST_F(AiConfig, ValidationChecksInOrderAndNamesTheTier) {
  // A resolver that must never be asked unless the user confirmed private http.
  std::vector<std::string> asked;
  LlmTransportRules unconfirmed{
      false, [&](const std::string& host) {
        asked.push_back(host);
        // `nas.lan` gets a private address and any other name a public one, so the confirmed rules
        // accept the first and still refuse `api.example.com`.
        return std::vector<std::string>{host == "nas.lan" ? "192.168.1.5" : "93.184.216.34"};
      }};
  // The copied resolver holds the same reference to `asked`, so lookups under either set of rules
  // land in one list. The flag is set on the copy afterwards, which leaves the first set
  // unconfirmed.
  LlmTransportRules confirmed = unconfirmed;
  confirmed.private_http_confirmed = true;
  // Starts with a space because the tier's name is put in front of it.
  const std::string refused =
      " llm api key goes over http only to this computer or, after confirmation, to a private "
      "network; use https";
  struct Case {
    LlmConfig config;
    bool professional;
    // Points at one of the two locals above, which outlive the table.
    const LlmTransportRules* rules;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {endpoint(" "), false, &unconfirmed, "brindlequay.ai_config: missing fast llm base url"},
      {endpoint("https://a.example", " "), true, &unconfirmed,
       "brindlequay.ai_config: missing professional llm api key"},
      {endpoint("https://a.example", "k", ""), false, &unconfirmed,
       "brindlequay.ai_config: missing fast llm model"},
      {endpoint("  https://a.example/v1  "), false, &unconfirmed, ""},
      {endpoint("ftp://a.example"), false, &unconfirmed,
       "brindlequay.ai_config: invalid fast llm base url"},
      {endpoint("modelhost"), false, &unconfirmed, "relative URL without a base"},
      {endpoint("http://127.0.0.1:8080/v1"), false, &unconfirmed, ""},
      {endpoint("http://localhost:11434"), false, &unconfirmed, ""},
      {endpoint("http://[::1]:9/v1"), true, &unconfirmed, ""},
      {endpoint("http://api.example.com/v1"), false, &unconfirmed,
       "brindlequay.ai_config: fast" + refused},
      {endpoint("http://api.example.com/v1"), true, &confirmed,
       "brindlequay.ai_config: professional" + refused},
      {endpoint("http://192.168.1.20/v1"), false, &unconfirmed,
       "brindlequay.ai_config: fast" + refused},
      {endpoint("http://192.168.1.20/v1"), false, &confirmed, ""},
      {endpoint("http://nas.lan/v1"), false, &unconfirmed, "brindlequay.ai_config: fast" + refused},
      {endpoint("http://nas.lan/v1"), false, &confirmed, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validation(c.config, c.professional, *c.rules), c.expected) << c.config.base_url;
  }
  // Only the confirmed names were looked up.
  EXPECT_EQ(asked, (std::vector<std::string>{"api.example.com", "nas.lan"}));
}

TEST_F(AiConfig, StoredPrivateHttpConfirmationReachesTheValidator) {
  set_base("http://192.168.1.20/v1", "k", "m");
  // Resolved once and checked under three different rules: the confirmation travels in the rules
  // and not in the configuration, so changing the setting needs no new resolution.
  const LlmConfig fast = resolve_ai_feature_config(store(), "note_title", std::nullopt).fast;
  // Nothing stored: not confirmed.
  EXPECT_FALSE(read_llm_transport_rules(store()).private_http_confirmed);
  // The address is a literal private one, so the result depends on the flag alone and no name is
  // looked up.
  EXPECT_NE(validation(fast, false, read_llm_transport_rules(store())).find("use https"),
            std::string::npos);
  set("llm.private_http_confirmed", "1");
  EXPECT_EQ(validation(fast, false, read_llm_transport_rules(store())), "");
  set("llm.private_http_confirmed", "0");
  // A stored `0` counts like no confirmation; the mere presence of the setting is not enough.
  EXPECT_NE(validation(fast, false, read_llm_transport_rules(store())), "");
}

TEST_F(AiConfig, OnDeviceModeFailsWhileNoOnDeviceModelExists) {
  LlmConfig config;
  // Only the mode is set here. The expected message is about the on-device model and not about a
  // missing base URL, so the mode has to be looked at before the endpoint fields.
  config.provider_mode = LlmProviderMode::AppleIntelligence;
  EXPECT_EQ(validation(config, false),
            "brindlequay.ai_config: fast apple intelligence is unavailable");
}

TEST_F(AiConfig, ProtocolSettingWinsOverTheCompatibilityFlag) {
  set_base("https://a.example", "k", "m");
  set("llm.model.protocol", "anthropic");
  set("llm.model.anthropic_compatible", "0");
  // The two settings contradict each other on purpose: the flag is stored as off, but the resolved
  // flag must follow the protocol and come out true.
  const LlmTierConfigs tiers = read_llm_tier_configs(store());
  EXPECT_EQ(tiers.fast.protocol, LlmProtocol::kAnthropic);
  EXPECT_TRUE(tiers.fast.anthropic_compatible);
  EXPECT_EQ(tiers.fast.provider_mode, LlmProviderMode::Custom);
}

TEST_F(AiConfig, OverridesMergeOverTheirTier) {
  // The spaces around the URL are deliberate; the merged configuration must hold it trimmed.
  set_base(" https://base.example ", "base-key", "base-model");
  set("llm.model.protocol", "anthropic");
  set("llm.feature_overrides.v1",
      R"({"ask_book_answer":{"model":"big"},)"
      R"("note_title":{"base_url":"https://other.example","api_key":"other-key"}})");

  // The override document has an entry for the professional key but none for the fast one, so one
  // call shows a merged tier beside an untouched one.
  const LlmTierConfigs answer =
      resolve_ai_feature_config(store(), "ask_book_support", "ask_book_answer");
  // A model alone keeps the base endpoint, key and protocol, trimmed.
  EXPECT_EQ(answer.professional.base_url, "https://base.example");
  EXPECT_EQ(answer.professional.api_key, "base-key");
  EXPECT_EQ(answer.professional.model, "big");
  EXPECT_EQ(answer.professional.protocol, LlmProtocol::kAnthropic);
  // No override of the fast key: the base.
  EXPECT_EQ(answer.fast.model, "base-model");

  // A base URL without a protocol drops the base's protocol.
  const LlmTierConfigs title = resolve_ai_feature_config(store(), "note_title", std::nullopt);
  // This override gives a URL and a key but no model, so the model is still taken from the base.
  EXPECT_EQ(title.fast.base_url, "https://other.example");
  EXPECT_EQ(title.fast.api_key, "other-key");
  EXPECT_EQ(title.fast.model, "base-model");
  EXPECT_EQ(title.fast.protocol, std::nullopt);
  EXPECT_FALSE(title.fast.anthropic_compatible);

  // A professional key of its own never inherits the answer's override.
  const LlmTierConfigs profile = resolve_ai_feature_config(store(), std::nullopt, "user_profile");
  EXPECT_EQ(profile.professional.model, "base-model");
}

TEST_F(AiConfig, AnUnreadableOverrideDocumentLeavesTheBase) {
  // This base would pass validation by itself, so the failures below come from the override
  // document.
  set_base("https://base.example", "k", "m");
  exec("UPDATE settings SET value = '' WHERE key = 'llm.feature_overrides.v1'");
  // Puts broken JSON straight into the secret store under the setting's name, without going
  // through `set`.
  ASSERT_TRUE(secrets_.write(settings::kSettingsSecretService, "llm.feature_overrides.v1", "",
                             "{not json"));
  const LlmTierConfigs tiers = resolve_ai_feature_config(store(), "reader_lookup", "user_profile");
  // The whole reading failed, so both tiers are empty and say so.
  EXPECT_EQ(validation(tiers.fast, false), "brindlequay.ai_config: missing fast llm base url");
  EXPECT_EQ(validation(tiers.professional, true),
            "brindlequay.ai_config: missing professional llm base url");
}

TEST_F(AiConfig, ModelListConfigTakesTheStoredKeyOnlyToTheStoredEndpoint) {
  // The port is not the https default, so a URL that leaves it out names a different endpoint.
  set_base("https://models.example:8443/v1", "stored-key", "m");
  set("llm.feature_overrides.v1", R"({"ask_book_answer":{"api_key":"answer-key"}})");
  struct Case {
    std::string request;
    std::string expected_url;
    std::string expected_key;
  };
  const std::vector<Case> cases = {
      {R"({})", "https://models.example:8443/v1", "stored-key"},
      {R"({"profile":"professional","api_key":"  "})", "https://models.example:8443/v1",
       "answer-key"},
      {R"({"base_url":" https://MODELS.example:8443/other "})", "https://MODELS.example:8443/other",
       "stored-key"},
      {R"({"base_url":"https://evil.example/v1"})", "https://evil.example/v1", ""},
      {R"({"base_url":"https://models.example/v1"})", "https://models.example/v1", ""},
      {R"({"base_url":"http://models.example:8443/v1"})", "http://models.example:8443/v1", ""},
      {R"({"base_url":"https://evil.example","api_key":"typed"})", "https://evil.example", "typed"},
  };
  for (const Case& c : cases) {
    auto request = json::read_text<LlmModelListRequest>(c.request);
    ASSERT_TRUE(request) << c.request;
    // A configuration without a key is still a success here, unlike in tier validation; the cases
    // with an empty expected key rely on that.
    auto config = resolve_model_list_config(store(), *request);
    ASSERT_TRUE(config) << c.request << ": " << config.error().display();
    EXPECT_EQ(config->base_url, c.expected_url) << c.request;
    EXPECT_EQ(config->api_key, c.expected_key) << c.request;
    EXPECT_EQ(config->provider_mode, LlmProviderMode::Custom);
  }
}

TEST_F(AiConfig, ModelListConfigProtocolAndErrors) {
  set("llm.model.protocol", "google");
  struct Case {
    std::string request;
    std::string expected;  // the error, or the protocol chosen
  };
  // Without a profile the messages say `selected`, otherwise they name the tier. Port 99999 is
  // above 65535 and fails in the URL parser, whose message has no prefix. Plain http is refused
  // only when a key would go with it. For the protocol, an explicit one beats the request's flag,
  // and the flag beats the stored `google`.
  const std::vector<Case> cases = {
      {R"({})", "brindlequay.ai_config: missing selected llm base url"},
      {R"({"profile":"fast","base_url":" "})", "brindlequay.ai_config: missing fast llm base url"},
      {R"({"base_url":"ftp://x.example"})", "brindlequay.ai_config: invalid selected llm base url"},
      {R"({"base_url":"https://x.example:99999"})", "invalid port number"},
      {R"({"base_url":"http://x.example","api_key":"k"})",
       "brindlequay.ai_config: selected llm api key goes over http only to this computer or, "
       "after confirmation, to a private network; use https"},
      {R"({"base_url":"http://x.example"})", "\"google\""},
      {R"({"base_url":"https://x.example","anthropic_compatible":true})", "\"anthropic\""},
      {R"({"base_url":"https://x.example","anthropic_compatible":true,"protocol":"openai"})",
       "\"openai\""},
  };
  for (const Case& c : cases) {
    auto request = json::read_text<LlmModelListRequest>(c.request);
    ASSERT_TRUE(request) << c.request;
    auto config = resolve_model_list_config(store(), *request);
    // An unset protocol would print as `openai`, so success and failure can share one expected
    // string.
    const std::string got = !config ? config.error().display()
                                    : json::write(config->protocol.value_or(LlmProtocol::kOpenai));
    EXPECT_EQ(got, c.expected) << c.request;
    if (config) {
      // The resolved flag must agree with the protocol chosen, not with the flag asked for: the
      // last case sends true with `openai` and must get false.
      EXPECT_EQ(config->anthropic_compatible, c.expected == "\"anthropic\"") << c.request;
    }
  }
}

}  // namespace
}  // namespace bq::ai
