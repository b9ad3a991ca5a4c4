/*
 * Turns a ShareContent into a base64-encoded PNG of a card. The public entry point takes a
 * process-wide lock, then render_locked loads the cover, cuts the text to a first budget, opens
 * fonts for the characters of that text and searches for a smaller budget if the card is too tall.
 * One layout routine serves both passes: with a null cairo context it measures, with a real one it
 * draws, so the two must walk the same content to agree on the height. The fonts object has to
 * outlive the layouts made from it, and its temporary files go when it is destroyed.
 */
#include "core/services/thought_export/share_card.h"

#include <cairo.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include "core/services/covers/cover_image.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/services/thought_export/export_image.h"
#include "core/utils/base64.h"
#include "core/utils/child_preload.h"
#include "core/utils/files.h"
#include "core/utils/poisoned_mutex.h"
#include "core/utils/text.h"

namespace bq::thought_export {

namespace fs = std::filesystem;

namespace {

// The search over budgets stops once its bounds are this close, so the card may hold a few
// clusters fewer than the largest text that fits, in return for fewer layout passes.
constexpr size_t kSearchPrecision = 16;
constexpr uint64_t kMaxCoverFileBytes = 16'777'216;
constexpr covers::ImageLimits kCoverLimits{16384, 16384, 201'326'592};
// Three times the box the cover is drawn in (3 x 132 = 396, 3 x 198 = 594), so the picture is
// scaled down when painted and keeps its detail. Change these together with kCoverWidth and
// kCoverHeight.
constexpr uint32_t kCoverBitmapWidth = 396;
constexpr uint32_t kCoverBitmapHeight = 594;

// Card geometry in pixels: the transparent margin, the white card's padding
// and the width of the column the text is set in.
constexpr double kMargin = 32;
constexpr double kPadTop = 64;
constexpr double kPadSide = 64;
constexpr double kPadBottom = 48;
constexpr double kCornerRadius = 48;
// The column starts at 32 + 64 = 96 and is 1080 - 2 x 96 = 888 wide, so it ends at 984.
constexpr double kContentLeft = kMargin + kPadSide;
constexpr double kContentWidth = kShareCardWidth - 2 * (kMargin + kPadSide);
constexpr double kCoverWidth = 132;
constexpr double kCoverHeight = 198;
// An excerpt's text starts this much further right and its column narrows by the same amount: 96 +
// 27 = 123 and 888 - 27 = 861, which leaves the right edge at 984.
constexpr double kQuoteIndent = 27;

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe. The int inside carries no data here; holding the lock is what matters.
PoisonedMutex<int>& share_renderer_lock() {
  static PoisonedMutex<int> lock;
  return lock;
}

// Components run from 0 to 1 as cairo expects, hence the division by 255 in the constants below:
// 0x66 is 102, and 102 / 255 = 0.4.
struct Rgb {
  double r, g, b;
};
constexpr Rgb kInk{0x24 / 255.0, 0x24 / 255.0, 0x24 / 255.0};
constexpr Rgb kGrey{0x66 / 255.0, 0x66 / 255.0, 0x66 / 255.0};
constexpr Rgb kOmittedGrey{0x88 / 255.0, 0x88 / 255.0, 0x88 / 255.0};
constexpr Rgb kQuoteBar{0xd7 / 255.0, 0xd7 / 255.0, 0xd7 / 255.0};
constexpr Rgb kRule{0xe6 / 255.0, 0xe6 / 255.0, 0xe6 / 255.0};

// The free function is a template argument, so a unique_ptr with this deleter stores no function
// pointer and needs none passed at construction.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
// A separate type because g_object_unref takes an untyped pointer and so does not match Deleter's
// parameter. No null test is needed: unique_ptr does not call its deleter on null.
struct LayoutUnref {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutUnref>;

// The serif has no italic face: an italic run is drawn with its upright
// glyphs slanted, as fontconfig's usual synthetic rule does.
constexpr char kSyntheticObliqueRule[] = R"xml(<?xml version="1.0"?>
<fontconfig>
  <match target="font">
    <test name="slant" compare="eq"><const>roman</const></test>
    <test target="pattern" name="slant" compare="not_eq"><const>roman</const></test>
    <edit name="matrix" mode="assign">
      <times><name>matrix</name>
        <matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix>
      </times>
    </edit>
    <edit name="slant" mode="assign"><const>oblique</const></edit>
  </match>
</fontconfig>)xml";

// The fonts of one render: the slices the text needs, written to a private
// directory that only this render's fontconfig configuration reads.
class ShareFonts {
 public:
  // Selects the font slices that `coverage` needs, writes them to a fresh directory and builds a
  // Pango context over them. Any return after the object exists destroys it half built, which is
  // why the members start out null and the destructor tests them. `coverage` must hold the text
  // that will be laid out later, since no slices are added afterwards.
  static Result<std::unique_ptr<ShareFonts>> open(const covers::CoverFontAssets& assets,
                                                  std::string_view coverage) {
    auto manifest_text = assets.manifest();
    if (!manifest_text) return fail(std::string(kShareFontsUnavailable));
    const auto manifest = BQ_TRY(covers::parse_cover_font_manifest(*manifest_text));
    const auto faces = covers::select_cover_faces(manifest, coverage);
    auto bytes = covers::cover_font_cache().load(assets, manifest, faces);
    if (!bytes) return fail(std::move(bytes).error().context(std::string(kShareFontsUnavailable)));
    std::unique_ptr<ShareFonts> fonts(new ShareFonts());
    // Stored in the object before the first file is written, so that a failed write still leads
    // the destructor to remove the directory and what is already in it.
    fonts->dir_ = BQ_TRY(create_temp_directory(system_temp_dir(), ".bq-share-fonts-"));
    for (size_t i = 0; i < bytes->size(); ++i) {
      const auto& data = *(*bytes)[i];
      BQ_CHECK(write_file_atomically(
          fonts->dir_ / fmt::format("slice-{:02}.ttf", i),
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    }
    // A new configuration is empty: it has neither the host's fonts nor its rules. Text is
    // therefore set from the slices alone and looks the same whatever is installed on the machine.
    fonts->config_ = FcConfigCreate();
    if (!fonts->config_ ||
        !FcConfigParseAndLoadFromMemory(
            fonts->config_, reinterpret_cast<const FcChar8*>(kSyntheticObliqueRule), FcFalse)) {
      return fail("share fonts could not be registered");
    }
    // Files, not the folder: a folder would be given a font cache to write.
    for (size_t i = 0; i < bytes->size(); ++i) {
      // The name must be built exactly as in the writing loop above, or fontconfig is pointed at a
      // file that does not exist.
      const fs::path file = fonts->dir_ / fmt::format("slice-{:02}.ttf", i);
      if (!FcConfigAppFontAddFile(fonts->config_, reinterpret_cast<const FcChar8*>(file.c_str())))
        return fail("share fonts could not be registered");
    }
    // The family name is read back from the registered files instead of being written here, so the
    // layouts ask for a name that this configuration really has.
    fonts->family_ = first_family(fonts->config_);
    if (fonts->family_.empty()) return fail("share fonts could not be registered");
    // The FreeType backend is asked for by name because the platform's default font map may not be
    // based on fontconfig, and the private configuration can be set only on one that is.
    fonts->map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!fonts->map_) return fail("share fonts could not be registered");
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fonts->map_), fonts->config_);
    fonts->context_ = pango_font_map_create_context(fonts->map_);
    // Without this Pango would take the language from the process locale, which can change the
    // fonts and forms chosen for Han characters from one host to another.
    pango_context_set_language(fonts->context_, pango_language_from_string("zh"));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // With hinting of shapes and metrics off, glyph advances are not rounded to whole pixels, so
    // the spacing follows the font's own design.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(fonts->context_, options);
    cairo_font_options_destroy(options);
    return fonts;
  }

  // Released from the user to the used: the context refers to the map, and the map to the
  // configuration. The files go last, when the fonts read from them have been let go. The
  // error_code form of remove_all is used because a destructor must not throw, and a failed
  // removal is ignored.
  ~ShareFonts() {
    if (context_) g_object_unref(context_);
    if (map_) g_object_unref(map_);
    if (config_) FcConfigDestroy(config_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // A layout of `text` at `size` pixels, `line_height` times the size
  // between lines, wrapped at `width` pixels (anywhere when a word is
  // longer than the line).
  LayoutPtr layout(std::string_view text, double size, int weight, double line_height, double width,
                   PangoAttrList* runs = nullptr) const {
    LayoutPtr layout(pango_layout_new(context_));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family_.c_str());
    // Absolute size means pixels here, not points, and Pango counts in units of 1/1024 pixel: 38
    // becomes 38 x 1024 = 38912. The wrap width and the line height below are scaled the same way.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // The length is passed in bytes because a string_view need not end in a null character.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    // Copied because the line height is added to the list below, and the caller's own list should
    // stay as it was. The caller still owns `runs` and must release it.
    PangoAttrList* attrs = runs ? pango_attr_list_copy(runs) : pango_attr_list_new();
    // A new attribute spans the whole text by default, so this sets the height of all lines. For
    // body text 38 x 1.7 = 64.6 pixels, or 66150 Pango units after the cast.
    pango_attr_list_insert_before(attrs, pango_attr_line_height_new_absolute(
                                             static_cast<int>(size * line_height * PANGO_SCALE)));
    pango_layout_set_attributes(layout.get(), attrs);
    // The layout took its own reference, so this drops only the local one.
    pango_attr_list_unref(attrs);
    return layout;
  }

 private:
  ShareFonts() = default;

  // Lists the fonts of the configuration and takes the first family name that is not empty. An
  // empty result means that no usable font was registered, which open() reports as a failure.
  static std::string first_family(FcConfig* config) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(config, pattern, objects);
    std::string family;
    if (set) {
      for (int i = 0; i < set->nfont && family.empty(); ++i) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name)
          family = reinterpret_cast<const char*>(name);
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return family;
  }

  fs::path dir_;
  FcConfig* config_ = nullptr;
  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  std::string family_;
};

// The logical height in whole pixels, including the wrapped lines. Pango gives an empty text the
// height of one line, so callers that want no space for it must test for that themselves.
double layout_height(const LayoutPtr& layout) {
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return height;
}

void set_colour(cairo_t* cr, Rgb colour) { cairo_set_source_rgb(cr, colour.r, colour.g, colour.b); }

// Does nothing without a context, which lets lay_out_card call it in the measuring pass too. The
// save and restore keep the colour from leaking into later drawing.
void draw_layout(cairo_t* cr, const LayoutPtr& layout, double x, double y, Rgb colour) {
  if (!cr) return;
  cairo_save(cr);
  set_colour(cr, colour);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius over half the shorter side would make the corner arcs overlap. The quote bar sits
  // right at the limit: 7 wide with a radius of 3.5, which gives it round ends.
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path, cairo would join the current point to the first arc with a stray line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Style attributes of the runs over their joined text.
PangoAttrList* run_attributes(const std::vector<ShareRun>& runs, std::string& text) {
  PangoAttrList* attrs = pango_attr_list_new();
  for (const auto& run : runs) {
    // Pango's attribute ranges are byte offsets with an exclusive end, so the text size before and
    // after the append gives the range directly, even for multi-byte characters.
    const auto start = static_cast<guint>(text.size());
    text += run.text;
    const auto end = static_cast<guint>(text.size());
    const auto add = [&](PangoAttribute* attr) {
      attr->start_index = start;
      attr->end_index = end;
      pango_attr_list_insert(attrs, attr);
    };
    if (run.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    if (run.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
    // Underline wins when a run has both: such a run is drawn without the strikethrough.
    if (run.underline) {
      add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    } else if (run.strikethrough) {
      add(pango_attr_strikethrough_new(TRUE));
    }
  }
  return attrs;
}

struct CoverPicture {
  std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>> surface;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The cover reduced to at most 396 x 594 pixels, or none for any problem.
std::optional<CoverPicture> load_cover(const ShareBook& book,
                                       const std::optional<fs::path>& app_data_dir) {
  if (!book.cover_path || !app_data_dir) return std::nullopt;
  auto path = covers::resolve_cover_thumbnail_source(*app_data_dir, *book.cover_path);
  if (!path) return std::nullopt;
  auto bytes = read_file_bounded(*path, kMaxCoverFileBytes);
  if (!bytes) return std::nullopt;
  covers::DecodeOptions options;
  options.limits = kCoverLimits;
  auto image = covers::decode_cover_image(std::span<const uint8_t>(*bytes), options);
  // A zero side must be refused here, since draw_cover later divides by the picture's width and
  // height.
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  const auto [width, height] =
      covers::fit_within(image->width, image->height, kCoverBitmapWidth, kCoverBitmapHeight);
  const covers::CoverImage small = covers::resize_area(*image, width, height);
  CoverPicture picture;
  picture.width = small.width;
  picture.height = small.height;
  picture.surface.reset(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(small.width), static_cast<int>(small.height)));
  // Cairo requires a flush before its pixels are touched directly, and the mark_dirty after the
  // loop tells it that they have changed.
  cairo_surface_flush(picture.surface.get());
  unsigned char* data = cairo_image_surface_get_data(picture.surface.get());
  const int stride = cairo_image_surface_get_stride(picture.surface.get());
  if (!data) return std::nullopt;
  for (uint32_t y = 0; y < small.height; ++y) {
    // Rows are found through the stride, which cairo may make longer than width x 4 bytes.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (uint32_t x = 0; x < small.width; ++x) {
      const uint8_t* p = small.pixel(x, y);
      const uint32_t a = p[3];
      // ARGB32 holds colours already multiplied by alpha. Adding 127 rounds to the nearest value:
      // 201 at alpha 128 gives (25728 + 127) / 255 = 101, where plain division would give 100.
      const auto pre = [a](uint8_t c) { return static_cast<uint32_t>((c * a + 127) / 255); };
      row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
    }
  }
  cairo_surface_mark_dirty(picture.surface.get());
  return picture;
}

// The spine shade and the light at the top and the shade at the bottom of
// a cover drawn as a book; mirrored for a right-to-left book.
void draw_book_simulation(cairo_t* cr, double x, double y, bool rtl) {
  cairo_save(cr);
  // Flips about the middle of the cover: a point p lands at 2x + 132 - p. With x = 96, the left
  // edge 96 goes to 228 and 228 goes to 96, so the coordinates below need no right-to-left case.
  if (rtl) {
    cairo_translate(cr, 2 * x + kCoverWidth, 0);
    cairo_scale(cr, -1, 1);
  }
  struct Stop {
    double at;
    double r, g, b, a;
  };
  // Positions are fractions of the cover's width, and dark and light stops alternate to suggest a
  // fold. The last one, fully transparent, lies at 0.074 x 132, about 9.8 pixels from the spine
  // edge.
  static constexpr Stop kSpine[] = {{0, 0, 0, 0, 0.16},      {0.0075, 0, 0, 0, 0.20},
                                    {0.0155, 1, 1, 1, 0.32}, {0.0245, 1, 1, 1, 0.12},
                                    {0.039, 0, 0, 0, 0.14},  {0.05, 0, 0, 0, 0.07},
                                    {0.058, 1, 1, 1, 0.095}, {0.074, 0, 0, 0, 0}};
  cairo_pattern_t* spine = cairo_pattern_create_linear(x, 0, x + kCoverWidth, 0);
  for (const auto& s : kSpine) cairo_pattern_add_color_stop_rgba(spine, s.at, s.r, s.g, s.b, s.a);
  cairo_rectangle(cr, x, y, kCoverWidth, kCoverHeight);
  cairo_set_source(cr, spine);
  cairo_paint_with_alpha(cr, 0.84);
  cairo_new_path(cr);
  cairo_pattern_destroy(spine);
  const double top = kCoverHeight * 0.005;
  cairo_pattern_t* light = cairo_pattern_create_linear(0, y, 0, y + top);
  cairo_pattern_add_color_stop_rgba(light, 0, 1, 1, 1, 0.48);
  cairo_pattern_add_color_stop_rgba(light, 0.3, 1, 1, 1, 0.16);
  cairo_pattern_add_color_stop_rgba(light, 1, 1, 1, 1, 0);
  cairo_rectangle(cr, x, y, kCoverWidth, top);
  cairo_set_source(cr, light);
  cairo_fill(cr);
  cairo_pattern_destroy(light);
  // About 2.3 pixels (198 x 0.0115). The gradient runs upwards from the bottom edge, so stop 0 is
  // the darkest and lies on the edge itself.
  const double bottom = kCoverHeight * 0.0115;
  cairo_pattern_t* shade =
      cairo_pattern_create_linear(0, y + kCoverHeight, 0, y + kCoverHeight - bottom);
  cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0.34);
  cairo_pattern_add_color_stop_rgba(shade, 0.48, 0, 0, 0, 0.13);
  cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0);
  cairo_rectangle(cr, x, y + kCoverHeight - bottom, kCoverWidth, bottom);
  cairo_set_source(cr, shade);
  cairo_fill(cr);
  cairo_pattern_destroy(shade);
  cairo_restore(cr);
}

void draw_cover(cairo_t* cr, const CoverPicture& cover, const ShareBook& book, double x, double y) {
  cairo_save(cr);
  // The clip is set in card coordinates, so it must come before the translate and scale below.
  rounded_rectangle(cr, x, y, kCoverWidth, kCoverHeight, book.book_simulation ? 3 : 0);
  cairo_clip(cr);
  // Object-fit cover: scaled to fill the box, centred, the rest cut off.
  const double scale = std::max(kCoverWidth / cover.width, kCoverHeight / cover.height);
  const double dx = x + (kCoverWidth - cover.width * scale) / 2;
  const double dy = y + (kCoverHeight - cover.height * scale) / 2;
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, cover.surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  if (book.book_simulation) draw_book_simulation(cr, x, y, book.rtl);
}

// The brand mark of the footer: a dark rounded square with a light wave.
void draw_logo(cairo_t* cr, double x, double y) {
  cairo_save(cr);
  rounded_rectangle(cr, x, y, 48, 48, 12);
  set_colour(cr, kInk);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x + 11, y + 30);
  cairo_curve_to(cr, x + 19, y + 22, x + 29, y + 38, x + 37, y + 30);
  cairo_stroke(cr);
  cairo_rectangle(cr, x + 13, y + 12, 22, 6);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Lays the card out and, with a cairo context, draws it; returns the card's
// height in pixels (rounded up).
uint32_t lay_out_card(const ShareFonts& fonts, const ShareContent& content,
                      const std::optional<CoverPicture>& cover, cairo_t* cr, uint32_t height_hint) {
  // The white card goes first because the rest is painted over it. Its height is not known until
  // the content has been walked, so it comes from an earlier measuring pass through height_hint.
  // The margin around it stays transparent.
  if (cr) {
    rounded_rectangle(cr, kMargin, kMargin, kShareCardWidth - 2 * kMargin,
                      height_hint - 2 * kMargin, kCornerRadius);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  }
  double y = kMargin + kPadTop;
  double pending_margin = 0;
  // Margins collapse: the gap is the larger of what the previous block left and what the next one
  // asks for, not their sum. After an item (28) the footer rule (48) starts 48 pixels down, not
  // 76.
  const auto advance_to_block = [&](double margin_top) {
    y += std::max(pending_margin, margin_top);
    pending_margin = 0;
  };
  if (!is_blank(content.title)) {
    auto title = fonts.layout(content.title, 62, 600, 1.4, kContentWidth);
    draw_layout(cr, title, kContentLeft, y, kInk);
    y += layout_height(title);
    pending_margin = 36;
  }
  if (content.book) {
    advance_to_block(0);
    const ShareBook& book = *content.book;
    const double text_left = kContentLeft + (cover ? kCoverWidth + 30 : 0);
    const double text_width = kContentWidth - (cover ? kCoverWidth + 30 : 0);
    auto title = fonts.layout(book.title, 40, 600, 1.4, text_width);
    auto author = fonts.layout(book.author, 25, 400, 1.6, text_width);
    auto chapter = fonts.layout(book.chapter, 25, 400, 1.6, text_width);
    // An empty field still takes one nominal line, so the rows keep their places. With three empty
    // fields the text is 56 + 10 + 40 + 40 = 146 high, and beside a cover of 198 it starts 26
    // pixels down.
    const auto block_height = [](const LayoutPtr& l, double size, double lh, const std::string& t) {
      return t.empty() ? size * lh : layout_height(l);
    };
    const double title_h = block_height(title, 40, 1.4, book.title);
    const double author_h = block_height(author, 25, 1.6, book.author);
    const double chapter_h = block_height(chapter, 25, 1.6, book.chapter);
    const double text_h = title_h + 10 + author_h + chapter_h;
    const double row_h = std::max(text_h, cover ? kCoverHeight : 0.0);
    if (cr && cover) draw_cover(cr, *cover, book, kContentLeft, y + (row_h - kCoverHeight) / 2);
    double ty = y + (row_h - text_h) / 2;
    draw_layout(cr, title, text_left, ty, kInk);
    ty += title_h + 10;
    draw_layout(cr, author, text_left, ty, kGrey);
    ty += author_h;
    draw_layout(cr, chapter, text_left, ty, kGrey);
    y += row_h;
    pending_margin = 40;
  }
  for (const auto& item : content.items) {
    advance_to_block(0);
    const bool excerpt = item.kind == "excerpt";
    const double left = kContentLeft + (excerpt ? kQuoteIndent : 0);
    const double width = kContentWidth - (excerpt ? kQuoteIndent : 0);
    const double top = y;
    if (!item.label.empty()) {
      auto label = fonts.layout(item.label, 25, 600, 1.35, width);
      draw_layout(cr, label, left, y, kGrey);
      y += layout_height(label) + 16;
    }
    std::string text;
    PangoAttrList* attrs = run_attributes(item.runs, text);
    // A line feed at the very end starts no further line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    auto body = fonts.layout(text, 38, 400, 1.7, width, attrs);
    pango_attr_list_unref(attrs);
    draw_layout(cr, body, left, y, kInk);
    y += layout_height(body);
    // Drawn after the text because its length depends on where the text ended. It runs beside
    // label and body alike, 2 pixels short at both ends, and its 7 pixels stay clear of the
    // 27-pixel indent.
    if (cr && excerpt) {
      rounded_rectangle(cr, kContentLeft, top + 2, 7, y - top - 4, 3.5);
      set_colour(cr, kQuoteBar);
      cairo_fill(cr);
    }
    pending_margin = 28;
  }
  if (content.omitted) {
    advance_to_block(0);
    auto omitted = fonts.layout(content.omitted_label, 23, 400, 1.5, kContentWidth);
    draw_layout(cr, omitted, kContentLeft, y, kOmittedGrey);
    y += content.omitted_label.empty() ? 0 : layout_height(omitted);
  }
  advance_to_block(48);
  if (cr) {
    cairo_rectangle(cr, kContentLeft, y, kContentWidth, 1);
    set_colour(cr, kRule);
    cairo_fill(cr);
  }
  y += 1 + 32;
  // The 62 taken off the width is the logo (48) plus the gap after it (14), matching the x
  // position used below.
  auto brand = fonts.layout("Brindle Quay", 32, 600, 1.2, kContentWidth - 62);
  const double brand_h = layout_height(brand);
  const double row_h = std::max(48.0, brand_h);
  if (cr) draw_logo(cr, kContentLeft, y + (row_h - 48) / 2);
  draw_layout(cr, brand, kContentLeft + 48 + 14, y + (row_h - brand_h) / 2, kInk);
  y += row_h + kPadBottom + kMargin;
  // Rounded up so that a fractional height, such as that of an empty book field, cannot cut off
  // the last row of pixels.
  return static_cast<uint32_t>(std::ceil(y));
}

// Cairo hands over the PNG in pieces through a C callback. The lambda captures nothing, so that it
// can convert to a function pointer, and reaches `out` through the closure argument.
Result<std::string> encode_png(cairo_surface_t* surface) {
  std::string out;
  const auto status = cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  if (status != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(status));
  return out;
}

// Must contain whatever lay_out_card may draw, or the slices with those glyphs are not loaded. The
// omission label is included even when nothing has been cut yet, because the height search may cut
// later, and the ellipsis because cutting adds one.
std::string coverage_text(const ShareContent& content) {
  std::string text = content.title + content.omitted_label;
  for (const auto& item : content.items) {
    text += item.label;
    for (const auto& run : item.runs) text += run.text;
  }
  text += "…Brindle Quay";
  if (content.book) text += content.book->title + content.book->author + content.book->chapter;
  return text;
}

// Expects the caller to hold the renderer lock. A missing cover is not an error; failures of
// fonts, drawing or encoding end the render.
Result<ShareImage> render_locked(ShareContent content, const std::optional<fs::path>& app_data_dir,
                                 const covers::CoverFontAssets& assets) {
  std::optional<CoverPicture> cover;
  if (content.book) cover = load_cover(*content.book, app_data_dir);
  const ShareContent first = apply_share_text_budget(std::move(content), kFirstShareBudget);
  // Opened once, for the longest version. Later versions are cut from `first`, so they need no
  // characters beyond the ones covered here.
  const auto fonts = BQ_TRY(ShareFonts::open(assets, coverage_text(first)));
  const auto measure = [&](const ShareContent& version) {
    return lay_out_card(*fonts, version, cover, nullptr, 0);
  };
  ShareContent chosen = first;
  uint32_t height = measure(first);
  if (height > kMaxShareCardHeight) {
    // Budget 1 is the fallback if no larger one fits. From here on, `chosen` and `height` belong
    // to budget `low`, while `high` is taken as too tall.
    chosen = apply_share_text_budget(first, 1);
    height = measure(chosen);
    size_t low = 1;
    size_t high = kFirstShareBudget;
    // The first middle is (1 + 8192) / 2 = 4096, and nine halvings bring the gap from 8191 down to
    // 16 or less. The bisection relies on a larger budget not giving a shorter card.
    while (high - low > kSearchPrecision) {
      const size_t mid = (low + high) / 2;
      ShareContent version = apply_share_text_budget(first, mid);
      const uint32_t h = measure(version);
      if (h <= kMaxShareCardHeight) {
        chosen = std::move(version);
        height = h;
        low = mid;
      } else {
        high = mid;
      }
    }
  }
  // Can still happen after the search, because the budget shortens items but leaves the title and
  // the book's fields whole.
  if (height == 0 || height > kMaxShareCardHeight) return fail(std::string(kShareCannotFit));
  std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kShareCardWidth),
                                 static_cast<int>(height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return fail(cairo_status_to_string(cairo_surface_status(surface.get())));
  cairo_t* cr = cairo_create(surface.get());
  lay_out_card(*fonts, chosen, cover, cr, height);
  // A cairo context keeps its first error and ignores later drawing, so one check after the whole
  // layout is enough. The status has to be read before the context is destroyed.
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  if (drawn != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(drawn));
  cairo_surface_flush(surface.get());
  const std::string png = BQ_TRY(encode_png(surface.get()));
  const auto* png_bytes = reinterpret_cast<const uint8_t*>(png.data());
  // The finished bytes are checked before they are returned, and the extension for the file name
  // comes from that check.
  const std::string extension = BQ_TRY(check_export_image(std::span(png_bytes, png.size())));
  // The name falls back from the card's title to the book's; with neither, it is built without a
  // title.
  std::optional<std::string> title;
  if (!is_blank(chosen.title)) {
    title = chosen.title;
  } else if (chosen.book) {
    title = chosen.book->title;
  }
  ShareImage image;
  image.filename = share_image_file_name(title, extension);
  image.encoded = base64_encode(std::span(png_bytes, png.size()));
  image.width = kShareCardWidth;
  image.height = height;
  image.omitted = chosen.omitted;
  return image;
}

}  // namespace

// Walks the items in order with two separate allowances, one for excerpts and one for other kinds.
// Once an allowance is spent, later items of that kind are dropped, while the other kind goes on.
// `omitted` is set here but not cleared, so cutting an already shortened content again keeps the
// mark.
ShareContent apply_share_text_budget(ShareContent content, size_t budget) {
  size_t excerpt_left = budget;
  size_t other_left = budget;
  std::vector<ShareItem> kept;
  for (auto& item : content.items) {
    size_t& left = item.kind == "excerpt" ? excerpt_left : other_left;
    if (left == 0) {
      content.omitted = true;
      continue;
    }
    std::string joined;
    for (const auto& run : item.runs) joined += run.text;
    auto [cut, truncated] = truncate_at_sentence(joined, left);
    // The flat 16 makes many tiny items use up the budget as well. With 100 left, an item of 90
    // clusters costs 106, so nothing remains for the next of its kind, though the item itself
    // stays whole.
    const size_t cost = grapheme_count(cut) + 16;
    if (truncated) {
      left = 0;
      content.omitted = true;
    } else {
      left = left > cost ? left - cost : 0;
    }
    // Counted in bytes, unlike the budget. The cut text is a prefix of the joined runs, so its
    // length is dealt out run by run: the run that crosses the end is shortened, and those after
    // it become empty and are erased.
    size_t remaining = cut.size();
    for (auto& run : item.runs) {
      if (run.text.size() > remaining) run.text.resize(remaining);
      remaining -= run.text.size();
    }
    std::erase_if(item.runs, [](const ShareRun& run) { return run.text.empty(); });
    // Added as a run of its own, without the style of the text before it. It also keeps an item
    // whose text was cut away entirely.
    if (truncated) item.runs.push_back(ShareRun{"…"});
    if (!item.runs.empty()) kept.push_back(std::move(item));
  }
  content.items = std::move(kept);
  return content;
}

Result<ShareImage> render_share_card_png(ShareContent content,
                                         const std::optional<fs::path>& app_data_dir,
                                         const covers::CoverFontAssets& fonts) {
  // The guard lives until the function returns, so loading the cover, opening the fonts, drawing
  // and encoding all happen under the lock.
  auto guard = share_renderer_lock().lock_or_fail(std::string(kShareRendererUnavailable));
  if (!guard) return fail(guard.error());
  return render_locked(std::move(content), app_data_dir, fonts);
}

}  // namespace bq::thought_export
