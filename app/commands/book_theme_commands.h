// The batch reader-theme commands and their managed state: every open batch
// theme session with the window that owns it. A session answers only its
// owner window and ends when that window is destroyed. Also the cover
// directions of the library view.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/services/book_themes/batch_theme_session.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::app::commands {

struct BatchThemeState {
  book_themes::BatchThemeRegistry registry;
  // Session id to the label of the window that opened it.
  PoisonedMutex<std::map<std::string, std::string, std::less<>>> owners;
};

// Registers the empty state; start-up does this before any window exists.
void register_batch_theme_state(AppHandle& app);

// Fails with "batch theme session closed" unless `label` owns the session.
Status ensure_batch_theme_session_owner(BatchThemeState& state, std::string_view id,
                                        std::string_view label);
// Removes the owner entry, then the session.
Status close_batch_theme_session(BatchThemeState& state, std::string_view id);
// Ends every session that the window `label` owns; nothing is reported.
void close_batch_theme_sessions_for_window(AppHandle& app, std::string_view label);

void open_batch_reader_theme(AppHandle& app, InvokeRequest request);
void get_batch_reader_theme(AppHandle& app, InvokeRequest request);
void apply_batch_reader_theme(AppHandle& app, InvokeRequest request);
void close_batch_reader_theme(AppHandle& app, InvokeRequest request);

// Book uuid to "ltr" or "rtl", replied as JSON text inside a string.
void get_reader_cover_directions(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
