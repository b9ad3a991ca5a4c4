// libFuzzer entry: the SSML intake over arbitrary text must never crash;
// every sentence it gives has a folded, non-empty text and a mark, and the
// session accepts them and writes its reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/tts/session/ssml_intake.h"
#include "core/services/tts/session/tts_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tts = bq::tts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sentences = tts::parse_tts_ssml(text);
  if (!sentences) return 0;
  for (const auto& s : *sentences) {
    if (s.text.empty() || s.text.front() == ' ' || s.text.back() == ' ' || s.mark.empty() ||
        s.id.rfind("sentence-", 0) != 0) {
      std::abort();
    }
  }
  auto start = tts::TtsSession::start("f", 1, "b", std::nullopt);
  auto messages = start.session.submit_segment(1, std::move(*sentences), 0, std::nullopt);
  (void)tts::serialize_tts_host_messages(messages);
  return 0;
}
