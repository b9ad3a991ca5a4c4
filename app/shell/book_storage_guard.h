// The quota of each book's IndexedDB storage, kept in the program's web
// processes (book_storage_guard.cpp says how). Part of the module the engine
// loads into them (web_process_id.h).
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace bq::app::shell {

// Sets the quota up in every window of a book's surface origin made in this
// process from now on. Call it once, as the module starts.
void guard_book_storage();

}  // namespace bq::app::shell
