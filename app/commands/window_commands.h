// Moving between the main window and the reader, and the pending widget URL.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

inline constexpr const char* kProductDisplayName = "Brindle Quay";
inline constexpr const char* kNoWindowsText = "windows are not available without a display";

void focus_or_create_main_window(AppHandle& app, InvokeRequest request);
void take_pending_widget_url(AppHandle& app, InvokeRequest request);
void close_reader_window(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
