// The user font commands: import, list, delete, the bytes of a font for the
// reader, and the weights a reader font choice offers. Each body runs on the
// blocking pool and holds the main library connection for its whole work.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void list_user_fonts(AppHandle& app, InvokeRequest request);
void import_user_fonts(AppHandle& app, InvokeRequest request);
void delete_user_font(AppHandle& app, InvokeRequest request);
void read_user_font_source(AppHandle& app, InvokeRequest request);
void get_reader_font_weight_capabilities(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
