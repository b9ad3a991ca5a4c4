/*
 * Scans a device directory for file names that mark a graphics device and, when there are none,
 * puts settings into the process environment that turn GL off for code that reads them later. The
 * scan goes by names alone and opens no device.
 */
#include "app/shell/window_gl.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "core/utils/log.h"

namespace bq::app::shell {

bool has_graphics_device(const std::filesystem::path& dev) {
  std::error_code ec;
  // With `ec` passed, a missing dri/ yields the end iterator instead of an exception, so the scan
  // goes on to `dev` itself.
  for (const auto& entry : std::filesystem::directory_iterator(dev / "dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("card") || name.starts_with("renderD")) return true;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dev, ec)) {
    if (entry.path().filename().string().starts_with("nvidia")) return true;
  }
  return false;
}

bool machine_has_graphics_device() {
  static const bool found = has_graphics_device("/dev");
  return found;
}

void leave_gl_unset(bool graphics_device) {
  if (graphics_device) return;
  static constexpr std::pair<const char*, const char*> kSettings[] = {
      {"GDK_GL", "disable"},
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  // The 0 keeps a variable that already exists, even an empty one.
  for (const auto& [name, value] : kSettings) setenv(name, value, 0);
}

void leave_gl_unset_without_graphics_device() {
  if (machine_has_graphics_device()) return;
  leave_gl_unset(false);
  log::debug("[Brindlequay][Shell] no graphics device: the window side sets up no GL");
}

}  // namespace bq::app::shell
