// The restore command: a data export archive merged into the library, then
// the full-text index brought in line with what it changed.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

// `inputPath`: the archive. Replies {restored_books, restored_files,
// warning_count}, or the refusal's text.
void restore_app_data(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
