// The book commands: finished state and review, bookmarks, highlights and
// book deletion.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

// Declares the handlers behind the book commands. A handler owns the request it is given and must
// answer it once, with a value, null or an error, and the answer may come after the handler has
// returned, because some of the work is queued or runs on another thread.
void set_book_review(AppHandle& app, InvokeRequest request);
void set_book_finished_state(AppHandle& app, InvokeRequest request);

void get_book_bookmarks(AppHandle& app, InvokeRequest request);
void upsert_book_bookmark(AppHandle& app, InvokeRequest request);
void delete_book_bookmark(AppHandle& app, InvokeRequest request);

void get_book_highlights(AppHandle& app, InvokeRequest request);
void get_book_highlights_page(AppHandle& app, InvokeRequest request);
void delete_book_highlight_by_uuid(AppHandle& app, InvokeRequest request);
void delete_book_highlight(AppHandle& app, InvokeRequest request);
void clear_book_highlight_selection(AppHandle& app, InvokeRequest request);
void apply_book_highlight_appearance(AppHandle& app, InvokeRequest request);
void move_book_highlight(AppHandle& app, InvokeRequest request);

// Unknown uuids in the list are no error here, whereas delete_book fails when its one book does
// not exist.
void delete_books(AppHandle& app, InvokeRequest request);
void delete_book(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
