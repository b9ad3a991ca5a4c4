// The AI commands of the settings, the notes and the reader: the model list
// of a configuration, a note title, and the explanation of a reader
// selection, one-shot or streamed as `ai_action_stream` events.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void ai_feature_capabilities_command(AppHandle& app, InvokeRequest request);
void list_llm_models_command(AppHandle& app, InvokeRequest request);
void suggest_ask_book_prompts_command(AppHandle& app, InvokeRequest request);
void suggest_note_title_command(AppHandle& app, InvokeRequest request);
void explain_reader_selection_concept_command(AppHandle& app, InvokeRequest request);
void start_reader_selection_concept_stream(AppHandle& app, InvokeRequest request);
void cancel_reader_selection_concept_stream(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
