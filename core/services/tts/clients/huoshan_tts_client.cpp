/*
 * Sends text to the speech service and gathers the audio from a reply that arrives as JSON lines.
 * The client checks the key, posts the request and passes each piece it reads to a
 * HuoshanStreamDecoder. The decoder joins pieces into lines, decodes each line's Base64 and
 * collects the bytes until the finish code or the end of the body. A status outside 200 to 299
 * skips the decoder and becomes an error with the service's own message where there is one.
 */
#include "core/services/tts/clients/huoshan_tts_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/nesting.h"
#include "core/utils/base64.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "core/utils/error_codes.h"

namespace bq::tts {
namespace {

constexpr std::string_view kDefaultSpeaker = "zh_female_vv_uranus_bigtts";
constexpr int64_t kFinished = 20000000;
constexpr size_t kErrorBodyLimit = 8192;

// A blank voice and the three listed ids are replaced by the default speaker; other values pass
// through trimmed.
std::string speaker_for(std::string_view voice_text) {
  const std::string_view voice = trim_unicode_whitespace(voice_text);
  if (voice.empty() || voice == "BV700_V2_streaming" || voice == "BV001_streaming" ||
      voice == "BV002_streaming") {
    return std::string(kDefaultSpeaker);
  }
  return std::string(voice);
}

// Maps the speed factor to a percentage offset: 0.5 gives -50, 1.0 gives 0 and 2.0 gives 100.
// Rounding matters because 1.15f scales to just under 15, which a plain cast would cut to 14.
int speech_rate(float speed) {
  const float scaled = (std::clamp(speed, 0.5f, 2.0f) - 1.0f) * 100.0f;
  return std::clamp(static_cast<int>(std::lround(scaled)), -50, 100);
}

Error failed_reply(net::HttpResponse& response) {
  const uint16_t status = response.status();
  const auto logid = tts_header_text(response, "x-tt-logid");
  std::string body;
  char buffer[kErrorBodyLimit];
  // Each read asks only for the space left, so after 8000 bytes it asks for at most 192 and the
  // body cannot pass the limit.
  while (body.size() < kErrorBodyLimit) {
    auto got = response.read({buffer, kErrorBodyLimit - body.size()});
    if (!got) return tts_transport_error(got.error());
    if (*got == 0) break;
    body.append(buffer, *got);
  }
  if (!is_valid_utf8(body)) return Error("stream did not contain valid UTF-8");
  std::optional<std::string> message;
  const auto json = bq::json::parse_within_depth(body);
  if (json.is_object()) {
    const nlohmann::json* value = nullptr;
    const auto pointer = nlohmann::json::json_pointer("/error/message");
    // The first key present decides, even if its value is not a string; the text of the body is
    // then used instead.
    if (json.contains("message")) {
      value = &json["message"];
    } else if (json.contains("Message")) {
      value = &json["Message"];
    } else if (json.contains(pointer)) {
      value = &json.at(pointer);
    }
    if (value != nullptr && value->is_string()) message = value->get<std::string>();
  }
  if (!message) {
    // Without a usable message, the body itself is shown on one line, cut to 240 characters. An
    // empty body leaves just the status.
    std::string folded = tts_cut_chars(collapse_unicode_whitespace(body), 240);
    if (!folded.empty()) message = std::move(folded);
  }
  std::string text = fmt::format("tts request failed: HTTP {}", status);
  if (message) text += ": " + *message;
  if (logid) text += " (logid: " + *logid + ")";
  return tts_http_status_error(std::move(text), status);
}

}  // namespace

Result<std::string> HuoshanTtsClient::synthesize(const TtsConfig& config,
                                                 const TtsSynthesisRequest& request) const {
  const std::string key(trim_unicode_whitespace(config.api_key));
  if (key.empty()) return fail(tts_config_error(error_code::kTtsMissingKey, "missing api_key"));
  const nlohmann::json body = {{"req_params",
                                {{"text", request.text},
                                 {"speaker", speaker_for(config.voice)},
                                 {"audio_params",
                                  {{"format", "mp3"},
                                   {"sample_rate", 24000},
                                   {"speech_rate", speech_rate(config.speed)}}}}}};
  // The base URL is used as the whole endpoint; no path is added.
  net::HttpRequest http_request =
      tts_json_post(std::string(trim_unicode_whitespace(config.base_url)), tts_json_text(body));
  http_request.headers.push_back({"X-Api-Key", key, true});
  // Two resource ids can be sent: a model other than "seed-icl-2.0" falls back to "seed-tts-2.0".
  http_request.headers.push_back(
      {"X-Api-Resource-Id",
       trim_unicode_whitespace(config.model) == "seed-icl-2.0" ? "seed-icl-2.0" : "seed-tts-2.0"});
  http_request.headers.push_back({"X-Api-Request-Id", new_uuid_string()});
  auto sent = http_.send(std::move(http_request));
  if (!sent) return fail(tts_transport_error(sent.error()));
  net::HttpResponse& response = **sent;
  if (response.status() < 200 || response.status() > 299) return fail(failed_reply(response));

  HuoshanStreamDecoder decoder;
  char buffer[8192];
  while (true) {
    auto got = response.read({buffer, sizeof buffer});
    if (!got) return fail(tts_transport_error(got.error()));
    // The empty read is tested first, so the decoder gets only real data. A false from feed stops
    // reading although the body may have more.
    if (*got == 0 || !BQ_TRY(decoder.feed({buffer, *got}))) break;
  }
  return decoder.finish();
}

// Returns true only for the finish code. Blank lines and lines with code 0 return false, and other
// codes become errors.
Result<bool> HuoshanStreamDecoder::take_line(std::string_view raw) {
  const std::string_view line = trim_unicode_whitespace(raw);
  if (line.empty()) return false;
  // Depth is measured on the raw text, before a tree is built from it.
  if (bq::json::max_json_depth(line) > static_cast<size_t>(bq::json::kDepthLimit)) {
    return fail("invalid Huoshan TTS response line: nested too deeply");
  }
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!json.is_object() || !json.contains("code") || !json["code"].is_number_integer()) {
    return fail("invalid Huoshan TTS response line: missing integer code");
  }
  const int64_t code = json["code"].get<int64_t>();
  if (code == kFinished) return true;
  if (code != 0) {
    const auto& message = json.value("message", nlohmann::json());
    return fail(fmt::format("tts request failed: {} {}", code,
                            message.is_string() ? message.get<std::string>() : "unknown error"));
  }
  if (json.contains("data") && json["data"].is_string()) {
    const auto& data = json["data"].get_ref<const std::string&>();
    if (!data.empty()) {
      // Each line is decoded by itself, so a chunk must be complete Base64 and cannot continue on
      // the next line.
      const auto bytes = BQ_TRY(base64_decode(data, Base64SpareBits::kMustBeZero));
      audio_.append(bytes.begin(), bytes.end());
      if (audio_.size() > kTtsAudioLimit) return fail("tts response exceeds size limit");
    }
  }
  return false;
}

// A read may end anywhere. Given one full line and half of another, this handles the first and
// keeps the half in pending_ for the next call.
Result<bool> HuoshanStreamDecoder::feed(std::string_view bytes) {
  if (finished_) return false;
  pending_.append(bytes);
  size_t start = 0;
  // finished_ is tested before the search, so lines after the finish line are not parsed.
  for (size_t newline; !finished_ && (newline = pending_.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    std::string_view line(pending_.data() + start, newline - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked on whole lines because a read can split a multi-byte character.
    if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    finished_ = BQ_TRY(take_line(line));
  }
  // Erased only after the loop, since each line is a view into pending_. Without a newline, start
  // is 0 and nothing is removed.
  pending_.erase(0, start);
  // A line that never ends is bounded like the audio it could carry.
  if (pending_.size() > kTtsAudioLimit * 2) return fail("tts response exceeds size limit");
  return !finished_;
}

Result<std::string> HuoshanStreamDecoder::finish() {
  // The last line may lack a newline, in which case feed has left it here.
  if (!finished_ && !pending_.empty()) {
    if (!is_valid_utf8(pending_)) return fail("stream did not contain valid UTF-8");
    finished_ = BQ_TRY(take_line(pending_));
    pending_.clear();
  }
  if (audio_.empty()) return fail("tts provider returned empty audio");
  // Moves the audio out, so finish is meant to be called once per decoder.
  return std::move(audio_);
}

}  // namespace bq::tts
