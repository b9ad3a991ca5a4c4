// The speech configuration: provider ids and the five service presets, the
// six `tts.*` settings read as one `TtsConfig`, the checks a configuration
// passes before a sentence is synthesised, the start-up rewrite of the
// older `tts.provider` form, and the two small commands of the settings
// view (the preset list and the form field an error belongs to).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/net/url_host.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/error.h"

namespace bq::tts {

// Every configuration error text starts so.
inline constexpr std::string_view kTtsConfigPrefix = "brindlequay.tts_config: ";

// A configuration error: `what` after the prefix, under the code that tells
// the interface which field to ask for ("tts_missing_key", "tts_voice", ...).
Error tts_config_error(std::string_view code, std::string_view what);
inline constexpr std::string_view kSystemTtsBaseUrl = "system://tts";
inline constexpr std::string_view kMimoTtsModel = "mimo-v2.5-tts";

enum class TtsProviderPreset { kSiliconflow, kHuoshan, kMimo, kElevenlabs, kOpenai };
BQ_JSON_ENUM(TtsProviderPreset, "TtsProviderPreset",
             item(TtsProviderPreset::kSiliconflow, "siliconflow", "siliconflow"),
             item(TtsProviderPreset::kHuoshan, "huoshan", "huoshan"),
             item(TtsProviderPreset::kMimo, "mimo", "mimo"),
             item(TtsProviderPreset::kElevenlabs, "elevenlabs", "elevenlabs"),
             item(TtsProviderPreset::kOpenai, "openai", "openai"))

std::string_view tts_preset_id(TtsProviderPreset preset);

struct TtsConfig {
  std::string provider;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string voice;
  float speed = 1.0f;
};

// One model or voice of a speech service.
struct TtsCatalogItem {
  std::string id;
  std::optional<std::string> display_name;
  bool is_tts = false;
  bool operator==(const TtsCatalogItem&) const = default;
};
BQ_JSON_RECORD(TtsCatalogItem, "TtsCatalogItem", field("id", &TtsCatalogItem::id),
               field("display_name", &TtsCatalogItem::display_name),
               field("is_tts", &TtsCatalogItem::is_tts, defaulted))

struct TtsProviderPresetEntry {
  std::string id;
  std::string display_name;
  std::string base_url;
  bool monochrome_icon = false;
};
BQ_JSON_RECORD(TtsProviderPresetEntry, "TtsProviderPresetEntry",
               field("id", &TtsProviderPresetEntry::id),
               field("display_name", &TtsProviderPresetEntry::display_name),
               field("base_url", &TtsProviderPresetEntry::base_url),
               field("monochrome_icon", &TtsProviderPresetEntry::monochrome_icon))

// The host of an absolute URL, ASCII lower-cased; none when the trimmed text
// does not parse or has no host.
std::optional<std::string> tts_url_host(std::string_view url);

// "system", "openai", "siliconflow", "huoshan", "elevenlabs" or "mimo";
// "custom", the empty text and anything unknown become "openai".
std::string normalize_tts_provider(std::string_view provider);
std::string default_tts_base_url(std::string_view provider);
std::optional<TtsProviderPreset> tts_preset_for_base_url(std::string_view base_url);
std::string infer_tts_provider(std::string_view provider_setting, std::string_view base_url);

// A `tts.speed` text as a 32-bit float, untrimmed; NaN when it is no number.
float parse_tts_speed(std::string_view text);

Result<TtsConfig> load_tts_config(const settings::SettingsStore& store);

// Where an API key may travel over plain http: to this computer always, to a
// private network once the user confirmed it for the speech service
// (`tts.private_http_confirmed`), elsewhere never.
struct TtsTransportRules {
  bool private_http_confirmed = false;
  // Asked only when the confirmation is given and the host is a name.
  net::HostResolver resolve = net::resolve_host_addresses;
};
TtsTransportRules read_tts_transport_rules(const settings::SettingsStore& store);
// Fails with a configuration error naming https when `api_key` is not blank,
// the URL is plain http and its host may not receive a key so.
Status check_tts_credential_transport(std::string_view base_url, std::string_view api_key,
                                      const TtsTransportRules& rules);

// The validated configuration for synthesising one sentence.
Result<TtsConfig> validate_tts_synthesis_config(TtsConfig config, const TtsTransportRules& rules);
Result<TtsConfig> resolve_tts_synthesis_config(const settings::SettingsStore& store);

Status validate_mimo_tts_config(const TtsConfig& config);
const std::vector<TtsCatalogItem>& mimo_tts_voice_catalog();

// Rewrites a `tts.provider` that holds a preset id into "custom" with the
// preset's base URL when none is stored; the rows keep their time.
Status migrate_legacy_tts_provider(db::Connection& conn);

std::vector<TtsProviderPresetEntry> tts_provider_presets(std::string_view locale);

}  // namespace bq::tts
