// The speech client of the ElevenLabs text-to-speech.
#pragma once

#include "core/services/tts/clients/tts_client_common.h"

namespace bq::tts {

class ElevenLabsTtsClient final : public TtsSynthesizer {
 public:
  explicit ElevenLabsTtsClient(TtsHttp http) : http_(std::move(http)) {}
  Result<std::string> synthesize(const TtsConfig& config,
                                 const TtsSynthesisRequest& request) const override;

 private:
  TtsHttp http_;
};

}  // namespace bq::tts
