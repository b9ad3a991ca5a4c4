/*
 * Answers a preset request with the list for its locale; a locale that cannot be taken as a string
 * gets an error.
 */
#include "app/ipc/command_frame.h"
#include "app/tts/tts_provider_commands.h"
#include "core/services/tts/providers/tts_config.h"

namespace bq::app::commands {

void list_tts_provider_presets(AppHandle&, InvokeRequest request) {
  auto locale = take_arg<std::string>(request, "locale");
  if (!locale) return reply_error(request, locale.error());
  reply_value(request, tts::tts_provider_presets(*locale));
}

}  // namespace bq::app::commands
