/*
 * Asks a speech service for its models and voices over HTTP and turns differing JSON replies into
 * one catalogue form. A settings request is first overlaid on the stored configuration to give a
 * context; fetch_tts_catalog then picks a fetcher by provider and merges the outcome with the
 * built-in lists. Replies are checked in a fixed order: transport, status, size, then JSON shape.
 * Items are gathered in maps keyed by id, so the first of several duplicates wins and the lists
 * leave the map sorted by id. The fetchers share no mutable state; everything they need comes in
 * through the context.
 */
#include "core/services/tts/clients/tts_catalog_fetch.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <set>

#include "core/json/nesting.h"
#include "core/utils/text.h"
#include "core/utils/error_codes.h"

namespace bq::tts {
namespace {

// 4 MiB for one reply body, held against the declared length and again while reading.
constexpr size_t kCatalogBodyLimit = 4u << 20;
// With 100 voices asked for per page, this allows about 10,000 voices.
constexpr size_t kVoicePagesLimit = 100;
// 16 MiB for the voice pages of one list together, so four pages at the body limit still fit and a
// fifth does not.
constexpr uint64_t kVoiceBytesLimit = 16u << 20;

using nlohmann::json;

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// Refuses a reply from its header alone, before the body is read. A missing or unparsable length,
// or one too large for 64 bits, yields false, so callers still need the bounded read that follows.
bool declared_over(const net::HttpResponse& response, uint64_t limit) {
  const auto length = response.header("Content-Length");
  if (!length) return false;
  uint64_t declared = 0;
  const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
  return ec == std::errc() && declared > limit;
}

// Turns the library's parse exception into a failed Result, so a malformed reply travels the same
// path as an HTTP error.
Result<json> parse_body(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// The first key of `keys` that holds a string, trimmed.
std::optional<std::string> first_string(const json& object,
                                        std::initializer_list<const char*> keys) {
  // The search ends at the first key holding a string, even a blank one: {"id": " ", "name": "x"}
  // gives an empty string, not "x", and the callers then drop the item. Keys with other types,
  // such as a number, are passed over.
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return trimmed(it->get_ref<const std::string&>());
  }
  return std::nullopt;
}

// Gives no name when it would only repeat the id. This matters where "name" also served as the id:
// {"name": "alloy"} becomes the id alloy without a display name.
std::optional<std::string> display_name(const json& object, const std::string& id,
                                        std::initializer_list<const char*> keys) {
  auto name = first_string(object, keys);
  if (!name || name->empty() || *name == id) return std::nullopt;
  return name;
}

// A std::map iterates in key order, so the result is sorted by id whatever order the service used.
std::vector<TtsCatalogItem> map_values(std::map<std::string, TtsCatalogItem> items) {
  std::vector<TtsCatalogItem> out;
  out.reserve(items.size());
  for (auto& [id, item] : items) out.push_back(std::move(item));
  return out;
}

// Fetches one list with bearer authorisation. A blank key sends no header at all, which is how a
// custom endpoint without credentials is asked. On a bad status only the number is reported; the
// body is not read.
Result<json> fetch_tts_catalog_json(const TtsHttp& http, std::string_view api_key,
                                    const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  const std::string key = trimmed(api_key);
  if (!key.empty()) request.headers.push_back({"Authorization", "Bearer " + key, true});
  auto sent = http.send(std::move(request));
  if (!sent) return fail(tts_transport_error(sent.error()));
  // Refers to the response held through sent, so sent must stay alive until the body has been
  // read.
  net::HttpResponse& response = **sent;
  if (response.status() < 200 || response.status() > 299) {
    return fail(tts_http_status_error(
        fmt::format("tts catalog request failed: HTTP {}", response.status()), response.status()));
  }
  // Comes after the status check, so a failing service is reported by its status and not by the
  // size of its error page.
  if (declared_over(response, kCatalogBodyLimit)) {
    return fail("tts catalog response exceeds size limit");
  }
  const std::string body =
      BQ_TRY(read_tts_body_limited(response, kCatalogBodyLimit, "tts catalog response"));
  return parse_body(body);
}

// The parsed reply with its body size in bytes, which the paging loop adds up against the total
// limit.
struct ElevenLabsJson {
  json value;
  size_t length = 0;
};

// Differs from the bearer variant in two ways: the key travels in the xi-api-key header, and the
// body of a bad status is searched for a message to append to the error.
Result<ElevenLabsJson> fetch_elevenlabs_json(const TtsHttp& http, std::string_view api_key,
                                             const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  const std::string key = trimmed(api_key);
  if (!key.empty()) request.headers.push_back({"xi-api-key", key, true});
  auto sent = http.send(std::move(request));
  if (!sent) return fail(tts_transport_error(sent.error()));
  net::HttpResponse& response = **sent;
  if (response.status() < 200 || response.status() > 299) {
    // Reading the error body may itself fail; the error then carries the status number alone.
    auto body = read_tts_body_limited(response, kCatalogBodyLimit, "tts catalog response");
    const auto message = body ? extract_tts_error_message(*body) : std::nullopt;
    const std::string text =
        message
            ? fmt::format("tts catalog request failed: HTTP {}: {}", response.status(), *message)
            : fmt::format("tts catalog request failed: HTTP {}", response.status());
    return fail(tts_http_status_error(text, response.status()));
  }
  if (declared_over(response, kCatalogBodyLimit)) {
    return fail("tts catalog response exceeds size limit");
  }
  const std::string body =
      BQ_TRY(read_tts_body_limited(response, kCatalogBodyLimit, "tts catalog response"));
  return ElevenLabsJson{BQ_TRY(parse_body(body)), body.size()};
}

// Models first; both failing is the models' error.
Result<TtsCatalog> combine_lists(Result<std::vector<TtsCatalogItem>> models,
                                 Result<std::vector<TtsCatalogItem>> voices) {
  // One failed list does not cost the other. If only the models fail, their error is dropped and
  // the model list stays empty.
  if (!models && !voices) return fail(models.error());
  TtsCatalog catalog;
  if (models) catalog.models = std::move(*models);
  // Tells a failed request from a service without voices: a list that arrived empty still counts
  // as complete.
  catalog.voice_catalog_state =
      voices ? VoiceCatalogState::kComplete : VoiceCatalogState::kUnavailable;
  if (voices) catalog.voices = std::move(*voices);
  catalog.supports_custom_voice = true;
  return catalog;
}

Result<std::vector<TtsCatalogItem>> fetch_items(const TtsHttp& http,
                                                const TtsCatalogContext& context,
                                                std::string_view path, TtsCatalogKind kind) {
  const json root = BQ_TRY(fetch_tts_catalog_json(
      http, context.config.api_key, join_tts_endpoint(context.config.base_url, path)));
  return parse_tts_catalog_items(root, kind);
}

Result<std::vector<TtsCatalogItem>> fetch_ordered_models(const TtsHttp& http,
                                                         const TtsCatalogContext& context) {
  // A failed request returns here, so only a parsed list reaches the ordering.
  auto models = BQ_TRY(fetch_items(http, context, "models", TtsCatalogKind::kModels));
  order_tts_models_by_score(models);
  return models;
}

Result<std::vector<TtsCatalogItem>> fetch_siliconflow_voices(const TtsHttp& http,
                                                             const TtsCatalogContext& context) {
  const json root = BQ_TRY(
      fetch_tts_catalog_json(http, context.config.api_key,
                             join_tts_endpoint(context.config.base_url, "audio/voice/list")));
  // The const operator[] requires the key to exist, so the contains test has to come before it.
  if (!root.is_object() || !root.contains("results") || !root["results"].is_array()) {
    return fail("unsupported SiliconFlow voice catalog response");
  }
  const std::string model = trimmed(context.config.model);
  std::map<std::string, TtsCatalogItem> voices;
  for (const auto& element : root["results"]) {
    if (!element.is_object()) continue;
    const auto voice_model = first_string(element, {"model"});
    // Drops a voice only when both it and the configuration name a model and the two differ. A
    // voice without a model, or a blank configured model, keeps the voice.
    if (voice_model && !voice_model->empty() && !model.empty() && *voice_model != model) continue;
    const auto id = first_string(element, {"uri"});
    if (!id || id->empty()) continue;
    // try_emplace leaves an existing entry alone, so a repeated uri keeps its first display name.
    voices.try_emplace(
        *id, TtsCatalogItem{*id, display_name(element, *id, {"customName", "custom_name", "name"}),
                            false});
  }
  return map_values(std::move(voices));
}

Result<std::vector<TtsCatalogItem>> fetch_elevenlabs_models(const TtsHttp& http,
                                                            const TtsCatalogContext& context) {
  // Splitting the address lets "/models" be added to the path even when the address carries a
  // query.
  TtsUrlPieces url = BQ_TRY(split_tts_url(context.config.base_url, "ElevenLabs"));
  if (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
  url.path += "/models";
  const auto fetched =
      BQ_TRY(fetch_elevenlabs_json(http, context.config.api_key, join_tts_url(url)));
  const json* list = nullptr;
  // The reply may be a bare array or an object with a "models" array.
  if (fetched.value.is_array()) {
    list = &fetched.value;
  } else if (fetched.value.is_object() && fetched.value.contains("models") &&
             fetched.value["models"].is_array()) {
    list = &fetched.value["models"];
  }
  if (list == nullptr) return fail("unsupported ElevenLabs model catalog response");
  std::map<std::string, TtsCatalogItem> models;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    const auto id = first_string(element, {"model_id", "modelId", "id"});
    if (!id || id->empty()) continue;
    TtsCatalogItem item{*id, display_name(element, *id, {"name", "display_name", "displayName"}),
                        false};
    // Either spelling of the flag is accepted, the snake_case one first. A present flag of another
    // type than boolean is treated as absent below.
    const json* flag =
        element.contains("can_do_text_to_speech")
            ? &element["can_do_text_to_speech"]
            : (element.contains("canDoTextToSpeech") ? &element["canDoTextToSpeech"] : nullptr);
    if (flag != nullptr && flag->is_boolean()) {
      item.is_tts = flag->get<bool>();
    } else {
      // Without a usable flag the model is judged by words in its id and display name: an id
      // containing "turbo" counts as speech. The text is lowercased because the words are matched
      // in lower case.
      const std::string haystack = ascii_lower(item.id + " " + item.display_name.value_or(""));
      item.is_tts = false;
      for (std::string_view word : {"tts", "text-to-speech", "multilingual", "turbo", "flash"}) {
        item.is_tts = item.is_tts || haystack.find(word) != std::string::npos;
      }
    }
    // The key is taken from *id and not from item.id, since item is moved from in the same call.
    models.try_emplace(*id, std::move(item));
  }
  auto ordered = map_values(std::move(models));
  // The stable sort keeps the id order from the map among models that rank equally.
  std::stable_sort(ordered.begin(), ordered.end(), tts_catalog_order_tts_first);
  return ordered;
}

// Collects the pages of the voice list into one map. Any failed page fails the whole list, so a
// caller sees a full list or an error, never the part gathered so far.
Result<std::vector<TtsCatalogItem>> fetch_elevenlabs_voices(const TtsHttp& http,
                                                            const TtsCatalogContext& context) {
  TtsUrlPieces url = BQ_TRY(split_tts_url(context.config.base_url, "ElevenLabs"));
  std::string_view path = url.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Voices are requested under /v2 even when the configured path ends in /v1: "/v1" gives
  // "/v2/voices" and "/proxy/v1/" gives "/proxy/v2/voices".
  if (path.size() >= 3 && path.substr(path.size() - 3) == "/v1") path.remove_suffix(3);
  // path is a view into url.path. The new string is complete before the assignment, but path must
  // not be used after it.
  url.path = std::string(path) + "/v2/voices";
  // A query already in the address is kept in front: "a=1" becomes "a=1&page_size=100".
  const std::string base_query =
      (url.query && !url.query->empty() ? *url.query + "&" : std::string()) + "page_size=100";
  std::map<std::string, TtsCatalogItem> voices;
  std::set<std::string> tokens;
  std::optional<std::string> token;
  uint64_t total = 0;
  // The loop has no condition of its own; it ends at the break on the last page or at one of the
  // failures.
  for (size_t pages = 0;;) {
    // Built from base_query each round, so earlier tokens do not pile up. The token is
    // form-encoded, as a space or "&" in it would otherwise alter the query.
    url.query = token ? base_query + "&next_page_token=" + tts_form_encode(*token) : base_query;
    const auto fetched =
        BQ_TRY(fetch_elevenlabs_json(http, context.config.api_key, join_tts_url(url)));
    total += fetched.length;
    // Checked after each page, since pages that each pass the body limit can still exceed the
    // total.
    if (total > kVoiceBytesLimit) return fail("tts voice catalog exceeds total size limit");
    const json& root = fetched.value;
    if (!root.is_object() || !root.contains("voices") || !root["voices"].is_array()) {
      return fail("unsupported ElevenLabs voice catalog response");
    }
    for (const auto& element : root["voices"]) {
      if (!element.is_object()) continue;
      const auto id = first_string(element, {"voice_id", "voiceId", "id"});
      if (!id || id->empty()) continue;
      voices.try_emplace(
          *id,
          TtsCatalogItem{*id, display_name(element, *id, {"name", "display_name", "displayName"}),
                         false});
    }
    const auto more = root.find("has_more");
    // A missing, non-boolean or false has_more marks the last page and ends the loop with success.
    if (more == root.end() || !more->is_boolean() || !more->get<bool>()) break;
    const auto next = first_string(root, {"next_page_token", "nextPageToken"});
    // More pages were announced but cannot be reached, so the list fails instead of passing as
    // complete.
    if (!next || next->empty()) return fail("ElevenLabs voice catalog omitted next page token");
    // The set holds the tokens seen so far, so a longer cycle such as A, B, A is caught as well as
    // an immediate repeat.
    if (!tokens.insert(*next).second)
      return fail("ElevenLabs voice catalog repeated next page token");
    token = *next;
    // Reached only when another page is due: a list ending on page 100 succeeds, while one that
    // announces page 101 fails.
    if (++pages >= kVoicePagesLimit) return fail("tts voice catalog exceeds page limit");
  }
  return map_values(std::move(voices));
}

}  // namespace

// Accepts an API root, the speech endpoint or the wanted endpoint itself. For "models", the paths
// "/v1", "/v1/audio/speech/" and "/v1/models" all give "/v1/models". Trailing slashes go first,
// because both suffix comparisons look at the exact end.
std::string join_tts_endpoint(std::string_view base_url, std::string_view path) {
  std::string_view root = trim_unicode_whitespace(base_url);
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  constexpr std::string_view kSpeech = "/audio/speech";
  if (root.size() >= kSpeech.size() && root.substr(root.size() - kSpeech.size()) == kSpeech) {
    root.remove_suffix(kSpeech.size());
  }
  const std::string suffix = fmt::format("/{}", path);
  if (root.size() >= suffix.size() && root.substr(root.size() - suffix.size()) == suffix) {
    return std::string(root);
  }
  return fmt::format("{}{}", root, suffix);
}

// Reads the list shapes of OpenAI-like services, trying "data" first, then "models" or "voices" by
// kind, then a bare array. Elements without a usable id are skipped, not treated as errors, so an
// empty list is a valid result.
Result<std::vector<TtsCatalogItem>> parse_tts_catalog_items(const json& root, TtsCatalogKind kind) {
  const bool models = kind == TtsCatalogKind::kModels;
  const json* list = nullptr;
  if (root.is_object() && root.contains("data") && root["data"].is_array()) {
    // key is declared in the condition and visible only in the rest of this if chain.
    list = &root["data"];
  } else if (const char* key = models ? "models" : "voices";
             root.is_object() && root.contains(key) && root[key].is_array()) {
    list = &root[key];
  } else if (root.is_array()) {
    list = &root;
  }
  if (list == nullptr) return fail("unsupported tts catalog response");
  std::map<std::string, TtsCatalogItem> items;
  for (const auto& element : *list) {
    // A plain string is an id without a display name.
    if (element.is_string()) {
      const std::string id = trimmed(element.get_ref<const std::string&>());
      if (!id.empty()) items.try_emplace(id, TtsCatalogItem{id, std::nullopt, false});
      continue;
    }
    if (!element.is_object()) continue;
    // "name" comes last, so it serves as the id only when no real id key holds a string.
    const auto id = models ? first_string(element, {"id", "model_id", "modelId", "name"})
                           : first_string(element, {"id", "voice_id", "voiceId", "name"});
    if (!id || id->empty()) continue;
    items.try_emplace(
        *id, TtsCatalogItem{
                 *id, display_name(element, *id, {"display_name", "displayName", "label", "name"}),
                 false});
  }
  return map_values(std::move(items));
}

Result<TtsCatalog> fetch_openai_compatible_catalog(const TtsHttp& http,
                                                   const TtsCatalogContext& context) {
  // Both requests are made whatever the first one returns, so voices can still be offered when the
  // models fail.
  auto models = fetch_ordered_models(http, context);
  auto voices = fetch_items(http, context, "audio/voices", TtsCatalogKind::kVoices);
  return combine_lists(std::move(models), std::move(voices));
}

Result<TtsCatalog> fetch_siliconflow_catalog(const TtsHttp& http,
                                             const TtsCatalogContext& context) {
  auto models = fetch_ordered_models(http, context);
  auto voices = fetch_siliconflow_voices(http, context);
  return combine_lists(std::move(models), std::move(voices));
}

Result<TtsCatalog> fetch_elevenlabs_catalog(const TtsHttp& http, const TtsCatalogContext& context) {
  auto models = fetch_elevenlabs_models(http, context);
  auto voices = fetch_elevenlabs_voices(http, context);
  return combine_lists(std::move(models), std::move(voices));
}

// Uses the service only to confirm that its one speech model is offered; the voices come from a
// built-in table and need no request. The key is checked before anything is sent.
Result<TtsCatalog> fetch_mimo_catalog(const TtsHttp& http, const TtsCatalogContext& context) {
  const std::string key = trimmed(context.config.api_key);
  if (key.empty()) return fail(tts_config_error(error_code::kTtsMissingKey, "missing api_key"));
  net::HttpRequest request;
  request.url = tts_endpoint_url(context.config.base_url, "models");
  request.headers.push_back({"Authorization", "Bearer " + key, true});
  auto sent = http.send(std::move(request));
  if (!sent) return fail(tts_transport_error(sent.error()));
  net::HttpResponse& response = **sent;
  if (response.status() < 200 || response.status() > 299) {
    return fail(tts_status_error("tts catalog request failed", response.status(), response));
  }
  if (declared_over(response, kCatalogBodyLimit)) {
    return fail("tts catalog response exceeds size limit");
  }
  const std::string body =
      BQ_TRY(read_tts_body_limited(response, kCatalogBodyLimit, "tts catalog response"));
  const json root = bq::json::parse_within_depth(body);
  if (!root.is_object() || !root.contains("data") || !root["data"].is_array()) {
    return fail("unsupported MiMo model catalog response");
  }
  TtsCatalog catalog;
  // Other listed models are ignored. If the expected id is absent, the model list stays empty and
  // the call still succeeds.
  for (const auto& element : root["data"]) {
    if (element.is_object() && element.contains("id") && element["id"].is_string() &&
        trimmed(element["id"].get_ref<const std::string&>()) == kMimoTtsModel) {
      catalog.models = {{std::string(kMimoTtsModel), "MiMo V2.5 TTS", true}};
      break;
    }
  }
  catalog.voices = mimo_tts_voice_catalog();
  catalog.supports_custom_voice = false;
  // Complete without a request, since the voice list is fixed in the program.
  catalog.voice_catalog_state = VoiceCatalogState::kComplete;
  return catalog;
}

// Overlays the form's values on the stored configuration and checks the result before any request.
// An absent field keeps the stored value, while a present but empty one replaces it.
Result<TtsCatalogContext> resolve_tts_catalog_config(const settings::SettingsStore& store,
                                                     TtsCatalogRequest request) {
  // Keeps the submitted address, because choosing a preset overwrites request.base_url just below.
  const std::string b0 = request.base_url.value_or("");
  bool preset_changed = false;
  if (request.selected_preset) {
    request.base_url = default_tts_base_url(tts_preset_id(*request.selected_preset));
    // If the submitted address does not belong to the chosen preset, the service has changed. The
    // key is then dropped so that one service's key is not sent to another.
    if (tts_preset_for_base_url(b0) != request.selected_preset) {
      // An empty string and not an absent value: an absent one would let the stored key through
      // the overlay below.
      request.api_key = std::string();
      preset_changed = true;
    }
  }
  TtsConfig config = BQ_TRY(load_tts_config(store));
  if (request.base_url) config.base_url = trimmed(*request.base_url);
  if (request.api_key) config.api_key = trimmed(*request.api_key);
  if (request.model) config.model = trimmed(*request.model);
  if (request.selected_voice) config.voice = trimmed(*request.selected_voice);
  std::string provider_text;
  if (request.provider && !is_blank(*request.provider)) {
    provider_text = trimmed(*request.provider);
  } else {
    // Without a provider in the request, anything stored other than "system" becomes "custom",
    // which leaves infer_tts_provider to work from the address.
    provider_text = config.provider == "system" ? "system" : "custom";
  }
  config.provider = infer_tts_provider(provider_text, config.base_url);
  // The system provider has no address, so none of the address checks apply to it.
  if (config.provider != "system") {
    if (is_blank(config.base_url))
      return fail(tts_config_error(error_code::kTtsMissingAddress, "missing base_url"));
    auto url = net::parse_absolute_url(config.base_url);
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
      return fail(tts_config_error(error_code::kTtsInvalidAddress, "invalid base_url"));
    }
    // Runs on the merged address and key, as a stored key may meet a newly typed address here.
    BQ_CHECK(check_tts_credential_transport(config.base_url, config.api_key,
                                            read_tts_transport_rules(store)));
  }
  TtsCatalogContext context;
  // True only for an address outside the known presets with no preset selected. fetch_tts_catalog
  // then sends a request even when the key is blank.
  context.custom_endpoint = !request.selected_preset && config.provider != "system" &&
                            !tts_preset_for_base_url(config.base_url);
  context.preset_changed = preset_changed;
  context.clear_api_key = preset_changed;
  // Moved only after custom_endpoint has been worked out, because that reads config.
  context.config = std::move(config);
  context.platform_voices = std::move(request.platform_voices);
  return context;
}

TtsCatalog fetch_tts_catalog(const TtsCatalogContext& context, const TtsHttp& http) {
  const std::string provider = normalize_tts_provider(context.config.provider);
  // Stays empty when nothing was asked or the request failed; build_tts_catalog then works from
  // the built-in lists.
  std::optional<TtsCatalog> fetched;
  // The system voices were supplied by the caller in the request, so nothing is fetched.
  if (provider == "system") {
    TtsCatalog platform;
    platform.voices = context.platform_voices;
    platform.voice_catalog_state = context.platform_voices.empty() ? VoiceCatalogState::kUnavailable
                                                                   : VoiceCatalogState::kComplete;
    fetched = std::move(platform);
  } else if (provider != "huoshan" &&
             (!is_blank(context.config.api_key) || context.custom_endpoint)) {
    // A provider not named here is treated as OpenAI-compatible.
    Result<TtsCatalog> got = provider == "mimo"         ? fetch_mimo_catalog(http, context)
                             : provider == "elevenlabs" ? fetch_elevenlabs_catalog(http, context)
                             : provider == "siliconflow"
                                 ? fetch_siliconflow_catalog(http, context)
                                 : fetch_openai_compatible_catalog(http, context);
    // The error is dropped on purpose, as this function has no way to report one.
    if (got) fetched = std::move(*got);
  }
  TtsCatalog catalog =
      build_tts_catalog(provider, context.config.model, context.config.voice, std::move(fetched),
                        context.custom_endpoint, context.preset_changed);
  // Set after the build, since build_tts_catalog is not given this flag.
  catalog.clear_api_key = context.clear_api_key;
  return catalog;
}

}  // namespace bq::tts
