// Covers drawn as SVG: recognised from their bytes and rasterised in a helper
// process of their own (bq-svg-helper, over gdk-pixbuf's SVG loader) under
// limits on its memory, processor and wall-clock time, so that a hostile
// picture (huge, deeply nested, thousands of `<use>` copies) costs that
// process and never the cover work's. The picture is read from memory with
// no base location: references to other files are not followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/services/covers/cover_image.h"
#include "core/utils/error.h"

namespace bq::covers {

inline constexpr std::string_view kSvgHelperProgramName = "bq-svg-helper";

struct SvgRasterLimits {
  // The largest picture given to the helper.
  std::uint64_t max_input_bytes = 8u << 20;
  // The box the picture is scaled to fit, keeping its proportions.
  std::uint32_t box_width = 900;
  std::uint32_t box_height = 1350;
  // The helper's address space and processor time, and how long it may take.
  std::uint64_t memory_bytes = 1024ull << 20;
  std::uint64_t cpu_seconds = 10;
  std::chrono::milliseconds wall{15000};
};

// Whether the bytes are an SVG document: after an optional byte order mark,
// white space, an XML declaration, comments and a document type, the first
// element is `svg` (with or without a prefix).
bool looks_like_svg(std::span<const std::uint8_t> bytes);
inline bool looks_like_svg(std::string_view bytes) {
  return looks_like_svg(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The picture as RGBA (format kPng, with alpha), scaled to fit the box.
// Fails with "SVG: ..." when the picture cannot be drawn, is larger than
// allowed or the helper exceeds a limit, and when the helper is missing.
Result<CoverImage> rasterise_svg_cover(std::span<const std::uint8_t> bytes,
                                       const SvgRasterLimits& limits = {});

// Where the helper is: beside the running program, in the install's
// lib/brindlequay, or where this build made it; nothing when none is there.
std::optional<std::filesystem::path> svg_helper_program();

// An SVG cover as a file the library decodes: a JPEG when the picture is
// opaque, else a PNG that keeps its transparency.
struct RasterisedCover {
  std::string bytes;
  std::string mime;
};
Result<RasterisedCover> svg_cover_as_file(std::span<const std::uint8_t> bytes,
                                          const SvgRasterLimits& limits = {});

}  // namespace bq::covers
