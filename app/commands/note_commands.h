// The note and thought commands: reading, saving and deleting notes, the
// thoughts feed, excerpt markers, the note search and the global search,
// and the two small projections the editor and the reader ask for.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void get_note_detail(AppHandle& app, InvokeRequest request);
void get_book_note_metadata(AppHandle& app, InvokeRequest request);
void get_note_list_page(AppHandle& app, InvokeRequest request);
void get_note_previews(AppHandle& app, InvokeRequest request);
void get_note_excerpt_markers(AppHandle& app, InvokeRequest request);
void get_thoughts_page(AppHandle& app, InvokeRequest request);

void save_note_document(AppHandle& app, InvokeRequest request);
void delete_note(AppHandle& app, InvokeRequest request);
void delete_thought_note(AppHandle& app, InvokeRequest request);

void search_notes(AppHandle& app, InvokeRequest request);
void search_global(AppHandle& app, InvokeRequest request);

void project_pending_note_preview(AppHandle& app, InvokeRequest request);
void prepare_reader_ask_book_context(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
