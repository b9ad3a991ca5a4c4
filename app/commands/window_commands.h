// Moving between the main window and the reader, and the pending widget URL.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

inline constexpr const char* kProductDisplayName = "Brindle Quay";
inline constexpr const char* kNoWindowsText = "windows are not available without a display";
// Sent to the main window when it comes back in front of the reader.
inline constexpr const char* kMainRevealedEvent = "reader:main-revealed";

void focus_or_create_main_window(AppHandle& app, InvokeRequest request);
void take_pending_widget_url(AppHandle& app, InvokeRequest request);
void close_reader_window(AppHandle& app, InvokeRequest request);

// The embedded reader over the main window's library view.
void create_embedded_reader(AppHandle& app, InvokeRequest request);
void present_embedded_reader(AppHandle& app, InvokeRequest request);
void embedded_reader_exists(AppHandle& app, InvokeRequest request);
void embedded_reader_presented(AppHandle& app, InvokeRequest request);
void set_interface_language(AppHandle& app, InvokeRequest request);

// Once the set-up has finished: in a library with a book to continue
// reading, and where books may not run their scripts, makes the embedded
// reader hidden at once, so that its page loads beside the library page's
// rather than after it and "Continue reading" finds it ready. Anything
// else is left to the library page, which makes the reader as it starts
// (a reader for a book whose scripts run needs that book's own host).
void make_reader_for_continue(AppHandle& app);

}  // namespace bq::app::commands
