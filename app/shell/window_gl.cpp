#include "app/shell/window_gl.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/utils/log.h"

namespace bq::app::shell {

bool has_graphics_device(const std::filesystem::path& dev) {
  std::error_code ec;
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

void leave_gl_unset_without_graphics_device() {
  if (std::getenv("GDK_GL") || machine_has_graphics_device()) return;
  setenv("GDK_GL", "disable", 0);
  log::debug("[Brindlequay][Shell] no graphics device: the window side sets up no GL");
}

}  // namespace bq::app::shell
