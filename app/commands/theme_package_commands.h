// The reader theme package commands: listing, importing, deleting and
// exporting packages, the package runtime the reader applies, and editing
// packages as drafts with their resources and fonts.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

// Emitted when save_reader_theme_draft succeeds, with the saved package's id as a string payload.
inline constexpr const char* kReaderThemePackageSavedEvent = "reader-theme-package-saved";

// A handler owns its request and answers it itself, success or failure. The work may still be
// running on the blocking pool when the call returns, so `app` must outlive it.
void list_reader_theme_packages(AppHandle& app, InvokeRequest request);
void import_reader_theme_package(AppHandle& app, InvokeRequest request);
void delete_reader_theme_package(AppHandle& app, InvokeRequest request);
void export_reader_theme_package(AppHandle& app, InvokeRequest request);
void read_reader_theme_package_runtime(AppHandle& app, InvokeRequest request);

// The caller keeps the draft: each edit replies with a changed one, which has to be sent with the
// next command.
void open_reader_theme_draft(AppHandle& app, InvokeRequest request);
void validate_reader_theme_draft(AppHandle& app, InvokeRequest request);
void save_reader_theme_draft(AppHandle& app, InvokeRequest request);
void discard_reader_theme_draft(AppHandle& app, InvokeRequest request);
void add_reader_theme_draft_resource(AppHandle& app, InvokeRequest request);
void add_reader_theme_draft_font(AppHandle& app, InvokeRequest request);
void add_reader_theme_draft_app_font(AppHandle& app, InvokeRequest request);
void remove_reader_theme_draft_resource(AppHandle& app, InvokeRequest request);
void remove_reader_theme_draft_font(AppHandle& app, InvokeRequest request);

// Opening gives the session id that the other two need; stopping with `close` ends the session.
void open_theme_ai_session(AppHandle& app, InvokeRequest request);
void generate_theme_ai(AppHandle& app, InvokeRequest request);
void stop_theme_ai_session(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
