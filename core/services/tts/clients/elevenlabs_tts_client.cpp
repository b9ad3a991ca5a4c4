/*
 * Turns a speech request into one JSON POST and returns the MP3 bytes of the reply, with the voice
 * in the URL path, the key in a header and the speed held between 0.7 and 1.2.
 */
#include "core/services/tts/clients/elevenlabs_tts_client.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/utils/text.h"

namespace bq::tts {

Result<std::string> ElevenLabsTtsClient::synthesize(const TtsConfig& config,
                                                    const TtsSynthesisRequest& request) const {
  TtsUrlPieces url = BQ_TRY(split_tts_url(config.base_url, "ElevenLabs"));
  // Avoids a double slash: path "/v1/" and voice "abc" give "/v1/text-to-speech/abc".
  if (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
  url.path +=
      "/text-to-speech/" + tts_percent_encode_segment(trim_unicode_whitespace(config.voice));
  // A query already in the base URL is kept, and the format is added after it.
  url.query = url.query && !url.query->empty() ? *url.query + "&output_format=mp3_44100_128"
                                               : "output_format=mp3_44100_128";
  const nlohmann::json body = {
      {"text", request.text},
      {"model_id", config.model},
      {"voice_settings", {{"speed", static_cast<double>(std::clamp(config.speed, 0.7f, 1.2f))}}}};
  net::HttpRequest http_request = tts_json_post(join_tts_url(url), tts_json_text(body));
  http_request.headers.push_back(
      {"xi-api-key", std::string(trim_unicode_whitespace(config.api_key)), true});
  http_request.headers.push_back({"Accept", "audio/mpeg"});
  auto response = http_.send(std::move(http_request));
  if (!response) return fail(tts_transport_error(response.error()));
  return read_tts_audio_reply(**response, extract_tts_error_message);
}

}  // namespace bq::tts
