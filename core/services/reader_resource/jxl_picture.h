// A JPEG XL picture of a book as a PNG of the same pixels: the web view
// draws no JPEG XL, so the book's pages are served the picture in a format
// it draws. The picture is decoded within fixed bounds (its sides and the
// memory its pixels take); an animation is shown as its first frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::reader_resource {

inline constexpr std::string_view kJxlMediaType = "image/jxl";

struct JxlBounds {
  std::uint32_t max_side = 32768;
  // What the decoded pixels (8-bit RGBA) may take; the decoder's own
  // planes take a few times as much while it works.
  std::uint64_t max_pixel_bytes = 128u << 20;
};

// Whether the bytes begin as a JPEG XL file does (a bare codestream or the
// container).
bool looks_like_jxl(std::span<const std::uint8_t> bytes);

// The picture as an 8-bit PNG (RGBA, colours in sRGB). Fails with code
// "jxl_unreadable" for bytes that do not decode, or "jxl_too_large" for a
// picture past `bounds`, before its pixels are decoded.
Result<std::string> jxl_as_png(std::span<const std::uint8_t> bytes, const JxlBounds& bounds = {});

}  // namespace bq::reader_resource
