// The speech service commands of the reader and the settings view: one
// sentence's audio from the cache or the configured service, the model and
// voice lists of a service, the five service presets, and the form field an
// error text belongs to.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void synthesize_tts_sentence_command(AppHandle& app, InvokeRequest request);
void list_tts_catalog_command(AppHandle& app, InvokeRequest request);
void list_tts_provider_presets(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
