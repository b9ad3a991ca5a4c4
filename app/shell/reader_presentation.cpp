#include "app/shell/reader_presentation.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "app/shell/app_scheme.h"
#include "app/shell/pdf_turn_layer.h"
#include "app/shell/web_shell.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/log.h"
#include "core/utils/path_parts.h"

namespace bq::app::shell {

namespace {

std::atomic<bool> embedded_reader_presented_flag{false};

}  // namespace

void set_embedded_reader_presented(bool presented) {
  embedded_reader_presented_flag.store(presented);
}

bool has_embedded_reader(const WebShell& shell) {
  return shell.webview("reader") != nullptr && shell.window_of_webview("reader") == "main";
}

bool embedded_reader_presented(const WebShell& shell) {
  return has_embedded_reader(shell) && embedded_reader_presented_flag.load();
}

namespace {

Status add_embedded_reader(WebShell& shell, const std::string& page) {
  if (!shell.window("main"))
    return fail(Error(error_code::kShellTargetMissing, "Main window is unavailable"));
  // Made already with this page (by the back end as the window was made,
  // while the library page asked whether there was one): it is the reader
  // asked for.
  if (has_embedded_reader(shell)) {
    const char* uri = webkit_web_view_get_uri(shell.webview("reader"));
    if (uri && uri == app_page_url(page)) return {};
  }
  BQ_CHECK(shell.add_child_webview("main", "reader", page));
  embedded_reader_presented_flag.store(false);
  Status placed = shell.hide_webview("reader");
  if (!placed) {
    (void)shell.close_webview("reader");
    return placed;
  }
  watch_pdf_turns(shell);
  log::debug("[Brindlequay][Shell] embedded reader created");
  return {};
}

}  // namespace

bool is_book_origin_host(std::string_view host) {
  constexpr std::string_view kPrefix = "book-";
  if (!host.starts_with(kPrefix)) return false;
  const std::string_view label = host.substr(kPrefix.size());
  if (label.empty() || label.size() > 40) return false;
  for (const char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Result<std::string> embedded_reader_page(bool allow_javascript, std::string_view book_origin) {
  // Only a book host goes into the address, and only where books' scripts
  // run: the page shows a book from that host only then.
  if (!book_origin.empty() && (!allow_javascript || !is_book_origin_host(book_origin))) {
    return fail(fmt::format("Not a surface host for a book whose scripts run: {}", book_origin));
  }
  if (!allow_javascript) return std::string("reader.html?singleWindow=1");
  if (book_origin.empty()) return std::string("reader.html?singleWindow=1&allowJavaScript=1");
  return fmt::format("reader.html?singleWindow=1&allowJavaScript=1&bookOrigin={}", book_origin);
}

Status create_embedded_reader(WebShell& shell, bool allow_javascript,
                              std::string_view book_origin) {
  return add_embedded_reader(shell, BQ_TRY(embedded_reader_page(allow_javascript, book_origin)));
}

std::string reader_ahead_page(std::int64_t now_ms, bool pdf) {
  return fmt::format("reader.html?singleWindow=1&awaitRequest={}{}", now_ms,
                     pdf ? "&prepare=pdf" : "");
}

Status present_reader_ahead(WebShell& shell, const std::vector<std::string>& paths,
                            NativePageOptions native) {
  if (paths.empty() || has_embedded_reader(shell)) return {};
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const bool pdf = normalized_file_extension(path_final_name(paths.front()).value_or("")) == "pdf";
  BQ_CHECK(add_embedded_reader(shell, reader_ahead_page(now, pdf)));
  BQ_CHECK(present_embedded_reader(shell, true));
  // Drawn while the window is mapped, and shown over the reader at once.
  if (pdf) show_native_page(shell, paths.front(), std::move(native));
  // Shown now rather than when the library page is ready, so that the
  // reader paints its book as soon as it has it.
  return shell.show_window("main");
}

Status present_embedded_reader(WebShell& shell, bool reader) {
  if (!has_embedded_reader(shell))
    return fail(Error(error_code::kShellTargetMissing, "Embedded reader is unavailable"));
  if (!shell.webview("main"))
    return fail(Error(error_code::kShellTargetMissing, "Main webview is unavailable"));
  if (!shell.webview("reader"))
    return fail(Error(error_code::kShellTargetMissing, "Reader webview is unavailable"));
  const char* front = reader ? "reader" : "main";
  const char* back = reader ? "main" : "reader";
  BQ_CHECK(shell.show_webview(front));
  BQ_CHECK(shell.hide_webview(back));
  if (!reader) {
    drop_native_page("the library comes to the front");
    drop_pdf_turn("the library comes to the front");
  }
  embedded_reader_presented_flag.store(reader);
  if (reader) shell.emit_to("reader", kReaderPresentedEvent, nullptr);
  return shell.focus_webview(front);
}

}  // namespace bq::app::shell
