/*
 * Compiles a fixed set of blocking rules and attaches the result to a web view's content manager.
 * The work is asynchronous: block_book_requests starts it and returns, and on_rules_saved adds the
 * filter or logs why there is none.
 */
#include "app/shell/book_request_filter.h"

#include <webkit2/webkit2.h>

#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

constexpr const char* kRulesId = "book-requests-v1";

// Owns one reference to the store and one to the content manager, and drops both whether or not
// compiling succeeded.
void on_rules_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* content = static_cast<WebKitUserContentManager*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter) {
    webkit_user_content_manager_add_filter(content, filter);
    webkit_user_content_filter_unref(filter);
  } else {
    log::error("[Brindlequay][Shell] the reader's request filter could not be compiled: {}",
               error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  g_object_unref(content);
  g_object_unref(store);
}

}  // namespace

// Order matters: the last rule lifts the blocks before it, and only for media. The doubled
// backslashes are JSON escapes, which leave "\." in the expression.
std::string book_request_rules() {
  // The engine's rules know no alternation: one rule for each scheme pair.
  // Sound and video alone still play from the loopback server (the
  // engine's media player reads no address of the surface's scheme).
  return R"([
{"trigger": {"url-filter": "^https?://"}, "action": {"type": "block"}},
{"trigger": {"url-filter": "^wss?://"}, "action": {"type": "block"}},
{"trigger": {"url-filter": "^http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]+/__brindlequay_resource/",
             "resource-type": ["media"]},
 "action": {"type": "ignore-previous-rules"}}
])";
}

void block_book_requests(WebKitWebView* view, const std::filesystem::path& store_dir) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  const std::string rules = book_request_rules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  auto* content = webkit_web_view_get_user_content_manager(view);
  // The extra reference keeps the content manager alive until the callback, even if the view goes
  // first.
  webkit_user_content_filter_store_save(store, kRulesId, source, nullptr, on_rules_saved,
                                        g_object_ref(content));
  g_bytes_unref(source);
}

}  // namespace bq::app::shell
