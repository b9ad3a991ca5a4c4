// The desktop screenshot automation commands. The automation is never
// active here: the calls are answered after their arguments are checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/json/record.h"

namespace bq::app::commands {

// The common ending of the four commands that take arguments. Receiving it tells a caller that its
// arguments were accepted, since an argument error would have been sent in its place.
inline constexpr const char* kScreenshotInactiveText =
    "desktop screenshot automation is not active";

struct DesktopScreenshotBookStatsInput {
  std::string book_uuid;
  int64_t last_read_at = 0;
  std::optional<double> last_percentage;
};
// Ties the camelCase JSON keys to the members, which lets take_arg read a whole vector of these
// records. Renaming a member leaves the JSON key as it is; changing a key here changes what
// callers must send.
BQ_JSON_RECORD(DesktopScreenshotBookStatsInput, "DesktopScreenshotBookStatsInput",
               field("bookUuid", &DesktopScreenshotBookStatsInput::book_uuid),
               field("lastReadAt", &DesktopScreenshotBookStatsInput::last_read_at),
               field("lastPercentage", &DesktopScreenshotBookStatsInput::last_percentage))

void get_desktop_screenshot_config(AppHandle& app, InvokeRequest request);
void write_desktop_screenshot_marker(AppHandle& app, InvokeRequest request);
void center_desktop_screenshot_window(AppHandle& app, InvokeRequest request);
void configure_desktop_screenshot_window(AppHandle& app, InvokeRequest request);
void set_desktop_screenshot_book_stats(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
