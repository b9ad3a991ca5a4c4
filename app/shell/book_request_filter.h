// The engine's content blocker over the reader's web view, beside the book
// surface's content policy: every request to a host (http, https, ws, wss),
// whichever frame, document, worker or element makes it, is refused, but the
// sound and video of the loopback resource server under a path token: the
// surface has everything else of the books on its own origin
// (book_scheme.h). The reader's pages load nothing else from a host, and a
// book's requests that a content policy lets through (the engine checks
// some loads against it alone) reach nobody.
#pragma once

#include <filesystem>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace bq::app::shell {

// The content blocker's rules, as the engine reads them (JSON).
std::string book_request_rules();

// Compiles the rules into `store_dir` and adds them to `view`'s content
// manager once they are compiled.
void block_book_requests(WebKitWebView* view, const std::filesystem::path& store_dir);

}  // namespace bq::app::shell
