// Generated covers: a diagonal three-colour gradient with soft radial glows,
// the title in weight 600 and the author in weight 500 of the bundled serif
// font, broken into lines between words and shaped (cover_text_layout.h),
// encoded as JPEG (a text layer without its background as PNG).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/covers/cover_fonts.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_text_layout.h"
#include "core/utils/error.h"

namespace bq::covers {

struct CoverBox {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const CoverBox&) const = default;
};

// Lengths in pixels.
struct GeneratedCoverLayout {
  std::string seed;
  std::string title;
  std::string title_alignment;   // "left", "right", anything else centres
  std::string author_alignment;  // the same values
  std::string author_position;   // "system", "below_title", anything else is the bottom
  std::string dark_color;
  std::string mid_color;
  std::string light_color;
  std::string title_color;
  std::string author_color;
  std::optional<std::string> author_text;  // lines separated by "\n"
  std::string language;                    // BCP 47 tag of the book's language; empty when unknown
  // "rtl" or "ltr" where the book declares how its title and author are
  // written; empty where their letters decide.
  std::string title_direction;
  std::string author_direction;
  CoverBox title_box;
  CoverBox author_box;
  double title_font_size = 0;
  double author_font_size = 0;
  double title_line_height = 0;
  double author_line_height = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t author_gap = 0;
  uint32_t title_max_lines = 0;
  uint32_t author_max_lines = 0;
  bool transparent_background = false;
  bool operator==(const GeneratedCoverLayout&) const = default;
};

// A rendered cover: the Base64 text of its image and the MIME type.
struct RenderedCover {
  std::string bytes_base64;
  std::string mime;
};

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

// "#RRGGBB" (any number of leading "#", surrounding white space, either
// case) as an opaque colour; anything else gives none.
std::optional<Rgba> parse_cover_color(std::string_view text);

enum class GlowMode { kNormal, kMultiply };
void paint_radial_glow(CoverImage& canvas, Rgba inner, Rgba outer, GlowMode mode, double cx,
                       double cy, double radius);

// The cover as a picture, and as its file in Base64: a JPEG, or a PNG for a
// layout with a transparent background.
Result<CoverImage> render_generated_cover_image(const CoverFontAssets& assets,
                                                const CoverFontManifest& manifest,
                                                const GeneratedCoverLayout& layout);
Result<RenderedCover> render_generated_cover(const CoverFontAssets& assets,
                                             const CoverFontManifest& manifest,
                                             const GeneratedCoverLayout& layout);

// A rendered cover as the bytes of its image, for a file.
struct RenderedCoverBytes {
  std::string bytes;
  std::string mime;
};

// What the library asks of the application to draw a cover; nothing means
// the application cannot render.
class CoverRenderer {
 public:
  virtual ~CoverRenderer() = default;
  virtual Result<std::optional<RenderedCover>> render_generated_cover(
      const GeneratedCoverLayout& layout) const = 0;
  // The same cover as bytes; a renderer that has them gives them without
  // the Base64 text, which would only be decoded again.
  virtual Result<std::optional<RenderedCoverBytes>> render_generated_cover_bytes(
      const GeneratedCoverLayout& layout) const;
};

// The renderer over the program's font assets; the manifest is read once.
class FontCoverRenderer : public CoverRenderer {
 public:
  explicit FontCoverRenderer(std::shared_ptr<const CoverFontAssets> assets);
  Result<std::optional<RenderedCover>> render_generated_cover(
      const GeneratedCoverLayout& layout) const override;
  Result<std::optional<RenderedCoverBytes>> render_generated_cover_bytes(
      const GeneratedCoverLayout& layout) const override;
  Result<CoverImage> render_image(const GeneratedCoverLayout& layout) const;

 private:
  const Result<CoverFontManifest>& manifest() const;
  std::shared_ptr<const CoverFontAssets> assets_;
  mutable std::once_flag once_;
  mutable std::optional<Result<CoverFontManifest>> manifest_;
};

}  // namespace bq::covers
