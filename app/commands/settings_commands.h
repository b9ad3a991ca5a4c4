// The settings commands: one value, one update, the settings projection and
// the legacy migration; the global reader theme and the per-book themes;
// the reading goal and the reading prompts.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void get_setting(AppHandle& app, InvokeRequest request);
void update_setting(AppHandle& app, InvokeRequest request);
void get_settings_projection(AppHandle& app, InvokeRequest request);
void migrate_legacy_settings_and_projection(AppHandle& app, InvokeRequest request);
void get_cloud_sync_provider_preset(AppHandle& app, InvokeRequest request);

// Themes are replied as their JSON text inside a JSON string.
void get_reader_theme(AppHandle& app, InvokeRequest request);
void update_reader_theme(AppHandle& app, InvokeRequest request);
void get_book_reader_theme(AppHandle& app, InvokeRequest request);
void set_book_reader_theme_follows_global(AppHandle& app, InvokeRequest request);
void set_book_reader_theme_override(AppHandle& app, InvokeRequest request);
void reset_book_reader_theme(AppHandle& app, InvokeRequest request);

void get_reading_goal_settings(AppHandle& app, InvokeRequest request);
void update_reading_goal_settings(AppHandle& app, InvokeRequest request);
void reading_prompts(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
