/*
 * Turns one sentence into audio on the blocking pool: the settings are read first and give a
 * configuration by value, then the synthesis runs with it and the `cache` directory under the
 * application data. A bad argument is refused before anything is queued.
 */
#include "app/commands/blocking_reply.h"
#include "app/runtime/runtime.h"
#include "app/tts/tts_provider_commands.h"
#include "app/tts/tts_settings_lock.h"
#include "core/services/tts/synthesis/tts_audio_cache.h"

namespace bq::app::commands {

void synthesize_tts_sentence_command(AppHandle& app, InvokeRequest request) {
  auto sentence = take_arg<tts::TtsSynthesisRequest>(request, "request");
  if (!sentence) return reply_error(request, sentence.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [sentence = std::move(*sentence)](AppHandle& a,
                                        const InvokeRequest& r) -> Result<tts::TtsSynthesisResult> {
        // A failure to read or resolve the settings returns from here as the command's error, and
        // no synthesis is tried.
        const tts::TtsConfig config =
            BQ_TRY(read_tts_settings_locked(a, r, [](const settings::SettingsStore& store) {
              return tts::resolve_tts_synthesis_config(store);
            }));
        // The program's exit ends a request still waiting for the service.
        return tts::synthesize_tts_sentence(config, sentence, a.app_data_dir() / "cache",
                                            [] { return runtime::Runtime::shared().stopping(); });
      });
}

}  // namespace bq::app::commands
