// Where the pages of the program's web views may be navigated: in the top
// frame or in any frame below it (the book surface, a book's own pages and
// the frames they hold), only to the program's own pages, to the files of
// its data directory that the asset scheme serves, to documents a page
// makes itself (blob:) and to the empty document (about:). A book page that
// sends its frame, or a frame it holds, anywhere else (a web page, a
// service on this machine, a data: or file: document) stays where it is;
// the refusal is logged.
#pragma once

#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace bq::app::shell {

// Whether a frame of the program's pages may be navigated to `uri`.
bool may_navigate_to(std::string_view uri);

// Refuses, on `view`, every navigation that `may_navigate_to` refuses;
// `label` names the view in the log.
void refuse_foreign_navigation(WebKitWebView* view, std::string_view label);

}  // namespace bq::app::shell
