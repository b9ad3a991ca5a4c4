// The read-aloud commands through which the reader view drives a session,
// and the two read-aloud progress commands. Each session command runs one
// session operation under the registry lock and replies with the messages
// for the view as one JSON array.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::tts {

void start_tts_session_command(AppHandle& app, InvokeRequest request);
void start_tts_session_from_current_command(AppHandle& app, InvokeRequest request);
void submit_tts_ssml_command(AppHandle& app, InvokeRequest request);
void tts_audio_ready_command(AppHandle& app, InvokeRequest request);
void tts_audio_started_command(AppHandle& app, InvokeRequest request);
void tts_audio_completed_command(AppHandle& app, InvokeRequest request);
void tts_audio_failed_command(AppHandle& app, InvokeRequest request);
void tts_section_exhausted_command(AppHandle& app, InvokeRequest request);
void tts_book_exhausted_command(AppHandle& app, InvokeRequest request);
void pause_tts_session_command(AppHandle& app, InvokeRequest request);
void resume_tts_session_command(AppHandle& app, InvokeRequest request);
void restart_tts_current_sentence_command(AppHandle& app, InvokeRequest request);
void read_tts_from_current_command(AppHandle& app, InvokeRequest request);
void navigate_tts_session_command(AppHandle& app, InvokeRequest request);
void set_tts_stop_timer_command(AppHandle& app, InvokeRequest request);
void tts_stop_timer_elapsed_command(AppHandle& app, InvokeRequest request);
void stop_tts_session_command(AppHandle& app, InvokeRequest request);

void get_book_tts_progress_command(AppHandle& app, InvokeRequest request);
void clear_book_tts_progress_command(AppHandle& app, InvokeRequest request);
// Stores the place a narration (the book's own recording, which plays
// without a session here) has reached, as a session's sentence is stored.
void save_book_tts_progress_command(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::tts
