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
// software rasteriser, and the window side would still open it at start:
// GTK's X11 back end to choose its visuals, the web engine's UI side to look
// for the render node of a GPU and then to try sharing the views' frames as
// GPU buffers. Each loads the driver and its LLVM (8 MB of relocated pages
// private to the process) and starts a rasteriser thread per processor,
// although no widget of the program draws with GL and the web views' frames
// arrive in shared memory, painted with cairo. So, unless the user has set
// them: GTK is told to leave GL alone, the engine is given no render node
// ("/dev/null") and is told to send the frames in shared memory.
void leave_gl_unset_without_graphics_device();

// What leave_gl_unset_without_graphics_device sets: each variable of the
// environment to its value, a variable set already left as it is. Nothing
// with a graphics device.
void leave_gl_unset(bool graphics_device);

}  // namespace bq::app::shell
