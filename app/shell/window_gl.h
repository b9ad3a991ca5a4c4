// Whether the window side of the program sets up GL at all.
#pragma once

#include <filesystem>

namespace bq::app::shell {

// True when `dev` (the device directory, "/dev") holds a graphics device
// that a GL driver could drive: a DRM node under dri/, or an NVIDIA device.
bool has_graphics_device(const std::filesystem::path& dev);

// The same for this machine's "/dev", looked at once per process.
bool machine_has_graphics_device();

// Called before GTK is set up. Without a graphics device, GL can only be the
// software rasteriser, and GTK's X11 back end would still open it at start
// to choose its visuals: the driver and its LLVM are loaded and a rasteriser
// thread per processor starts, although no widget of the program draws with
// GL and the web views' frames arrive in shared memory, painted with cairo.
// GTK is then told to leave GL alone, unless the user has said otherwise
// ("GDK_GL" in the environment).
void leave_gl_unset_without_graphics_device();

}  // namespace bq::app::shell
