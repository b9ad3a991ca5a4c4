// Reader translation in the app: the command that asks for a book to be
// translated in the background, and the job body that does it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/ipc/app_handle.h"
#include "app/ipc/command_frame.h"
#include "core/utils/error.h"

namespace bq::app::commands {

// A section translation's progress under the caller's token.
inline constexpr char kReaderTranslationProgressEvent[] = "reader_translation_progress";

void ensure_reader_translation_job_command(AppHandle& app, InvokeRequest request);
// Translates one section on the blocking pool; progress events carry the
// caller's token.
void translate_reader_section_command(AppHandle& app, InvokeRequest request);
// Translates one text (the selection menu's Translate).
void translate_reader_block_command(AppHandle& app, InvokeRequest request);

// One run of the translation worker (the job queue's reader translation
// body). A run cut at its block budget asks the queue for one more run.
Status run_reader_translation_job(AppHandle& app);

// Announces stored translations awaiting synchronisation: a log line on
// standard error and the `reader_translation_sync_needed` event. Nothing for
// a count of 0.
void notify_reader_translation_sync_needed(AppHandle& app, uint64_t completed_blocks,
                                           std::string_view source);

}  // namespace bq::app::commands
