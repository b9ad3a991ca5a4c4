/*
 * Moves the user between the library and the reader through the WindowHost, which is null when
 * there is no display. A reader is either a web view inside the main window or a window of its
 * own, and closing it depends on which. Commands that change windows reply with an error when
 * there is no host, while the two queries reply false. make_reader_for_continue is no command: it
 * is called at start and reports failures to the log.
 */
#include "app/commands/window_commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/external_imports.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/window_host.h"
#include "app/state/app_state.h"
#include "core/library/reading/reading_home.h"
#include "core/services/settings/settings_service.h"
#include "core/utils/log.h"

namespace bq::app::commands {

namespace {

// The same two labels name both windows and web views. An embedded reader is the web view "reader"
// in the window "main"; a separate one sits in a window "reader".
constexpr const char* kMain = "main";
constexpr const char* kReader = "reader";

// An existing window is restored, shown and focused in that order, and the first step that fails
// ends the sequence. Otherwise a window is built from its definition.
Status focus_or_create(WindowHost& host) {
  if (host.has_window(kMain)) {
    BQ_CHECK(host.unminimize_window(kMain));
    BQ_CHECK(host.show_window(kMain));
    return host.focus_window(kMain);
  }
  const std::vector<std::string> labels = host.window_definition_labels();
  if (labels.empty()) return fail("missing main window config");
  // Falls back to the first definition when none is labelled "main": {"other", "main"} gives index
  // 1, {"first", "second"} gives 0.
  size_t index = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == kMain) {
      index = i;
      break;
    }
  }
  return host.build_window(index);
}

// Has three outcomes: a separate reader window is destroyed, an embedded reader is replaced by the
// library view, or, with `close_owner`, the window around it goes too. With no reader at all it
// succeeds and does nothing.
Status close_reader(AppHandle& app, WindowHost& host, const InvokeRequest& request,
                    bool close_owner) {
  const bool embedded = host.has_webview(kReader) && host.window_of_webview(kReader) == kMain;
  if (!embedded) {
    if (host.has_window(kReader)) return host.destroy_window(kReader);
    return {};
  }
  // Counts only when the request comes from the reader's own web view. As the reader is embedded
  // here, the window destroyed is "main", so there is no library view left to reveal and no event
  // is sent.
  if (close_owner && request.webview_label == kReader) {
    return host.destroy_window(host.window_of_webview(request.webview_label));
  }
  // Checked before anything changes, so that the reader is not closed with nothing behind it to
  // show.
  if (!host.has_webview(kMain)) return fail("Main webview is unavailable");
  // The library is shown before the reader is closed; if showing fails, the reader is still there.
  BQ_CHECK(host.show_webview(kMain));
  if (host.has_webview(kReader)) BQ_CHECK(host.close_webview(kReader));
  // Reached only once the reader is closed, so a refused close leaves its theme sessions and the
  // presented flag as they were.
  host.close_batch_theme_sessions(kReader);
  host.set_embedded_reader_presented(false);
  // Sent before the title and focus calls, so a failure in those does not keep the page from
  // learning that it is in front.
  app.emit_to(kMain, kMainRevealedEvent, nullptr);
  BQ_CHECK(host.set_window_title(host.window_of_webview(kMain), kProductDisplayName));
  return host.focus_webview(kMain);
}

}  // namespace

void focus_or_create_main_window(AppHandle& app, InvokeRequest request) {
  WindowHost* host = app.window_host();
  if (!host) return reply_error(request, kNoWindowsText);
  reply_result(request, focus_or_create(*host));
}

// Hands the URL out once: exchange reads and clears it under the lock, so two requests cannot both
// get it. The reply is sent after the lock is released.
void take_pending_widget_url(AppHandle& app, InvokeRequest request) {
  auto state = require_state<ExternalBookImportState>(app);
  std::optional<std::string> url;
  {
    auto guard = state->pending_widget_url.lock();
    // A poisoned lock is answered like an empty one, with null, and the stored URL is not touched.
    if (guard.poisoned()) return reply_null(request);
    url = std::exchange(*guard, std::nullopt);
  }
  if (!url) return reply_null(request);
  reply_value(request, *url);
}

void close_reader_window(AppHandle& app, InvokeRequest request) {
  auto close_owner = take_optional_arg<bool>(request, "closeOwner");
  if (!close_owner) return reply_error(request, close_owner.error());
  WindowHost* host = app.window_host();
  if (!host) return reply_error(request, kNoWindowsText);
  // A missing or null closeOwner counts as false.
  reply_result(request, close_reader(app, *host, request, close_owner->value_or(false)));
}

void create_embedded_reader(AppHandle& app, InvokeRequest request) {
  auto allow_javascript = take_arg<bool>(request, "allowJavaScript");
  if (!allow_javascript) return reply_error(request, allow_javascript.error());
  auto book_origin = take_optional_arg<std::string>(request, "bookOrigin");
  if (!book_origin) return reply_error(request, book_origin.error());
  // Web views are made by the event-loop thread; the reply follows from there.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  // The closure shares ownership of the request, which keeps it alive until the event loop runs
  // it, possibly after this function has returned.
  app.run_on_main(
      [&app, shared, allow = *allow_javascript, origin = book_origin->value_or(std::string())] {
        WindowHost* host = app.window_host();
        if (!host) return reply_error(*shared, kNoWindowsText);
        reply_result(*shared, host->create_embedded_reader(allow, origin));
      });
}

void present_embedded_reader(AppHandle& app, InvokeRequest request) {
  auto reader = take_arg<bool>(request, "reader");
  if (!reader) return reply_error(request, reader.error());
  WindowHost* host = app.window_host();
  if (!host) return reply_error(request, kNoWindowsText);
  reply_result(request, host->present_embedded_reader(*reader));
}

void embedded_reader_exists(AppHandle& app, InvokeRequest request) {
  WindowHost* host = app.window_host();
  reply_value(request, host != nullptr && host->has_embedded_reader());
}

// Replies false without a display, so a page can ask without handling an error.
void embedded_reader_presented(AppHandle& app, InvokeRequest request) {
  WindowHost* host = app.window_host();
  reply_value(request, host != nullptr && host->embedded_reader_presented());
}

namespace {

// True if there is a recently read book and the reader theme keeps books' scripts off. One entry
// is enough to know, and with none the theme is not loaded. The guard covers both reads.
Result<bool> reader_wanted_at_start(AppState& state) {
  auto guard = BQ_TRY(lock_connection(state.main_db));
  const auto recent = BQ_TRY(library::reading::list_recently_read_books(*guard, 1));
  if (recent.empty()) return false;
  const auto theme = BQ_TRY(settings::load_reader_theme(settings::SettingsStore{*guard, *state.secrets}));
  return !theme.allow_java_script;
}

}  // namespace

void make_reader_for_continue(AppHandle& app) {
  WindowHost* host = app.window_host();
  auto state = app.try_state<AppState>();
  // A reader that already exists is left alone, so calling this again makes no second one.
  if (!host || !state || host->has_embedded_reader()) return;
  const Result<bool> wanted = reader_wanted_at_start(*state);
  if (!wanted) {
    log::warn("[Brindlequay][Shell] reader not made at start: {}", wanted.error().display());
    return;
  }
  if (!*wanted) return;
  // No scripts and no book origin, which fits the one case reader_wanted_at_start lets through.
  // There is no request to answer, so a failure is logged and start-up goes on.
  if (Status made = host->create_embedded_reader(false, {}); !made)
    log::warn("[Brindlequay][Shell] reader not made at start: {}", made.error().display());
}

void set_interface_language(AppHandle& app, InvokeRequest request) {
  auto language = take_optional_arg<std::string>(request, "language");
  if (!language) return reply_error(request, language.error());
  // A missing or null language becomes the empty tag, which passes the check and is handed on.
  const std::string tag = language->value_or(std::string());
  // A language tag: letters and digits in parts joined by hyphens.
  const bool tag_shaped =
      tag.size() <= 35 && (tag.empty() || (tag.front() != '-' && tag.back() != '-')) &&
      std::all_of(tag.begin(), tag.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
      });
  // "zh-Hans" passes; "de;q=0.9" fails at the semicolon, "-de" at its leading hyphen, and 40
  // letters at the limit of 35. A refused tag does not reach the host.
  if (!tag_shaped)
    return reply_error(request, ::bq::app::detail::invalid_args(request, "language", "not a language tag"));
  // Without a display there are no pages to tell.
  if (WindowHost* host = app.window_host()) host->set_page_language(tag);
  reply_null(request);
}

}  // namespace bq::app::commands
