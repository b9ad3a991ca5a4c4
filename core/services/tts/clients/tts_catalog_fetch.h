// The model and voice lists of the speech services, fetched for the settings
// view: the request overlaid on the stored configuration, the per-provider
// list requests with their size and paging limits, and the merge with the
// built-in catalogue. Fetching is best effort: a failed list falls back to
// the built-in one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/services/settings/settings_store.h"
#include "core/services/tts/clients/tts_client_common.h"
#include "core/services/tts/providers/tts_catalog.h"

namespace bq::tts {

struct TtsCatalogRequest {
  std::optional<std::string> provider;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<std::string> selected_voice;
  std::optional<TtsProviderPreset> selected_preset;
  std::vector<TtsCatalogItem> platform_voices;
};
BQ_JSON_OBJECT_RECORD(TtsCatalogRequest, "TtsCatalogRequest",
                      field("provider", &TtsCatalogRequest::provider),
                      field("base_url", &TtsCatalogRequest::base_url),
                      field("api_key", &TtsCatalogRequest::api_key),
                      field("model", &TtsCatalogRequest::model),
                      field("selected_voice", &TtsCatalogRequest::selected_voice),
                      field("selected_preset", &TtsCatalogRequest::selected_preset),
                      field("platform_voices", &TtsCatalogRequest::platform_voices, defaulted))

struct TtsCatalogContext {
  TtsConfig config;
  std::vector<TtsCatalogItem> platform_voices;
  bool custom_endpoint = false;
  bool preset_changed = false;
  bool clear_api_key = false;
};

enum class TtsCatalogKind { kModels, kVoices };

Result<TtsCatalogContext> resolve_tts_catalog_config(const settings::SettingsStore& store,
                                                     TtsCatalogRequest request);
// Never fails: a failed fetch leaves the built-in catalogue.
TtsCatalog fetch_tts_catalog(const TtsCatalogContext& context, const TtsHttp& http);

std::string join_tts_endpoint(std::string_view base_url, std::string_view path);
Result<std::vector<TtsCatalogItem>> parse_tts_catalog_items(const nlohmann::json& root,
                                                            TtsCatalogKind kind);
Result<TtsCatalog> fetch_openai_compatible_catalog(const TtsHttp& http,
                                                   const TtsCatalogContext& context);
Result<TtsCatalog> fetch_siliconflow_catalog(const TtsHttp& http, const TtsCatalogContext& context);
Result<TtsCatalog> fetch_elevenlabs_catalog(const TtsHttp& http, const TtsCatalogContext& context);
Result<TtsCatalog> fetch_mimo_catalog(const TtsHttp& http, const TtsCatalogContext& context);

}  // namespace bq::tts
