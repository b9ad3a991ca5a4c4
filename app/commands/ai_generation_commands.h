// The commands of persisted AI generations (ask-book answers and note AI
// blocks): start, retry and stop queue or end a generation in the store;
// the two stream commands run it on the runtime's blocking pool, sending
// `ai_action_stream` events; recovery marks the generations that no worker
// will finish as interrupted. Beside them the unstored ask-book answer
// stream.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void start_ask_book_answer_generation(AppHandle& app, InvokeRequest request);
void retry_ask_book_answer_generation(AppHandle& app, InvokeRequest request);
void stop_ai_generation(AppHandle& app, InvokeRequest request);
void start_note_ai_block_generation(AppHandle& app, InvokeRequest request);
void retry_note_ai_block_generation(AppHandle& app, InvokeRequest request);
void stop_note_ai_block_generation(AppHandle& app, InvokeRequest request);
void recover_interrupted_ai_generations(AppHandle& app, InvokeRequest request);
void stream_ask_book_answer_generation(AppHandle& app, InvokeRequest request);
void stream_note_ai_block_generation(AppHandle& app, InvokeRequest request);
void start_ask_book_answer_stream(AppHandle& app, InvokeRequest request);

// Run once at set-up, before any stream can start: generations left active
// by an earlier run become interrupted. A failure is logged.
void recover_ai_generations_at_startup(AppHandle& app);

}  // namespace bq::app::commands
