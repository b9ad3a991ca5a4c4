/*
 * Turns the stored speech settings into a configuration that is ready for synthesis, or into the
 * first error found. resolve_tts_synthesis_config loads the settings, infers the provider from the
 * host of the base URL, and then checks the fields, the transport of the key and the rules of that
 * provider. The stored provider setting matters to this path just for "system"; otherwise the
 * address decides. One constant table links preset ids, default addresses and known hosts, and it
 * also serves the rewrite of older provider rows and the preset list of the settings view.
 */
#include "core/services/tts/providers/tts_config.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/db/rows/settings/settings_rows.h"
#include "core/utils/text.h"
#include "core/utils/error_codes.h"

namespace bq::tts {
namespace {

// The views point at string literals, so copies of them stay valid for the whole run of the
// program.
struct PresetRow {
  TtsProviderPreset preset;
  std::string_view id;
  std::string_view base_url;
  // The hosts that identify the service; the first is the default's.
  std::array<std::string_view, 2> hosts;
};

// OpenAI must stay the last row, because preset_row falls back to the end of the table. An empty
// second host fills an unused slot and is skipped in the host search.
constexpr std::array<PresetRow, 5> kPresets = {{
    {TtsProviderPreset::kSiliconflow,
     "siliconflow",
     "https://api.siliconflow.cn/v1",
     {"api.siliconflow.cn", ""}},
    {TtsProviderPreset::kHuoshan,
     "huoshan",
     "https://openspeech.bytedance.com/api/v3/tts/unidirectional",
     {"openspeech.bytedance.com", ""}},
    {TtsProviderPreset::kMimo,
     "mimo",
     "https://api.xiaomimimo.com/v1",
     {"api.xiaomimimo.com", "token-plan-cn.xiaomimimo.com"}},
    {TtsProviderPreset::kElevenlabs,
     "elevenlabs",
     "https://api.elevenlabs.io/v1",
     {"api.elevenlabs.io", ""}},
    {TtsProviderPreset::kOpenai, "openai", "https://api.openai.com/v1", {"api.openai.com", ""}},
}};

const PresetRow& preset_row(TtsProviderPreset preset) {
  for (const auto& row : kPresets) {
    if (row.preset == preset) return row;
  }
  return kPresets.back();
}

// The match is exact and case-sensitive: "Mia" is found, "mia" is not. Surrounding spaces have to
// be removed by the caller.
bool is_mimo_voice(std::string_view voice) {
  for (const auto& item : mimo_tts_voice_catalog()) {
    if (item.id == voice) return true;
  }
  return false;
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view tts_preset_id(TtsProviderPreset preset) { return preset_row(preset).id; }

std::optional<std::string> tts_url_host(std::string_view url) {
  auto parts = net::parse_absolute_url(trim_unicode_whitespace(url));
  if (!parts || parts->host.empty()) return std::nullopt;
  // The table holds lower-case hosts and is compared byte by byte, so without this step
  // "API.ElevenLabs.io" would match no preset.
  return ascii_lower(parts->host);
}

std::string normalize_tts_provider(std::string_view provider) {
  const std::string lowered = ascii_lower(trim_unicode_whitespace(provider));
  // "openai" needs no entry here because the fallback returns it anyway. A new preset id must be
  // added, or it is turned into "openai" before its default address is looked up.
  for (std::string_view kept : {"mimo", "system", "huoshan", "elevenlabs", "siliconflow"}) {
    if (lowered == kept) return lowered;
  }
  return "openai";
}

std::string default_tts_base_url(std::string_view provider) {
  const std::string id = normalize_tts_provider(provider);
  // The system voice has no row in the preset table, so it is answered before the search.
  if (id == "system") return std::string(kSystemTtsBaseUrl);
  for (const auto& row : kPresets) {
    if (row.id == id) return std::string(row.base_url);
  }
  return std::string(preset_row(TtsProviderPreset::kOpenai).base_url);
}

std::optional<TtsProviderPreset> tts_preset_for_base_url(std::string_view base_url) {
  const auto host = tts_url_host(base_url);
  if (!host) return std::nullopt;
  for (const auto& row : kPresets) {
    for (std::string_view known : row.hosts) {
      // The whole host is compared, not its ending, so "eu.api.elevenlabs.io" is not taken for the
      // preset host "api.elevenlabs.io".
      if (!known.empty() && known == *host) return row.preset;
    }
  }
  return std::nullopt;
}

std::string infer_tts_provider(std::string_view provider_setting, std::string_view base_url) {
  if (ascii_iequals(trim_unicode_whitespace(provider_setting), "system")) return "system";
  const auto preset = tts_preset_for_base_url(base_url);
  if (!preset || *preset == TtsProviderPreset::kOpenai) return "openai";
  return std::string(tts_preset_id(*preset));
}

float parse_tts_speed(std::string_view text) {
  float value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text has to be consumed. For "1.5x" the parse succeeds but stops at the x, so ptr
  // differs from end and the result is NaN, which the speed check of validate_tts_synthesis_config
  // later refuses.
  if (ec != std::errc() || ptr != end || text.empty()) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  return value;
}

// Loading does not judge the values: a speed that is no number comes back as NaN, and blank fields
// are kept. The key, model and voice are passed on untrimmed, so later comparisons trim them.
Result<TtsConfig> load_tts_config(const settings::SettingsStore& store) {
  const std::string speed = BQ_TRY(settings::read_setting_value(store, "tts.speed"));
  const std::string provider = BQ_TRY(settings::read_setting_value(store, "tts.provider"));
  const std::string base_url = BQ_TRY(settings::read_setting_value(store, "tts.base_url"));
  TtsConfig config;
  config.api_key = BQ_TRY(settings::read_setting_value(store, "tts.api_key"));
  config.model = BQ_TRY(settings::read_setting_value(store, "tts.model"));
  config.voice = BQ_TRY(settings::read_setting_value(store, "tts.voice"));
  config.speed = parse_tts_speed(speed);
  config.base_url = std::string(trim_unicode_whitespace(base_url));
  // This has to follow the assignment of base_url, since the provider is derived from the trimmed
  // address.
  config.provider = infer_tts_provider(provider, config.base_url);
  return config;
}

TtsTransportRules read_tts_transport_rules(const settings::SettingsStore& store) {
  TtsTransportRules rules;
  // A read that yields no value counts as no confirmation, so the stricter rule applies.
  rules.private_http_confirmed =
      settings::read_bool_setting(store, "tts.private_http_confirmed").value_or(false);
  return rules;
}

Status check_tts_credential_transport(std::string_view base_url, std::string_view api_key,
                                      const TtsTransportRules& rules) {
  // With a blank key there is no credential to protect, so the address is not even parsed.
  if (is_blank(api_key)) return {};
  auto url = net::parse_absolute_url(trim_unicode_whitespace(base_url));
  // Text that does not parse also passes here, which is why validate_tts_synthesis_config checks
  // the address before it calls this function.
  if (!url || url->scheme != "http") return {};
  // Unconfirmed, nothing but this computer counts, so no name is looked up.
  const net::HostResolver resolve =
      rules.private_http_confirmed ? rules.resolve : net::HostResolver();
  if (net::plain_http_allowed(url->host, rules.private_http_confirmed, resolve)) return {};
  return fail(tts_config_error(
      error_code::kTtsPlainHttp,
      "api_key goes over http only to this computer or, after confirmation, to a private "
      "network; use https"));
}

// The first failing check decides the error, so the order of the steps is visible to the user. The
// configuration comes back unchanged: trimming is done for the comparisons, and a model stored as
// "mimo-v2.5-tts " keeps its space.
Result<TtsConfig> validate_tts_synthesis_config(TtsConfig config, const TtsTransportRules& rules) {
  if (config.provider == "system") return config;
  // The row order is the order in which missing fields are reported: with both key and voice
  // blank, the error names api_key. The pointers refer to the local parameter and are used only
  // within this call.
  const std::tuple<std::string_view, std::string_view, const std::string*> required[] = {
      {"base_url", error_code::kTtsMissingAddress, &config.base_url},
      {"api_key", error_code::kTtsMissingKey, &config.api_key},
      {"model", error_code::kTtsModel, &config.model},
      {"voice", error_code::kTtsVoice, &config.voice}};
  for (const auto& [name, code, value] : required) {
    if (is_blank(*value)) return fail(tts_config_error(code, fmt::format("missing {}", name)));
  }
  auto url = net::parse_absolute_url(trim_unicode_whitespace(config.base_url));
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    return fail(tts_config_error(error_code::kTtsInvalidAddress, "invalid base_url"));
  }
  // The finite test is needed for NaN, because both range comparisons are false for it and would
  // let it through. The bounds are inclusive: 0.25 and 4 pass, 0.24 and 4.01 fail.
  if (!std::isfinite(config.speed) || config.speed < 0.25f || config.speed > 4.0f) {
    return fail(tts_config_error(error_code::kTtsSpeed, "invalid speed"));
  }
  BQ_CHECK(check_tts_credential_transport(config.base_url, config.api_key, rules));
  if (config.provider == "mimo") BQ_CHECK(validate_mimo_tts_config(config));
  if (config.provider == "siliconflow") {
    const std::string_view voice = trim_unicode_whitespace(config.voice);
    // The colon is part of the prefix, so a model whose name merely begins like another one does
    // not match. For the model FunAudioLLM/CosyVoice2-0.5B, "FunAudioLLM/CosyVoice2-0.5B:anna"
    // passes and a bare "anna" fails, while a voice starting with "speech:" passes with any model.
    const std::string prefix = fmt::format("{}:", trim_unicode_whitespace(config.model));
    if (!starts_with(voice, "speech:") && !starts_with(voice, prefix)) {
      return fail(tts_config_error(error_code::kTtsVoice, "voice does not match model"));
    }
  }
  return config;
}

Result<TtsConfig> resolve_tts_synthesis_config(const settings::SettingsStore& store) {
  TtsConfig config = BQ_TRY(load_tts_config(store));
  return validate_tts_synthesis_config(std::move(config), read_tts_transport_rules(store));
}

// The model is checked before the voice, so "mimo-v2" with the voice "mia" is reported as an
// unsupported model.
Status validate_mimo_tts_config(const TtsConfig& config) {
  if (trim_unicode_whitespace(config.model) != kMimoTtsModel) {
    return fail(tts_config_error(error_code::kTtsModel, "unsupported model"));
  }
  if (!is_mimo_voice(trim_unicode_whitespace(config.voice))) {
    return fail(tts_config_error(error_code::kTtsVoice, "unsupported voice"));
  }
  return {};
}

const std::vector<TtsCatalogItem>& mimo_tts_voice_catalog() {
  // The list is built on the first call and kept until the program ends, so the returned reference
  // stays valid. The language makes this initialisation happen once, even with several threads.
  static const std::vector<TtsCatalogItem> voices = [] {
    std::vector<TtsCatalogItem> items = {{"mimo_default", "MiMo Default", false}};
    for (std::string_view id : {"冰糖", "茉莉", "苏打", "白桦", "Mia", "Chloe", "Milo", "Dean"}) {
      items.push_back({std::string(id), std::string(id), false});
    }
    return items;
  }();
  return voices;
}

Status migrate_legacy_tts_provider(db::Connection& conn) {
  const auto provider = BQ_TRY(db::read_setting_row(conn, "tts.provider"));
  if (!provider) return {};
  const std::string value = ascii_lower(trim_unicode_whitespace(provider->value));
  bool legacy = false;
  // "custom" is not in this list, which makes a second run return before any write. "system" and
  // unknown values are left alone as well.
  for (std::string_view id : {"mimo", "openai", "huoshan", "elevenlabs", "siliconflow"}) {
    legacy = legacy || value == id;
  }
  if (!legacy) return {};
  // The address and the provider change together or not at all. Should the second write fail, the
  // function returns before the commit and the address written first is rolled back.
  auto transaction = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const auto base_url = BQ_TRY(db::read_setting_row(conn, "tts.base_url"));
  // A stored blank address counts as missing. Any other address is kept, because it may be one the
  // user entered.
  if (!base_url || is_blank(base_url->value)) {
    BQ_CHECK(db::upsert_setting_row(conn, "tts.base_url", default_tts_base_url(value),
                                    provider->updated_at));
  }
  BQ_CHECK(db::upsert_setting_row(conn, "tts.provider", "custom", provider->updated_at));
  return transaction.commit();
}

std::vector<TtsProviderPresetEntry> tts_provider_presets(std::string_view locale) {
  std::string tag = ascii_lower(trim_unicode_whitespace(locale));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  // The tag must match in full after lower-casing and the change of underscores, so "zh_CN"
  // selects the Chinese list while "zh" and "zh-TW" get the English one.
  const bool chinese = tag == "zh-cn" || tag == "zh-sg" || tag == "zh-hans";
  struct Row {
    std::string_view id;
    std::string_view name;
    bool monochrome;
  };
  static constexpr Row kChinese[] = {{"siliconflow", "硅基流动", false},
                                     {"huoshan", "豆包语音", false},
                                     {"mimo", "小米 MiMo", true},
                                     {"elevenlabs", "ElevenLabs", true},
                                     {"openai", "OpenAI", true}};
  static constexpr Row kEnglish[] = {{"elevenlabs", "ElevenLabs", true},
                                     {"openai", "OpenAI", true},
                                     {"mimo", "Xiaomi MiMo", true},
                                     {"siliconflow", "SiliconFlow", false},
                                     {"huoshan", "Doubao Speech", false}};
  std::vector<TtsProviderPresetEntry> entries;
  // Both arrays need the same length. With different bounds the conditional would yield a pointer,
  // which a range-based for cannot walk, and the code would not compile.
  for (const Row& row : chinese ? kChinese : kEnglish) {
    // The address comes from the preset table, so it is not repeated in the two lists. An id
    // unknown to normalize_tts_provider would be shown with the OpenAI address.
    entries.push_back(
        {std::string(row.id), std::string(row.name), default_tts_base_url(row.id), row.monochrome});
  }
  return entries;
}

Error tts_config_error(std::string_view code, std::string_view what) {
  return Error(std::string(code), fmt::format("{}{}", kTtsConfigPrefix, what));
}

}  // namespace bq::tts
