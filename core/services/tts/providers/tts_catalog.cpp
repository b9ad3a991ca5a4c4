/*
 * Builds the list of models and voices for a speech service and settles which of them will be
 * used. The built-in catalogue is the base; a fetched one is merged ahead of it, the models are
 * ordered, and the preferred model is moved to the front. The order matters because the first
 * model and the first voice are the fallbacks when a request cannot be met. Selection comes last,
 * since it depends on the finished lists, the voice state and whether custom voices are accepted.
 */
#include "core/services/tts/providers/tts_catalog.h"

#include <algorithm>
#include <unordered_set>

#include "core/utils/text.h"

namespace bq::tts {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return contains(haystack, n); });
}

// Lower-cased ids first, then the ids' own bytes.
bool id_before(const TtsCatalogItem& a, const TtsCatalogItem& b) {
  const std::string la = ascii_lower(a.id);
  const std::string lb = ascii_lower(b.id);
  // Ids that differ only in case still get a fixed order, so the result does not depend on the
  // order of the input.
  if (la != lb) return la < lb;
  return a.id < b.id;
}

bool has_id(const std::vector<TtsCatalogItem>& items, std::string_view id) {
  return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
}

constexpr std::string_view kSiliconflowModels[] = {"FunAudioLLM/CosyVoice2-0.5B",
                                                   "fnlp/MOSS-TTSD-v0.5"};
constexpr std::string_view kSiliconflowVoices[] = {"alex",    "anna",   "bella", "benjamin",
                                                   "charles", "claire", "david", "diana"};
// The older models' voices, a subset of the list below: marin, cedar, ballad and verse are
// missing. In both lists the first name is the fallback voice, "alloy" here and "marin" there.
const std::vector<std::string_view> kOpenaiClassicVoices = {
    "alloy", "ash", "coral", "echo", "fable", "nova", "onyx", "sage", "shimmer"};
const std::vector<std::string_view> kOpenaiVoices = {"marin", "cedar",   "alloy", "ash",  "ballad",
                                                     "coral", "echo",    "fable", "nova", "onyx",
                                                     "sage",  "shimmer", "verse"};

bool is_classic_openai_model(std::string_view model) {
  const std::string_view trimmed = trim_unicode_whitespace(model);
  return trimmed == "tts-1" || trimmed == "tts-1-hd";
}

// The model moved to the front of the list when present; an empty result leaves the order alone.
std::string_view preferred_model(std::string_view provider) {
  if (provider == "openai") return "gpt-4o-mini-tts";
  if (provider == "siliconflow") return "FunAudioLLM/CosyVoice2-0.5B";
  if (provider == "huoshan") return "seed-tts-2.0";
  if (provider == "elevenlabs") return "eleven_v3";
  return {};
}

}  // namespace

VoiceCatalogState combine_voice_catalog_states(VoiceCatalogState a, VoiceCatalogState b) {
  // Relies on the order of the enumerators: the smaller value wins, so partial with unavailable
  // gives partial. Reordering the enum would change the result.
  return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

int tts_model_score(const TtsCatalogItem& item) {
  // The id and the display name are searched as one text, and the space between them lets " stt"
  // match a display name that begins with it.
  const std::string haystack = ascii_lower(item.id + " " + item.display_name.value_or(""));
  // Tested first, so that a transcription model is ruled out even if its name also holds a speech
  // word: "gpt-4o-mini-transcribe" scores 0, "gpt-4o-mini-tts" 3 and "FunAudioLLM/CosyVoice2-0.5B"
  // 2.
  if (contains_any(haystack,
                   {"whisper", "transcri", "speech-to-text", "speech_to_text", " stt", " asr"})) {
    return 0;
  }
  if (contains_any(haystack, {"tts", "text-to-speech", "text_to_speech", "speech-synthesis",
                              "speech_synthesis"})) {
    return 3;
  }
  if (contains_any(haystack, {"kokoro", "cosyvoice", "fish-speech", "piper", "orpheus", "parler",
                              "chatterbox", "xtts"})) {
    return 2;
  }
  if (contains(haystack, "speech") && !contains(haystack, "realtime")) return 1;
  return 0;
}

bool tts_catalog_order_tts_first(const TtsCatalogItem& a, const TtsCatalogItem& b) {
  if (a.is_tts != b.is_tts) return a.is_tts;
  return id_before(a, b);
}

bool tts_catalog_order_by_priority(const TtsCatalogItem& a, const TtsCatalogItem& b) {
  const int sa = tts_model_score(a);
  const int sb = tts_model_score(b);
  if (sa != sb) return sa > sb;
  return id_before(a, b);
}

void order_tts_models_by_score(std::vector<TtsCatalogItem>& models) {
  // The flag is overwritten for fetched and built-in models alike, so an earlier value does not
  // survive.
  for (auto& model : models) model.is_tts = tts_model_score(model) != 0;
  std::stable_sort(models.begin(), models.end(), tts_catalog_order_by_priority);
}

std::vector<TtsCatalogItem> tts_catalog_items_from_ids(const std::vector<std::string_view>& ids,
                                                       bool is_tts) {
  std::vector<TtsCatalogItem> items;
  items.reserve(ids.size());
  for (std::string_view id : ids) items.push_back({std::string(id), std::nullopt, is_tts});
  return items;
}

// Appends the items whose exact id is new. On a duplicate the target's item stays, with its
// display name, and repeats within `source` are dropped too.
void merge_tts_catalog_items(std::vector<TtsCatalogItem>& target,
                             std::vector<TtsCatalogItem> source) {
  std::unordered_set<std::string> seen;
  for (const auto& item : target) seen.insert(item.id);
  for (auto& item : source) {
    if (seen.insert(item.id).second) target.push_back(std::move(item));
  }
}

// Returns the trimmed request if it is listed or unlisted models are allowed, and otherwise the
// first model, so callers must order the list beforehand. An empty list with no usable request
// gives an empty string.
std::string pick_tts_model(const std::vector<TtsCatalogItem>& models, std::string_view requested,
                           bool allow_unlisted) {
  const std::string_view trimmed = trim_unicode_whitespace(requested);
  if (!trimmed.empty() && (allow_unlisted || has_id(models, trimmed))) {
    return std::string(trimmed);
  }
  return models.empty() ? std::string() : models.front().id;
}

// The voices can depend on `model`, so a catalogue built for one model may lack the voices of
// another. A provider that matches no branch gets the OpenAI lists.
TtsCatalog builtin_tts_catalog(std::string_view provider_text, std::string_view model) {
  const std::string provider = normalize_tts_provider(provider_text);
  const std::string_view trimmed = trim_unicode_whitespace(model);
  TtsCatalog catalog;
  catalog.supports_custom_voice = true;
  if (provider == "siliconflow") {
    catalog.models =
        tts_catalog_items_from_ids({kSiliconflowModels[0], kSiliconflowModels[1]}, true);
    for (std::string_view canonical : kSiliconflowModels) {
      // These voice ids carry their model, as in "fnlp/MOSS-TTSD-v0.5:anna". For an empty or
      // unknown model no voice is listed and the state becomes unavailable.
      if (trimmed != canonical) continue;
      for (std::string_view voice : kSiliconflowVoices) {
        catalog.voices.push_back(
            {std::string(canonical) + ":" + std::string(voice), std::nullopt, false});
      }
    }
    catalog.voice_catalog_state =
        catalog.voices.empty() ? VoiceCatalogState::kUnavailable : VoiceCatalogState::kPartial;
  } else if (provider == "huoshan") {
    catalog.models = tts_catalog_items_from_ids({"seed-tts-2.0"}, true);
    catalog.voices = huoshan_tts_voice_catalog();
    catalog.voice_catalog_state = VoiceCatalogState::kPartial;
  } else if (provider == "elevenlabs") {
    catalog.models = tts_catalog_items_from_ids(
        {"eleven_v3", "eleven_multilingual_v2", "eleven_flash_v2_5", "eleven_turbo_v2_5"}, true);
    catalog.voice_catalog_state = VoiceCatalogState::kUnavailable;
  } else if (provider == "mimo") {
    catalog.models = {{std::string(kMimoTtsModel), "MiMo V2.5 TTS", true}};
    catalog.voices = mimo_tts_voice_catalog();
    catalog.voice_catalog_state = VoiceCatalogState::kComplete;
    catalog.supports_custom_voice = false;
  } else if (provider == "system") {
    catalog.models = tts_catalog_items_from_ids({"system"}, true);
    catalog.voice_catalog_state = VoiceCatalogState::kUnavailable;
    catalog.supports_custom_voice = false;
  } else {
    catalog.models = tts_catalog_items_from_ids({"gpt-4o-mini-tts", "tts-1", "tts-1-hd"}, true);
    catalog.voices = tts_catalog_items_from_ids(
        is_classic_openai_model(trimmed) ? kOpenaiClassicVoices : kOpenaiVoices, false);
    catalog.voice_catalog_state = VoiceCatalogState::kPartial;
  }
  return catalog;
}

// Fills in the resolved model and voice. `provider` is compared as given, so it must already be
// normalised.
void resolve_tts_catalog_selection(std::string_view provider, std::string_view model,
                                   std::string_view voice_text, bool custom_endpoint,
                                   bool preset_changed, TtsCatalog& catalog) {
  catalog.resolved_model = pick_tts_model(catalog.models, model, custom_endpoint);
  const bool model_changed =
      catalog.resolved_model != trim_unicode_whitespace(model) || preset_changed;
  const std::string voice(trim_unicode_whitespace(voice_text));
  const std::string prefix = catalog.resolved_model + ":";
  // A voice that names another model, such as "fnlp/MOSS-TTSD-v0.5:anna" with CosyVoice2 resolved,
  // cannot be kept as a custom one. Ids starting with "speech:" are exempt although they hold a
  // colon.
  const bool mismatch = provider == "siliconflow" && voice.rfind("speech:", 0) != 0 &&
                        voice.find(':') != std::string::npos && voice.rfind(prefix, 0) != 0;
  // A listed voice is kept even when the model changed. An unlisted one survives only with the
  // same model and preset, an incomplete voice list and support for custom voices; otherwise the
  // first listed voice takes its place.
  if (has_id(catalog.voices, voice)) {
    catalog.resolved_voice = voice;
  } else if (provider == "system") {
    catalog.resolved_voice.clear();
  } else if (!voice.empty() && !mismatch && !model_changed &&
             catalog.voice_catalog_state != VoiceCatalogState::kComplete &&
             catalog.supports_custom_voice) {
    catalog.resolved_voice = voice;
  } else if (!catalog.voices.empty()) {
    catalog.resolved_voice = catalog.voices.front().id;
  } else {
    catalog.resolved_voice.clear();
  }
  // A kept custom voice is put into the list, so that a non-empty resolved voice can be found
  // there.
  if (!catalog.resolved_voice.empty() && !has_id(catalog.voices, catalog.resolved_voice)) {
    catalog.voices.insert(catalog.voices.begin(), {catalog.resolved_voice, std::nullopt, false});
  }
}

TtsCatalog build_tts_catalog(std::string_view provider_text, std::string_view model,
                             std::string_view voice, std::optional<TtsCatalog> fetched,
                             bool custom_endpoint, bool preset_changed) {
  const std::string provider = normalize_tts_provider(provider_text);
  TtsCatalog builtin = builtin_tts_catalog(provider, model);
  if (provider == "mimo") {
    TtsCatalog catalog = builtin;
    // Here a fetched catalogue supplies only the models; the voices, their complete state and the
    // ban on custom voices stay built-in.
    if (fetched) catalog.models = std::move(fetched->models);
    resolve_tts_catalog_selection(provider, model, voice, custom_endpoint, preset_changed, catalog);
    return catalog;
  }
  TtsCatalog catalog = fetched ? std::move(*fetched) : builtin;
  catalog.voice_catalog_state =
      combine_voice_catalog_states(catalog.voice_catalog_state, builtin.voice_catalog_state);
  catalog.supports_custom_voice = catalog.supports_custom_voice || builtin.supports_custom_voice;
  // Moving the catalogue out above leaves the optional engaged, so this still tells whether one
  // was fetched. Fetched items come first and win over built-in ones with the same id.
  if (fetched) {
    merge_tts_catalog_items(catalog.models, std::move(builtin.models));
    merge_tts_catalog_items(catalog.voices, std::move(builtin.voices));
  }
  if (provider == "openai" && is_classic_openai_model(model)) {
    std::erase_if(catalog.voices, [](const TtsCatalogItem& item) {
      const auto in = [&](const std::vector<std::string_view>& list) {
        return std::find(list.begin(), list.end(), item.id) != list.end();
      };
      // Removes only known voices that the classic models lack; a fetched voice in neither list
      // stays.
      return in(kOpenaiVoices) && !in(kOpenaiClassicVoices);
    });
  }
  // Names such as "eleven_v3" score 0, so scoring would clear their speech flags; this provider's
  // flags are kept and used for the order instead.
  if (provider == "elevenlabs") {
    std::stable_sort(catalog.models.begin(), catalog.models.end(), tts_catalog_order_tts_first);
  } else {
    order_tts_models_by_score(catalog.models);
  }
  const std::string_view preferred = preferred_model(provider);
  auto found = std::find_if(catalog.models.begin(), catalog.models.end(),
                            [&](const auto& item) { return item.id == preferred; });
  if (!preferred.empty() && found != catalog.models.end()) {
    // Moves the preferred model to the front and keeps the others in order: a, b, p, c becomes p,
    // a, b, c. This has to precede the pick, which falls back to the first model.
    std::rotate(catalog.models.begin(), found, found + 1);
  }
  const std::string picked = pick_tts_model(catalog.models, model, custom_endpoint);
  // The built-in voices above were chosen for the requested model, so a different pick needs its
  // own. With siliconflow, no model and nothing fetched, the list had no voices; picking
  // CosyVoice2 adds its eight and turns unavailable into partial.
  if (picked != trim_unicode_whitespace(model)) {
    TtsCatalog suited = builtin_tts_catalog(provider, picked);
    merge_tts_catalog_items(catalog.voices, std::move(suited.voices));
    catalog.voice_catalog_state =
        combine_voice_catalog_states(catalog.voice_catalog_state, suited.voice_catalog_state);
    catalog.supports_custom_voice = catalog.supports_custom_voice || suited.supports_custom_voice;
  }
  // Gets the requested model, not the picked one, so that it can see the change and drop a custom
  // voice chosen for the old model.
  resolve_tts_catalog_selection(provider, model, voice, custom_endpoint, preset_changed, catalog);
  // Overrides whatever a fetched catalogue carried in this field.
  catalog.clear_api_key = false;
  return catalog;
}

// Returns a reference to one list built on the first call; the built-in catalogue takes a copy, so
// merging never alters it. Keep the default voice first, because selection falls back to the front
// of the list.
const std::vector<TtsCatalogItem>& huoshan_tts_voice_catalog() {
  // The service's seed-tts-2.0 voices known here; the first is the default
  // speaker of the Huoshan client.
  static const std::vector<TtsCatalogItem> voices = {
      {"zh_female_vv_uranus_bigtts", "Vivi 2.0", false},
      {"zh_female_xiaohe_uranus_bigtts", "小何 2.0", false},
      {"zh_male_m191_uranus_bigtts", "云舟 2.0", false},
      {"zh_male_taocheng_uranus_bigtts", "小天 2.0", false},
      {"zh_male_liufei_uranus_bigtts", "刘飞 2.0", false},
      {"vi_female_linh_uranus_bigtts", "Linh", false},
      {"ICL_uranus_en_female_charlie_tob", "Charlie 2.0", false},
  };
  return voices;
}

}  // namespace bq::tts
