// The desktop's text scale, given to the program's pages as their zoom.
#pragma once

#include <gio/gio.h>

#include <optional>

namespace bq::app::shell {

// The factor the pages are zoomed by: GNOME's text-scaling-factor (absent
// where the desktop has no such setting) times GDK_DPI_SCALE (the
// environment's text, null when unset), each taken only within 0.5 to 3 and
// ignored otherwise, the product kept within 0.5 to 3. 1 when neither says
// anything.
double desktop_text_scale(std::optional<double> text_scaling_factor, const char* gdk_dpi_scale);

// The desktop's interface settings (org.gnome.desktop.interface) when their
// schema is installed, else null; the caller owns the reference.
GSettings* desktop_interface_settings();

// desktop_text_scale of `interface_settings` (may be null) and the process's
// GDK_DPI_SCALE.
double current_desktop_text_scale(GSettings* interface_settings);

}  // namespace bq::app::shell
