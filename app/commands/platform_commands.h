// Platform and build flags, desktop integration and the data directory.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void is_linux(AppHandle& app, InvokeRequest request);
// is_macos, is_windows, is_debug_build and interaction_haptics_supported.
void platform_flag_false(AppHandle& app, InvokeRequest request);
void greet(AppHandle& app, InvokeRequest request);
void system_lookup_available(AppHandle& app, InvokeRequest request);
// The short and the long selection menu of the reader from the stored menu
// configuration; never fails on the configuration's content.
void reader_text_menu_plans(AppHandle& app, InvokeRequest request);
// Marks a running catalogue request cancelled, or refuses its start when it
// has not started yet.
void request_app_review(AppHandle& app, InvokeRequest request);
void show_system_definition(AppHandle& app, InvokeRequest request);
void set_reader_trackpad_vertical_axis(AppHandle& app, InvokeRequest request);
void interaction_haptic_feedback(AppHandle& app, InvokeRequest request);
void book_review_prompt_haptic_feedback(AppHandle& app, InvokeRequest request);
void open_devtools(AppHandle& app, InvokeRequest request);
void capture_ai_eval_case(AppHandle& app, InvokeRequest request);
void get_importable_book_extensions(AppHandle& app, InvokeRequest request);
void get_app_data_dir(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
