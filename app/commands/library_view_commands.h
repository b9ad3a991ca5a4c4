// The library view commands: the book and shelf pages, the manual shelf
// order and pins, tags, folders and the author rename.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

// Pages of the library view.
void get_library_book_page(AppHandle& app, InvokeRequest request);
// The tag is matched without regard to case or outer spaces, so " SEA " finds books tagged "Sea"
// and "sea".
void get_tag_book_page(AppHandle& app, InvokeRequest request);
void get_author_book_page(AppHandle& app, InvokeRequest request);
void get_folder_book_page(AppHandle& app, InvokeRequest request);
void get_tagged_folder_book_page(AppHandle& app, InvokeRequest request);
void get_library_shelf_page(AppHandle& app, InvokeRequest request);
void get_tagged_library_shelf_page(AppHandle& app, InvokeRequest request);
// A blank query lists books without filtering, and a cursor is refused once the query text
// changes.
void get_book_picker_page(AppHandle& app, InvokeRequest request);
// With no folder given this covers loose books alone, and a blank tag means no tag filter instead
// of an error.
void get_selectable_library_book_ids(AppHandle& app, InvokeRequest request);

// The manual shelf order and pins.
void move_library_item(AppHandle& app, InvokeRequest request);
void get_library_manual_order_revision(AppHandle& app, InvokeRequest request);
void set_book_pinned(AppHandle& app, InvokeRequest request);

// Tags.
void add_book_tag(AppHandle& app, InvokeRequest request);
void remove_book_tag(AppHandle& app, InvokeRequest request);
void rename_book_tag(AppHandle& app, InvokeRequest request);
void get_book_tags(AppHandle& app, InvokeRequest request);
// Spellings that differ only in case count as one name here.
void get_book_tag_names(AppHandle& app, InvokeRequest request);
// Gives one row for each pairing of book and tag, so a tag on two books appears twice.
void get_all_book_tags(AppHandle& app, InvokeRequest request);

// Folders.
void create_book_folder(AppHandle& app, InvokeRequest request);
void rename_book_folder(AppHandle& app, InvokeRequest request);
void delete_book_folder(AppHandle& app, InvokeRequest request);
void move_book_to_folder(AppHandle& app, InvokeRequest request);
void remove_book_from_folder(AppHandle& app, InvokeRequest request);
// The folder may be left out of the request, but the book list may not.
void set_books_folder(AppHandle& app, InvokeRequest request);
void move_folder_contents(AppHandle& app, InvokeRequest request);
// Folders marked as deleted are left out, while empty ones are kept with zero totals.
void get_book_folder_summaries(AppHandle& app, InvokeRequest request);
// Replies with an empty string, not null, for a book that is in no folder.
void get_book_folder_uuid(AppHandle& app, InvokeRequest request);

// Authors.
void rename_author(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
