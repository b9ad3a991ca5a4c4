#include "core/services/covers/cover_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/utils/base64.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::covers {

namespace {

constexpr Rgba kTitleFallback{0xF4, 0xF7, 0xF5, 255};
constexpr Rgba kAuthorFallback{0xDC, 0xE8, 0xE1, 255};

// Halves away from zero, limited to 0..255; inline, since text blending
// calls it for every pixel a glyph touches.
inline uint8_t round_channel(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 254.5) return 255;
  return static_cast<uint8_t>(static_cast<int>(v + 0.5));
}

// round_channel for a value known to be at least 0: halves go up, which is
// away from zero. The background passes touch every pixel, so this matters.
inline uint8_t round_positive(double v) {
  const int r = static_cast<int>(v + 0.5);
  return static_cast<uint8_t>(r > 255 ? 255 : r);
}

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    pos += std::max<size_t>(unit.length, 1);
    out.push_back(unit.code_point);
  }
  return out;
}

bool is_space32(char32_t c) { return is_unicode_whitespace(c); }

std::u32string trim32(std::u32string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && is_space32(text[a])) ++a;
  while (b > a && is_space32(text[b - 1])) --b;
  return std::u32string(text.substr(a, b - a));
}

Rgba with_alpha(Rgba c, uint8_t a) {
  c.a = a;
  return c;
}

// One radial glow, ready to be applied pixel by pixel.
struct Glow {
  double in[4];
  double span[4];
  GlowMode mode;
  double cx, cy, inverse_radius;

  Glow(Rgba inner, Rgba outer, GlowMode m, double x, double y, double radius)
      : in{double(inner.r), double(inner.g), double(inner.b), double(inner.a)},
        span{double(outer.r) - inner.r, double(outer.g) - inner.g, double(outer.b) - inner.b,
             double(outer.a) - inner.a},
        mode(m),
        cx(x),
        cy(y),
        inverse_radius(1.0 / radius) {}

  double reach(double x, double y) const {
    return std::min(1.0, std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) * inverse_radius);
  }

  // Glow and pixel values are never negative, nor are their blends.
  void apply(uint8_t* p, double x, double y) const {
    const double t = reach(x, y);
    double glow[4];
    for (int i = 0; i < 4; ++i) glow[i] = round_positive(in[i] + t * span[i]);
    const double a = glow[3] * (1.0 / 255.0);
    const double keep = 1.0 - a;
    if (mode == GlowMode::kNormal) {
      for (int i = 0; i < 3; ++i) p[i] = round_positive(glow[i] * a + p[i] * keep);
    } else {
      for (int i = 0; i < 3; ++i) {
        p[i] = round_positive(p[i] * keep + a * (glow[i] * p[i] * (1.0 / 255.0)));
      }
    }
    p[3] = 255;
  }

  // The same blend without rounding between the steps.
  void apply_exact(double* p, double x, double y) const {
    const double t = reach(x, y);
    const double a = (in[3] + t * span[3]) * (1.0 / 255.0);
    const double keep = 1.0 - a;
    for (int i = 0; i < 3; ++i) {
      const double glow = in[i] + t * span[i];
      p[i] = mode == GlowMode::kNormal ? glow * a + p[i] * keep
                                       : p[i] * keep + a * (glow * p[i] * (1.0 / 255.0));
    }
  }
};

// The gradient from light (top left) through mid to dark at one point.
struct Gradient {
  Rgba dark, mid, light;
  double x0, y0, dx, dy, norm;

  Gradient(Rgba d, Rgba m, Rgba l, double shift, double w, double h)
      : dark(d), mid(m), light(l), x0((shift - 0.08) * w), y0(0.02 * h) {
    dx = (shift + 1.08) * w - x0;
    dy = 0.98 * h - y0;
    norm = std::max(dx * dx + dy * dy, 1.0);
  }

  void colour_at(double* p, double x, double y) const {
    const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / norm, 0.0, 1.0);
    const Rgba& from = t <= 0.52 ? light : mid;
    const Rgba& to = t <= 0.52 ? mid : dark;
    const double f = t <= 0.52 ? t / 0.52 : (t - 0.52) / 0.48;
    p[0] = from.r + f * (double(to.r) - from.r);
    p[1] = from.g + f * (double(to.g) - from.g);
    p[2] = from.b + f * (double(to.b) - from.b);
  }
};

// Every kGridStep-th pixel across and down is worked out exactly by the
// gradient and the glows; the pixels between take the bilinear mean of the
// four around them. Both layers change by a fraction of a level from one
// pixel to the next, even at the bends of the gradient and at the glows'
// centres and edges, so the picture stays within a level or two of working
// out every pixel, which costs sixty-four times as much.
constexpr uint32_t kGridStep = 8;
constexpr int kGridShift = 3;
// Channel values in the rows between grid points carry four fractional
// bits, so that a blend of two of them, weighted by up to kGridStep, still
// fits 16 bits.
constexpr int kFractionBits = 4;
// Rows are blended in blocks of this many values, a length the compiler
// turns into vector instructions.
constexpr size_t kBlock = 32;

// A grid row across the whole canvas: each pixel's four channels as 12.4
// fixed-point values, padded to whole blocks.
void spread_grid_row(const uint16_t* grid_row, uint32_t width, std::vector<uint16_t>& out) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t i = x >> kGridShift;
    const uint32_t right = x & (kGridStep - 1);
    const uint16_t* a = grid_row + size_t(i) * 4;
    const uint16_t* b = a + (right ? 4 : 0);
    for (int c = 0; c < 4; ++c) {
      out[size_t(x) * 4 + c] = static_cast<uint16_t>(
          (a[c] * (kGridStep - right) + b[c] * right + kGridStep / 2) >> kGridShift);
    }
  }
}

// The gradient, then the glows in order, over an opaque canvas.
void paint_background(CoverImage& canvas, const Gradient& gradient,
                      const std::vector<Glow>& glows) {
  const uint32_t w = canvas.width;
  const uint32_t h = canvas.height;
  if (w == 0 || h == 0) return;
  // One grid column and row beyond the last pixel, so that every pixel
  // lies between grid points.
  const uint32_t columns = ((w - 1) >> kGridShift) + 2;
  const uint32_t rows = ((h - 1) >> kGridShift) + 2;
  constexpr uint16_t kOpaque = 255 << kFractionBits;
  std::vector<uint16_t> grid(size_t(columns) * rows * 4);
  for (uint32_t j = 0; j < rows; ++j) {
    const double y = double(j) * kGridStep;
    for (uint32_t i = 0; i < columns; ++i) {
      const double x = double(i) * kGridStep;
      double p[3];
      gradient.colour_at(p, x, y);
      for (const Glow& glow : glows) glow.apply_exact(p, x, y);
      uint16_t* g = &grid[(size_t(j) * columns + i) * 4];
      for (int c = 0; c < 3; ++c) {
        g[c] =
            static_cast<uint16_t>(std::lround(std::clamp(p[c], 0.0, 255.0) * (1 << kFractionBits)));
      }
      g[3] = kOpaque;
    }
  }
  const size_t values = size_t(w) * 4;
  const size_t padded = (values + kBlock - 1) / kBlock * kBlock;
  std::vector<uint16_t> above(padded, 0), below(padded, 0);
  std::vector<uint8_t> out(padded);
  uint32_t spread = UINT32_MAX;  // the grid row now in `above`
  constexpr int kShift = kGridShift + kFractionBits;
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t j = y >> kGridShift;
    if (j != spread) {
      if (spread != UINT32_MAX && j == spread + 1) {
        above.swap(below);
      } else {
        spread_grid_row(&grid[size_t(j) * columns * 4], w, above);
      }
      spread_grid_row(&grid[size_t(j + 1) * columns * 4], w, below);
      spread = j;
    }
    const uint16_t down = static_cast<uint16_t>(y & (kGridStep - 1));
    const uint16_t up = static_cast<uint16_t>(kGridStep - down);
    for (size_t start = 0; start < padded; start += kBlock) {
      const uint16_t* a = above.data() + start;
      const uint16_t* b = below.data() + start;
      uint8_t* o = out.data() + start;
      for (size_t k = 0; k < kBlock; ++k) {
        const auto sum = static_cast<uint16_t>(a[k] * up + b[k] * down + (1 << (kShift - 1)));
        o[k] = static_cast<uint8_t>(sum >> kShift);
      }
    }
    std::memcpy(canvas.pixel(0, y), out.data(), values);
  }
}

// Glyph coverage over the canvas with straight alpha.
void blend_coverage(uint8_t* p, Rgba colour, uint8_t coverage) {
  const double a = round_channel(colour.a * coverage / 255.0) / 255.0;
  const double b = p[3] / 255.0;
  const double o = a + b * (1.0 - a);
  if (o <= 0.0) {
    p[0] = p[1] = p[2] = p[3] = 0;
    return;
  }
  const uint8_t c[3] = {colour.r, colour.g, colour.b};
  for (int i = 0; i < 3; ++i) p[i] = round_channel((a * c[i] + (1.0 - a) * p[i] * b) / o);
  p[3] = round_channel(o * 255.0);
}

enum class Placement { kTop, kCenter, kBottom };

// The lines of a block of text in its box at the fonts' current weight.
CoverTextLayout lay_out_block(const CoverFontSet& fonts, std::string_view text, const CoverBox& box,
                              uint32_t max_lines, double size, double line_height,
                              const std::string& language, const std::string& direction) {
  return layout_cover_text(fonts, trim32(to_u32(text)),
                           {max_lines, size, line_height, double(box.width), language, direction});
}

// "left" and "right" name the sides a left-to-right line starts and ends
// on; a right-to-left line is set from the other side, as its reader
// expects.
double line_start(const CoverBox& box, const CoverTextLine& line, std::string_view alignment) {
  const double slack = std::max(0.0, box.width - line.width);
  const bool start_side = alignment == "left", end_side = alignment == "right";
  if (!start_side && !end_side) return box.x + slack / 2.0;
  return box.x + ((start_side != line.rtl) ? 0.0 : slack);
}

void draw_cover_text_block(CoverImage& canvas, CoverFontSet& fonts, std::string_view text,
                           const CoverBox& box, uint32_t max_lines, Rgba colour, double weight,
                           double size, double line_height, std::string_view alignment,
                           Placement placement, const std::string& language,
                           const std::string& direction) {
  fonts.set_weight(weight);
  const CoverTextLayout block =
      lay_out_block(fonts, text, box, max_lines, size, line_height, language, direction);
  size = block.size;
  line_height = block.line_height;
  const double free_space = std::max(0.0, box.height - block.lines.size() * line_height);
  const auto [ascent, descent] = fonts.vertical_metrics(size);
  const double offset = placement == Placement::kTop      ? 0.0
                        : placement == Placement::kBottom ? free_space
                                                          : free_space / 2.0;
  const double within = placement == Placement::kCenter
                            ? (line_height - size) / 2.0
                            : ascent + (line_height - ascent - descent) / 2.0;
  for (size_t i = 0; i < fonts.size(); ++i) {
    FT_Set_Char_Size(fonts.face(i), 0, static_cast<FT_F26Dot6>(std::lround(size * 64.0)), 72, 72);
  }
  double baseline = box.y + offset + within;
  for (const CoverTextLine& line : block.lines) {
    const double pen = line_start(box, line, alignment);
    for (const CoverGlyph& glyph : line.glyphs) {
      FT_Face face = fonts.face(glyph.face);
      if (FT_Load_Glyph(face, glyph.index, FT_LOAD_DEFAULT) != 0 ||
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        continue;
      }
      const FT_Bitmap& bitmap = face->glyph->bitmap;
      const long left = std::lround(pen + glyph.x + face->glyph->bitmap_left);
      const long top = std::lround(baseline - glyph.y - face->glyph->bitmap_top);
      for (unsigned r = 0; r < bitmap.rows; ++r) {
        const long y = top + r;
        if (y < 0 || y >= long(canvas.height)) continue;
        const unsigned char* row =
            bitmap.pitch >= 0 ? bitmap.buffer + size_t(r) * bitmap.pitch
                              : bitmap.buffer + size_t(bitmap.rows - 1 - r) * (-bitmap.pitch);
        for (unsigned col = 0; col < bitmap.width; ++col) {
          const long x = left + col;
          if (x < 0 || x >= long(canvas.width) || row[col] == 0) continue;
          blend_coverage(canvas.pixel(uint32_t(x), uint32_t(y)), colour, row[col]);
        }
      }
    }
    baseline += line_height;
  }
}

}  // namespace

std::optional<Rgba> parse_cover_color(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6) return std::nullopt;
  uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit_value(t[i * 2]);
    const int lo = hex_digit_value(t[i * 2 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgba{v[0], v[1], v[2], 255};
}

void paint_radial_glow(CoverImage& canvas, Rgba inner, Rgba outer, GlowMode mode, double cx,
                       double cy, double radius) {
  if (!(radius > 0) || canvas.rgba.empty()) return;
  const Glow glow(inner, outer, mode, cx, cy, radius);
  for (uint32_t y = 0; y < canvas.height; ++y) {
    uint8_t* p = canvas.pixel(0, y);
    for (uint32_t x = 0; x < canvas.width; ++x, p += 4) glow.apply(p, x, y);
  }
}

Result<CoverImage> render_generated_cover_image(const CoverFontAssets& assets,
                                                const CoverFontManifest& manifest,
                                                const GeneratedCoverLayout& layout) {
  std::string sample = layout.title + " " + layout.author_text.value_or("") + " Untitled Book...";
  auto bytes =
      BQ_TRY(cover_font_cache().load(assets, manifest, select_cover_faces(manifest, sample)));

  CoverImage canvas = CoverImage::blank(layout.width, layout.height, true);
  if (!layout.transparent_background) {
    const Rgba dark = parse_cover_color(layout.dark_color).value_or(Rgba{0, 0, 0, 255});
    const Rgba mid = parse_cover_color(layout.mid_color).value_or(dark);
    const Rgba light = parse_cover_color(layout.light_color).value_or(mid);
    const std::string& seed = layout.seed;
    const auto s = [&](size_t k) {
      return static_cast<unsigned char>(seed[k % seed.size()]) / 255.0;
    };
    const bool empty = seed.empty();
    const double W = layout.width, H = layout.height;
    const Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
    std::vector<Glow> glows;
    const auto add = [&](Rgba inner, Rgba outer, GlowMode mode, double x, double y, double r) {
      if (r > 0) glows.emplace_back(inner, outer, mode, x, y, r);
    };
    add(with_alpha(light, 209), with_alpha(dark, 0), GlowMode::kNormal,
        empty ? 0.18 * W : (s(1) * 0.24 + 0.06) * W, empty ? 0.14 * H : (s(2) * 0.2 + 0.04) * H,
        empty ? 0.68 * H : (s(3) * 0.2 + 0.58) * H);
    add(with_alpha(mid, 184), with_alpha(dark, 0), GlowMode::kNormal,
        empty ? 0.84 * W : (s(5) * 0.28 + 0.7) * W, empty ? 0.77 * H : (s(6) * 0.3 + 0.62) * H,
        empty ? 0.74 * H : (s(7) * 0.24 + 0.62) * H);
    add(with_alpha(dark, 26), with_alpha(black, 56), GlowMode::kMultiply,
        empty ? 0.47 * W : (s(9) * 0.42 + 0.26) * W, empty ? 0.43 * H : (s(10) * 0.3 + 0.28) * H,
        empty ? 0.52 * H : (s(11) * 0.2 + 0.42) * H);
    add(with_alpha(white, 10), with_alpha(black, 46), GlowMode::kMultiply, 0.48 * W, 0.48 * H,
        0.92 * H);
    paint_background(canvas, Gradient(dark, mid, light, empty ? 0.0 : s(13) * 0.24 - 0.12, W, H),
                     glows);
  }

  auto fonts = BQ_TRY(CoverFontSet::open(std::move(bytes)));
  fonts->add_system_fallbacks(to_u32(layout.title + " " + layout.author_text.value_or("")));
  if (!layout.title.empty()) {
    draw_cover_text_block(canvas, *fonts, layout.title, layout.title_box, layout.title_max_lines,
                          parse_cover_color(layout.title_color).value_or(kTitleFallback), 600,
                          layout.title_font_size, layout.title_line_height, layout.title_alignment,
                          Placement::kCenter, layout.language, layout.title_direction);
  }
  if (layout.author_text && !is_blank(*layout.author_text)) {
    CoverBox box = layout.author_box;
    Placement placement = Placement::kBottom;
    if (layout.author_position == "system") {
      placement = Placement::kCenter;
    } else if (layout.author_position == "below_title") {
      fonts->set_weight(600);
      const CoverTextLayout title = lay_out_block(
          *fonts, layout.title, layout.title_box, layout.title_max_lines, layout.title_font_size,
          layout.title_line_height, layout.language, layout.title_direction);
      const auto h = static_cast<uint32_t>(title.line_height * double(title.lines.size()));
      const uint32_t centring = layout.title_box.height < h ? 0 : (layout.title_box.height - h) / 2;
      box.y = layout.title_box.y + layout.author_gap + h + centring;
      placement = Placement::kTop;
    }
    draw_cover_text_block(
        canvas, *fonts, trim_unicode_whitespace(*layout.author_text), box, layout.author_max_lines,
        parse_cover_color(layout.author_color).value_or(kAuthorFallback), 500,
        layout.author_font_size, layout.author_line_height, layout.author_alignment, placement,
        layout.language, layout.author_direction);
  }
  canvas.has_alpha = true;
  return canvas;
}

namespace {

// A cover over its own background is opaque: it is kept as a JPEG at a
// quality above the thumbnails' own, which takes a fifth of the PNG
// encoder's time for a third of its size. Its colour is kept at half
// resolution, as in the thumbnails the library shows it through: those come
// out as close to the picture as from a file of full colour resolution (a
// tenth of a level more on average), which took 70 % longer to encode and
// was 40 % larger. A text layer, drawn to go over a picture, keeps its
// transparency as a PNG.
Result<RenderedCoverBytes> render_generated_cover_file(const CoverFontAssets& assets,
                                                       const CoverFontManifest& manifest,
                                                       const GeneratedCoverLayout& layout) {
  CoverImage canvas = BQ_TRY(render_generated_cover_image(assets, manifest, layout));
  if (layout.transparent_background) {
    return RenderedCoverBytes{BQ_TRY(encode_cover_png(canvas, PngSpeed::kSmooth)), "image/png"};
  }
  canvas.has_alpha = false;
  return RenderedCoverBytes{
      BQ_TRY(encode_cover_jpeg(canvas, kStoredCoverJpegQuality)),
      "image/jpeg"};
}

}  // namespace

Result<RenderedCover> render_generated_cover(const CoverFontAssets& assets,
                                             const CoverFontManifest& manifest,
                                             const GeneratedCoverLayout& layout) {
  const RenderedCoverBytes file = BQ_TRY(render_generated_cover_file(assets, manifest, layout));
  return RenderedCover{
      base64_encode({reinterpret_cast<const uint8_t*>(file.bytes.data()), file.bytes.size()}),
      file.mime};
}

Result<std::optional<RenderedCoverBytes>> CoverRenderer::render_generated_cover_bytes(
    const GeneratedCoverLayout& layout) const {
  auto rendered = BQ_TRY(render_generated_cover(layout));
  if (!rendered) return std::optional<RenderedCoverBytes>();
  const auto bytes = BQ_TRY(base64_decode(rendered->bytes_base64));
  return std::optional<RenderedCoverBytes>(RenderedCoverBytes{
      std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), rendered->mime});
}

FontCoverRenderer::FontCoverRenderer(std::shared_ptr<const CoverFontAssets> assets)
    : assets_(std::move(assets)) {}

const Result<CoverFontManifest>& FontCoverRenderer::manifest() const {
  std::call_once(once_, [this] {
    auto text = assets_->manifest();
    manifest_.emplace(text ? parse_cover_font_manifest(*text)
                           : Result<CoverFontManifest>(fail(text.error())));
  });
  return *manifest_;
}

Result<CoverImage> FontCoverRenderer::render_image(const GeneratedCoverLayout& layout) const {
  const auto& m = manifest();
  if (!m) return fail(m.error());
  return render_generated_cover_image(*assets_, *m, layout);
}

Result<std::optional<RenderedCover>> FontCoverRenderer::render_generated_cover(
    const GeneratedCoverLayout& layout) const {
  const auto& m = manifest();
  if (!m) return fail(m.error());
  return std::optional<RenderedCover>(BQ_TRY(covers::render_generated_cover(*assets_, *m, layout)));
}

Result<std::optional<RenderedCoverBytes>> FontCoverRenderer::render_generated_cover_bytes(
    const GeneratedCoverLayout& layout) const {
  const auto& m = manifest();
  if (!m) return fail(m.error());
  return std::optional<RenderedCoverBytes>(BQ_TRY(render_generated_cover_file(*assets_, *m, layout)));
}

}  // namespace bq::covers
