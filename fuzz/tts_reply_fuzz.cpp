// libFuzzer entry: the replies of the speech services over any bytes — the
// Huoshan line stream fed in two pieces, a catalogue list and an error body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/services/tts/clients/huoshan_tts_client.h"
#include "core/services/tts/clients/tts_catalog_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bq::tts::HuoshanStreamDecoder decoder;
  const size_t half = size / 2;
  auto fed = decoder.feed(text.substr(0, half));
  if (fed && *fed) fed = decoder.feed(text.substr(half));
  if (fed) {
    auto audio = decoder.finish();
    if (audio && audio->size() > bq::tts::kTtsAudioLimit) __builtin_trap();
  }
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    for (auto kind : {bq::tts::TtsCatalogKind::kModels, bq::tts::TtsCatalogKind::kVoices}) {
      if (auto items = bq::tts::parse_tts_catalog_items(json, kind)) {
        for (const auto& item : *items) {
          if (item.id.empty()) __builtin_trap();
        }
      }
    }
  }
  (void)bq::tts::extract_tts_error_message(text);
  return 0;
}
