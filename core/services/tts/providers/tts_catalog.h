// The model and voice catalogue of a speech service: the built-in lists of
// every provider, the merge of a fetched list with them, the orderings and
// the speech-model score, and the model and voice that synthesis will use.
// Pure computations on their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/services/tts/providers/tts_config.h"

namespace bq::tts {

enum class VoiceCatalogState { kComplete, kPartial, kUnavailable };
BQ_JSON_ENUM(VoiceCatalogState, "VoiceCatalogState",
             item(VoiceCatalogState::kComplete, "complete", "complete"),
             item(VoiceCatalogState::kPartial, "partial", "partial"),
             item(VoiceCatalogState::kUnavailable, "unavailable", "unavailable"))

// The first of complete, partial, unavailable that either has.
VoiceCatalogState combine_voice_catalog_states(VoiceCatalogState a, VoiceCatalogState b);

struct TtsCatalog {
  std::vector<TtsCatalogItem> models;
  std::vector<TtsCatalogItem> voices;
  VoiceCatalogState voice_catalog_state = VoiceCatalogState::kUnavailable;
  bool supports_custom_voice = false;
  std::string resolved_model;
  std::string resolved_voice;
  bool clear_api_key = false;
};
BQ_JSON_RECORD(TtsCatalog, "TtsCatalog", field("models", &TtsCatalog::models),
               field("voices", &TtsCatalog::voices),
               field("voice_catalog_state", &TtsCatalog::voice_catalog_state),
               field("supports_custom_voice", &TtsCatalog::supports_custom_voice),
               field("resolved_model", &TtsCatalog::resolved_model),
               field("resolved_voice", &TtsCatalog::resolved_voice),
               field("clear_api_key", &TtsCatalog::clear_api_key))

// 0 (not a speech model, or a speech-to-text one) to 3 (a speech model).
int tts_model_score(const TtsCatalogItem& item);
bool tts_catalog_order_tts_first(const TtsCatalogItem& a, const TtsCatalogItem& b);
bool tts_catalog_order_by_priority(const TtsCatalogItem& a, const TtsCatalogItem& b);
// Sets every model's flag from its score and sorts by priority (stable).
void order_tts_models_by_score(std::vector<TtsCatalogItem>& models);

std::vector<TtsCatalogItem> tts_catalog_items_from_ids(const std::vector<std::string_view>& ids,
                                                       bool is_tts);
// The Volcano Engine voices of seed-tts-2.0, the default one first.
const std::vector<TtsCatalogItem>& huoshan_tts_voice_catalog();

void merge_tts_catalog_items(std::vector<TtsCatalogItem>& target,
                             std::vector<TtsCatalogItem> source);
std::string pick_tts_model(const std::vector<TtsCatalogItem>& models, std::string_view requested,
                           bool allow_unlisted);
TtsCatalog builtin_tts_catalog(std::string_view provider, std::string_view model);
void resolve_tts_catalog_selection(std::string_view provider, std::string_view model,
                                   std::string_view voice, bool custom_endpoint,
                                   bool preset_changed, TtsCatalog& catalog);
TtsCatalog build_tts_catalog(std::string_view provider, std::string_view model,
                             std::string_view voice, std::optional<TtsCatalog> fetched,
                             bool custom_endpoint, bool preset_changed);

}  // namespace bq::tts
