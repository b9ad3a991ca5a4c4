// One sentence's audio: a cached MP3 file under the application data
// directory, synthesised through the configured speech service only when the
// cache does not hold it yet. Calls for the same key, in this process or
// another, are serialised by a lock file, so a sentence is never synthesised
// twice at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/record.h"
#include "core/services/tts/clients/tts_client_common.h"

namespace bq::tts {

struct TtsSynthesisResult {
  std::string session_id;
  uint64_t generation = 0;
  std::string sentence_id;
  std::string path;
  std::string mime_type = "audio/mpeg";
  uint64_t byte_length = 0;
};
BQ_JSON_RECORD(TtsSynthesisResult, "TtsSynthesisResult",
               field("session_id", &TtsSynthesisResult::session_id),
               field("generation", &TtsSynthesisResult::generation),
               field("sentence_id", &TtsSynthesisResult::sentence_id),
               field("path", &TtsSynthesisResult::path),
               field("mime_type", &TtsSynthesisResult::mime_type),
               field("byte_length", &TtsSynthesisResult::byte_length))

// The speed as the shortest decimal that reads back as the same float,
// without exponent: 1, 1.25, 0.8.
std::string tts_speed_key_text(float speed);
// The 64 hex digits that name a sentence's entry; the provider and the key
// are not part of it.
std::string tts_cache_key(const TtsConfig& config, const TtsSynthesisRequest& request);

// `cache_root` is the application data directory's "cache"; the entries go
// in its "tts".
Result<TtsSynthesisResult> synthesize_to_tts_cache(const TtsConfig& config,
                                                   const TtsSynthesisRequest& request,
                                                   const std::filesystem::path& cache_root,
                                                   const TtsSynthesizer& client);
// Chooses the client by provider and synthesises through the cache.
Result<TtsSynthesisResult> synthesize_tts_sentence(const TtsConfig& config,
                                                   const TtsSynthesisRequest& request,
                                                   const std::filesystem::path& cache_root,
                                                   std::function<bool()> cancel = {});

}  // namespace bq::tts
