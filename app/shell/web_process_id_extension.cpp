// The module the web engine loads into each of the program's web processes:
// it gives the process's allocator the program's bounds for large blocks
// (malloc_bounds.h), tells the view of every page made in the process
// which process that is (web_process_id.h), and keeps each book origin's
// storage within its quota (book_storage_guard.h). It does nothing else, and
// gives the pages nothing.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "app/shell/book_storage_guard.h"
#include "app/shell/malloc_bounds.h"
#include "app/shell/web_process_id.h"

namespace {

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(bq::app::shell::kWebProcessIdMessage,
                              g_variant_new_int32(static_cast<gint32>(getpid()))),
      nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // The engine's own allocator holds the pages' nodes and scripts; glibc's
  // holds what the libraries below it allocate, whose large blocks freed
  // would otherwise raise the bounds and keep the like-sized ones that follow
  // in the heap: 3-4 MB more of it in a reader process with a PDF open.
  bq::app::shell::bound_large_blocks();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  bq::app::shell::guard_book_storage();
}
