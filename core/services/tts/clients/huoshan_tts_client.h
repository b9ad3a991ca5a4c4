// The speech client of the Volcano Engine (Doubao) unidirectional speech stream of JSON lines with Base64 chunks.
#pragma once

#include "core/services/tts/clients/tts_client_common.h"

namespace bq::tts {

class HuoshanTtsClient final : public TtsSynthesizer {
 public:
  explicit HuoshanTtsClient(TtsHttp http) : http_(std::move(http)) {}
  Result<std::string> synthesize(const TtsConfig& config,
                                 const TtsSynthesisRequest& request) const override;

 private:
  TtsHttp http_;
};

}  // namespace bq::tts
