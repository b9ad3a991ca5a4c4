// The speech client of the Volcano Engine (Doubao) unidirectional speech stream of JSON lines with
// Base64 chunks.
#pragma once

#include "core/services/tts/clients/tts_client_common.h"

namespace bq::tts {

// The reply stream of a successful request: JSON lines of Base64 audio
// chunks, fed in pieces as they arrive, until the finish line or the end.
class HuoshanStreamDecoder {
 public:
  // False once the finish line was read: the rest is not looked at.
  Result<bool> feed(std::string_view bytes);
  // The audio collected, at the finish line or the end of the body.
  Result<std::string> finish();

 private:
  Result<bool> take_line(std::string_view raw);
  std::string pending_;
  std::string audio_;
  bool finished_ = false;
};

class HuoshanTtsClient final : public TtsSynthesizer {
 public:
  explicit HuoshanTtsClient(TtsHttp http) : http_(std::move(http)) {}
  Result<std::string> synthesize(const TtsConfig& config,
                                 const TtsSynthesisRequest& request) const override;

 private:
  TtsHttp http_;
};

}  // namespace bq::tts
