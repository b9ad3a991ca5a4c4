// Whether the shell tests can open windows: a display is named and GTK
// starts on it. WebKit runs without its sandbox and with software GL there.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>

namespace bq::app::shell {

inline bool have_display() {
  static const bool ok = [] {
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    return (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) &&
           gtk_init_check(nullptr, nullptr);
  }();
  return ok;
}

}  // namespace bq::app::shell
