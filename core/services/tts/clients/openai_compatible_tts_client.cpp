/*
 * Turns one synthesis request into a JSON POST to an audio/speech endpoint and returns what the
 * shared reply reader makes of the answer. The address is normalised first, then the body and the
 * bearer header are added. A transport failure returns before any reply is read. The error-message
 * helper goes to that reader as a callback, so the reader itself need not know this error shape.
 */
#include "core/services/tts/clients/openai_compatible_tts_client.h"

#include <nlohmann/json.hpp>

#include "core/json/nesting.h"
#include "core/utils/text.h"

namespace bq::tts {
namespace {

// Takes an API root or the full endpoint: paths "/v1/" and "/v1/audio/speech/" both end as
// "/v1/audio/speech". Slashes must go first, or a trailing one would hide the suffix and it would
// be added twice.
std::string speech_url(std::string_view base_url) {
  std::string url(trim_unicode_whitespace(base_url));
  while (!url.empty() && url.back() == '/') url.pop_back();
  constexpr std::string_view kSuffix = "/audio/speech";
  if (url.size() < kSuffix.size() ||
      url.compare(url.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    url += kSuffix;
  }
  return url;
}

// The top-level message, else /error/message; trimmed, at most 512 characters.
std::optional<std::string> openai_error_message(std::string_view body) {
  const auto json = bq::json::parse_within_depth(body);
  if (!json.is_object()) return std::nullopt;
  // Points into json, as does the trimmed view below, so json has to outlive both.
  const nlohmann::json* value = nullptr;
  if (json.contains("message") && json["message"].is_string()) {
    value = &json["message"];
  } else {
    const auto pointer = nlohmann::json::json_pointer("/error/message");
    // The contains test guards at(), which throws when the path is missing.
    if (json.contains(pointer) && json.at(pointer).is_string()) value = &json.at(pointer);
  }
  if (value == nullptr) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return tts_cut_chars(text, 512);
}

}  // namespace

Result<std::string> OpenAiCompatibleTtsClient::synthesize(
    const TtsConfig& config, const TtsSynthesisRequest& request) const {
  const std::string voice(trim_unicode_whitespace(config.voice));
  nlohmann::json body = {{"model", config.model},
                         {"input", request.text},
                         {"response_format", "mp3"},
                         {"speed", static_cast<double>(config.speed)}};
  // A custom voice of OpenAI's own service is named by an object.
  if (normalize_tts_provider(config.provider) == "openai" && voice.rfind("voice_", 0) == 0) {
    // The double braces build an object with one member, id, not an array.
    body["voice"] = {{"id", voice}};
  } else {
    body["voice"] = voice;
  }
  net::HttpRequest http_request = tts_json_post(speech_url(config.base_url), tts_json_text(body));
  http_request.headers.push_back(
      {"Authorization", "Bearer " + std::string(trim_unicode_whitespace(config.api_key)), true});
  auto response = http_.send(std::move(http_request));
  if (!response) return fail(tts_transport_error(response.error()));
  return read_tts_audio_reply(**response, openai_error_message);
}

}  // namespace bq::tts
