// The speech client of the OpenAI-style audio/speech endpoint (OpenAI, SiliconFlow and self-hosted
// services).
#pragma once

#include "core/services/tts/clients/tts_client_common.h"

namespace bq::tts {

class OpenAiCompatibleTtsClient final : public TtsSynthesizer {
 public:
  explicit OpenAiCompatibleTtsClient(TtsHttp http) : http_(std::move(http)) {}
  Result<std::string> synthesize(const TtsConfig& config,
                                 const TtsSynthesisRequest& request) const override;

 private:
  TtsHttp http_;
};

}  // namespace bq::tts
