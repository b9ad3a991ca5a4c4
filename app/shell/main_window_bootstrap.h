// Shows the main window once: when its front end reports ready, or after a
// timeout if it never does. The ready report is also when the start-up
// hand-overs (command-line books, a pending widget URL) reach the page, and
// it schedules one delayed profile refresh. Start-up work that can wait
// runs a moment after the window is shown.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bq::app {
class AppHandle;
struct ExternalBookImportState;
}  // namespace bq::app

namespace bq::app::shell {

class WebShell;

inline constexpr const char* kWindowBootstrapReady = "brindle-quay:window-bootstrap-ready";
inline constexpr const char* kExternalBookImport = "brindle-quay:external-book-import";
inline constexpr const char* kWidgetOpen = "brindle-quay:widget-open";

struct BootstrapTimings {
  std::chrono::milliseconds show_timeout{4000};
  std::chrono::milliseconds profile_refresh_delay{10000};
  // From the window's show to the deferred start-up work: the library's
  // first query and frames come first.
  std::chrono::milliseconds deferred_work_delay{1500};
};

// The window-ready hook: acts only for the window labelled "main". `app`
// and `shell` must live as long as the window. `deferred_work`, when given,
// runs once on the main thread `deferred_work_delay` after the window is
// first shown; an exit (the window destroyed) before then drops it.
void bootstrap_main_window(WebShell& shell, AppHandle& app, const std::string& label,
                           BootstrapTimings timings = {},
                           std::function<void(AppHandle&)> deferred_work = {});

// Sends book paths to the main window's front end, which imports them.
void hand_paths_to_library_page(WebShell& shell, const std::vector<std::string>& paths);

// Book paths from a later start of the program: sent to the main window's
// front end once it is ready (queued before), and the main window raised.
void hand_over_forwarded_paths(WebShell& shell, ExternalBookImportState& imports,
                               std::vector<std::string> paths);

}  // namespace bq::app::shell
