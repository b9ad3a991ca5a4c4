// The embedded reader: a second web view labelled "reader" over the whole
// client area of the main window, shown in place of the library view and
// back. Every function runs on the GTK main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/native_page_layer.h"
#include "core/utils/error.h"

namespace bq::app::shell {

class WebShell;

// Sent to the reader view when it is put in front.
inline constexpr const char* kReaderPresentedEvent = "reader:presented";
// Ctrl+, in the reader: the reader page sends it, and the shell hands it on
// to the library page, which shows the settings.
inline constexpr const char* kReaderOpenSettings = "brindle-quay:reader-open-settings";
// What the library page says of a book handed over by the desktop that could
// not be opened, sent on to the reader page, which says it while it is in
// front, over the book.
inline constexpr const char* kLibraryNotice = "brindle-quay:library-notice";

// Adds the hidden reader web view to window "main", over its client area
// at every size. `book_origin`: the surface host of the book a reader whose
// books may run scripts opens first (a book host, or empty).
Status create_embedded_reader(WebShell& shell, bool allow_javascript,
                              std::string_view book_origin = {});
// The reader page's address for create_embedded_reader; a `book_origin`
// that is not a book host, or given where books may not run scripts, is
// refused.
Result<std::string> embedded_reader_page(bool allow_javascript, std::string_view book_origin);
// Whether `host` is a surface host of a book whose scripts run: "book-" and
// 1 to 40 lower-case letters and digits (one DNS label).
bool is_book_origin_host(std::string_view host);
// Books given on the command line: the reader is added and put in front at
// once, in the main window shown at once, so that its page, and the PDF
// runtime for a PDF, load while the back end imports the books and the
// library page loads behind it. The reader page waits for an open request
// made after `now_ms` (kReaderOpenBook, or the library page's) instead of
// the request of an earlier run. Nothing happens without paths or with a
// reader already there. For a PDF the back end's drawing of its first page
// stands over the reader until the reader page shows its own (`native`).
Status present_reader_ahead(WebShell& shell, const std::vector<std::string>& paths,
                            NativePageOptions native = {});
std::string reader_ahead_page(std::int64_t now_ms, bool pdf);
// Puts the reader (true) or the library view (false) in front.
Status present_embedded_reader(WebShell& shell, bool reader);
// A web view "reader" held by the window "main".
bool has_embedded_reader(const WebShell& shell);
bool embedded_reader_presented(const WebShell& shell);
void set_embedded_reader_presented(bool presented);
// This desktop has no dictionary service of its own.
inline bool system_lookup_available() { return false; }

}  // namespace bq::app::shell
