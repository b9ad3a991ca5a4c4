/*
 * Gets speech through a chat completion request and returns the decoded audio. The text to speak
 * goes in an assistant message, and a speed other than normal is asked for in words in a user
 * message before it. The reply is one JSON document with the audio as Base64, so its size is
 * checked at several stages: declared length, body, encoded text and decoded bytes.
 */
#include "core/services/tts/clients/mimo_tts_client.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/nesting.h"
#include "core/utils/base64.h"
#include "core/utils/text.h"
#include "core/utils/error_codes.h"

namespace bq::tts {
namespace {

constexpr size_t kReplyLimit = 24u << 20;
// Base64 text of this length decodes to at most 16777218 bytes, so larger data is refused before
// memory is spent on decoding.
constexpr size_t kBase64Limit = 22369624;

bool has_han(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    const char32_t c = unit.code_point;
    // The ranges are CJK Extension A and the main CJK Unified Ideographs block. Kana or Hangul
    // alone do not match.
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)) return true;
    // Moves on by at least one byte, so a unit of length zero cannot stall the loop.
    pos += std::max<size_t>(unit.length, 1);
  }
  return false;
}

// A given language wins over the text: "zh-CN" or "ZH" is Chinese, and "en" is not, even if the
// text has Han characters. The text decides only when the language is absent or blank.
bool speaks_chinese(const TtsSynthesisRequest& request) {
  if (request.language && !is_blank(*request.language)) {
    return ascii_lower(trim_unicode_whitespace(*request.language)).rfind("zh", 0) == 0;
  }
  return has_han(request.text);
}

}  // namespace

Result<std::string> MimoTtsClient::synthesize(const TtsConfig& config,
                                              const TtsSynthesisRequest& request) const {
  BQ_CHECK(validate_mimo_tts_config(config));
  const std::string key(trim_unicode_whitespace(config.api_key));
  if (key.empty()) return fail(tts_config_error(error_code::kTtsMissingKey, "missing api_key"));
  nlohmann::json messages = nlohmann::json::array();
  // At normal speed no instruction is sent. The comparison allows for float rounding around 1.0.
  if (std::fabs(config.speed - 1.0f) > std::numeric_limits<float>::epsilon()) {
    const std::string speed = fmt::format("{:.1f}", config.speed);
    messages.push_back(
        {{"role", "user"},
         {"content",
          speaks_chinese(request)
              ? fmt::format("请以约 {} 倍正常语速朗读，保持自然停顿，不增删原文。", speed)
              : fmt::format("Read at approximately {} times normal speed, preserve natural "
                            "pauses, and do not add or omit text.",
                            speed)}});
  }
  messages.push_back({{"role", "assistant"}, {"content", request.text}});
  const nlohmann::json body = {
      {"model", kMimoTtsModel},
      {"messages", messages},
      {"audio", {{"format", "mp3"}, {"voice", trim_unicode_whitespace(config.voice)}}},
      {"stream", false}};
  net::HttpRequest http_request =
      tts_json_post(tts_endpoint_url(config.base_url, "chat/completions"), tts_json_text(body));
  http_request.headers.push_back({"Authorization", "Bearer " + key, true});
  auto sent = http_.send(std::move(http_request));
  if (!sent) return fail(tts_transport_error(sent.error()));
  net::HttpResponse& response = **sent;
  if (response.status() < 200 || response.status() > 299) {
    return fail(tts_status_error("tts request failed", response.status(), response));
  }
  // Refuses an oversized reply before reading it. A missing or unreadable length is no error, as
  // the limited read below applies the same bound.
  if (const auto length = response.header("Content-Length")) {
    uint64_t declared = 0;
    const auto [end, ec] =
        std::from_chars(length->data(), length->data() + length->size(), declared);
    if (ec == std::errc() && declared > kReplyLimit) return fail("tts response exceeds size limit");
  }
  auto text = read_tts_body_limited(response, kReplyLimit, "tts response");
  if (!text) return fail(text.error());
  const auto json = bq::json::parse_within_depth(*text);
  if (json.is_discarded()) return fail("unsupported MiMo TTS response");
  const auto pointer = nlohmann::json::json_pointer("/choices/0/message/audio/data");
  // The checks run in this order because at() throws on a missing path and get_ref on a value of
  // another type.
  if (!json.contains(pointer) || !json.at(pointer).is_string() ||
      json.at(pointer).get_ref<const std::string&>().empty()) {
    return fail("MiMo TTS response did not contain audio");
  }
  const std::string& data = json.at(pointer).get_ref<const std::string&>();
  if (data.size() > kBase64Limit) return fail("tts response exceeds size limit");
  auto audio = base64_decode(data, Base64SpareBits::kMustBeZero);
  if (!audio) return fail("MiMo TTS response contained invalid audio data");
  if (audio->size() > kTtsAudioLimit) return fail("tts response exceeds size limit");
  if (audio->empty()) return fail("tts provider returned empty audio");
  return std::string(audio->begin(), audio->end());
}

}  // namespace bq::tts
