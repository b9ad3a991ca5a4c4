// The speech client of the Xiaomi MiMo speech model, reached through chat completions with Base64
// audio in the reply.
#pragma once

#include "core/services/tts/clients/tts_client_common.h"

namespace bq::tts {

class MimoTtsClient final : public TtsSynthesizer {
 public:
  explicit MimoTtsClient(TtsHttp http) : http_(std::move(http)) {}
  Result<std::string> synthesize(const TtsConfig& config,
                                 const TtsSynthesisRequest& request) const override;

 private:
  TtsHttp http_;
};

}  // namespace bq::tts
