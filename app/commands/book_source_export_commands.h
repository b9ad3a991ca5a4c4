// The commands that save a copy of a book's stored source file: what to
// offer in the save dialog, the copy to a chosen file and into a folder.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void get_book_source_export_info(AppHandle& app, InvokeRequest request);
void export_book_source_to_file(AppHandle& app, InvokeRequest request);
void export_book_source_to_directory(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
