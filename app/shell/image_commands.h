// The image commands ("plugin:image|new", "from_bytes", "from_path", "rgba",
// "size"): images that menus and trays show, named by resource id.
#pragma once

#include <string_view>

#include "app/ipc/invoke_request.h"
#include "app/shell/shell_resources.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace bq::app::shell {

// The largest image accepted, per side and as encoded bytes.
inline constexpr int kMaxImageSide = 4096;
inline constexpr size_t kMaxImageBytes = 32u << 20;

// Decodes PNG, JPEG, ... within the bounds above.
Result<ShellImage> decode_image(const std::vector<uint8_t>& bytes);
// A new pixbuf of `image`; the caller owns it.
GdkPixbuf* image_pixbuf(const ShellImage& image);

// False when the shell has no image command of that name.
bool run_image_command(ShellResources& resources, InvokeRequest& request, std::string_view command);

}  // namespace bq::app::shell
