/*
 * Answers commands for an automation that does not run. The config query succeeds with null; the
 * others take their arguments in a fixed order, reply with the error of the first one that cannot
 * be taken, and otherwise end in one shared error text. Every early return follows a reply, which
 * keeps each request to a single answer.
 */
#include "app/commands/screenshot_commands.h"

#include <vector>

#include "app/ipc/command_frame.h"
#include "app/state/app_state.h"

namespace bq::app::commands {

void get_desktop_screenshot_config(AppHandle&, InvokeRequest request) { reply_null(request); }

void write_desktop_screenshot_marker(AppHandle&, InvokeRequest request) {
  auto payload_json = take_arg<std::string>(request, "payloadJson");
  if (!payload_json) return reply_error(request, payload_json.error());
  reply_error(request, kScreenshotInactiveText);
}

void center_desktop_screenshot_window(AppHandle&, InvokeRequest request) {
  auto label = take_arg<std::string>(request, "label");
  if (!label) return reply_error(request, label.error());
  reply_error(request, kScreenshotInactiveText);
}

// With both `label` and `hideOtherWindows` unusable, only the error for `label` is sent, because
// checking stops there.
void configure_desktop_screenshot_window(AppHandle&, InvokeRequest request) {
  auto label = take_arg<std::string>(request, "label");
  if (!label) return reply_error(request, label.error());
  auto window_kind = take_arg<std::string>(request, "windowKind");
  if (!window_kind) return reply_error(request, window_kind.error());
  auto hide_others = take_arg<bool>(request, "hideOtherWindows");
  if (!hide_others) return reply_error(request, hide_others.error());
  reply_error(request, kScreenshotInactiveText);
}

void set_desktop_screenshot_book_stats(AppHandle& app, InvokeRequest request) {
  // The state is not used afterwards; taking it first means its error wins over one in `entries`.
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto entries = take_arg<std::vector<DesktopScreenshotBookStatsInput>>(request, "entries");
  if (!entries) return reply_error(request, entries.error());
  reply_error(request, kScreenshotInactiveText);
}

}  // namespace bq::app::commands
