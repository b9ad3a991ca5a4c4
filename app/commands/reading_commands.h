// The reading commands: sessions, positions and activity, the reading
// home, the reading statistics views, the reading profile and timeline,
// and a book's detail and totals.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void start_book_reading_session(AppHandle& app, InvokeRequest request);
void resume_book_reading_session(AppHandle& app, InvokeRequest request);
void pause_book_reading_session(AppHandle& app, InvokeRequest request);
void checkpoint_book_reading_session(AppHandle& app, InvokeRequest request);
void stop_book_reading_session(AppHandle& app, InvokeRequest request);

void record_book_reading_location(AppHandle& app, InvokeRequest request);
void record_book_reading_activity(AppHandle& app, InvokeRequest request);
void get_book_reading_stats_summary(AppHandle& app, InvokeRequest request);
void get_random_unfinished_book(AppHandle& app, InvokeRequest request);
void mark_book_opened(AppHandle& app, InvokeRequest request);
void remove_book_from_recent_reading(AppHandle& app, InvokeRequest request);
void get_recently_read_books(AppHandle& app, InvokeRequest request);

void get_reading_stats_overview(AppHandle& app, InvokeRequest request);
void get_home_reading_stats(AppHandle& app, InvokeRequest request);

// The reading profile's overviews; the refreshes rebuild the evidence first.
void get_user_profile_overview(AppHandle& app, InvokeRequest request);
void get_user_profile_audit_overview(AppHandle& app, InvokeRequest request);
void refresh_user_profile(AppHandle& app, InvokeRequest request);
void refresh_user_profile_audit(AppHandle& app, InvokeRequest request);
// Books by their latest reading or finish, 50 per page, on the read connection.
void get_reading_timeline_page(AppHandle& app, InvokeRequest request);

void get_book_detail(AppHandle& app, InvokeRequest request);
void get_library_collection_summary(AppHandle& app, InvokeRequest request);
// Removes from the full-text index the books that have no stored file.
void sync_library(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
