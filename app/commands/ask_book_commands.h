// The ask-book thread, message and page commands: each runs one operation
// of the conversation store, the writing ones on the main library
// connection (then the sync-intent job and the change notice), the reading
// ones and the two pages on the second connection.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void create_ask_book_thread(AppHandle& app, InvokeRequest request);
void update_ask_book_thread(AppHandle& app, InvokeRequest request);
void delete_ask_book_thread(AppHandle& app, InvokeRequest request);
void get_ask_book_thread(AppHandle& app, InvokeRequest request);
void list_ask_book_threads(AppHandle& app, InvokeRequest request);
void append_ask_book_message(AppHandle& app, InvokeRequest request);
void append_ask_book_source_context(AppHandle& app, InvokeRequest request);
void replace_ask_book_messages(AppHandle& app, InvokeRequest request);
void delete_ask_book_message(AppHandle& app, InvokeRequest request);
void list_ask_book_threads_page(AppHandle& app, InvokeRequest request);
void get_ask_book_messages_page(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
