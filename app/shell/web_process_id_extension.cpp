// The module the web engine loads into each of the program's web processes:
// it tells the view of every page made in the process which process that is
// (web_process_id.h). It does nothing else, and gives the pages nothing.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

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
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
