/*
 * Checks cover drawing from its smallest parts up to the finished file: colour and manifest
 * parsing, the choice and caching of font slices, glyph lookup, then whole pictures. REQUIRE_FONT
 * gives a test body its `assets` and `manifest`, so it must come before any use of them, and it
 * skips the test when there is no built font. Picture tests start from a fixed layout, change a
 * field or two, render, and then read pixels directly or after decoding the encoded file. Tests
 * that need exact colours or alpha use the unencoded image, while those on the JPEG file allow for
 * its losses.
 */
#include "core/services/covers/cover_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/services/covers/thumbnail_generation.h"
#include "core/utils/base64.h"

namespace bq::covers {
namespace {

using test_support::built_font_assets;

// The font of the built front end, or a skip.
#define REQUIRE_FONT()                                                       \
  auto assets = built_font_assets();                                         \
  if (!assets) GTEST_SKIP() << "the front end (and its font) was not built"; \
  auto manifest = parse_cover_font_manifest(*assets->manifest());            \
  ASSERT_TRUE(manifest)

// The input is constant, so separate calls can stand for the same book; the test that compares two
// renderings byte for byte relies on this.
GeneratedCoverLayout sample_layout() {
  return default_cover_layout({"0b7e1d2c-2d35-4a0c-9f8e-1c3a5b7d9e01", "A Quiet Harbour",
                               std::string("Mara Lind"), std::string("epub")});
}

TEST(CoverColour, ParsesSixHexDigitsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<Rgba> colour;
  };
  // Spaces and repeated leading hashes are dropped before the digits are counted: "  ##f4f7f5 "
  // leaves f4f7f5, giving 0xF4, 0xF7, 0xF5. Five digits, seven digits or a letter past F give no
  // colour at all rather than a partial one, and a parsed colour has alpha 255.
  const Case cases[] = {
      {"#122B2A", Rgba{0x12, 0x2B, 0x2A, 255}},
      {"  ##f4f7f5 ", Rgba{0xF4, 0xF7, 0xF5, 255}},
      {"abcdef", Rgba{0xAB, 0xCD, 0xEF, 255}},
      {"#12345", std::nullopt},
      {"#1234567", std::nullopt},
      {"#12345G", std::nullopt},
      {"", std::nullopt},
      {"rgb(1,2,3)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cover_color(c.text), c.colour) << c.text;
}

TEST(CoverFontManifest, TheEmbeddedManifestHasThirtyFourSlicesWithCoreFirst) {
  REQUIRE_FONT();
  ASSERT_EQ(manifest->files.size(), 34u);
  // The order matters as well as the count: other tests here use index 0 for the core slice and
  // index 1 for Hangul.
  EXPECT_EQ(manifest->files[0], "core.woff2");
  EXPECT_EQ(manifest->files[1], "hangul.woff2");
  EXPECT_TRUE(std::is_sorted(manifest->ranges.begin(), manifest->ranges.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  // Valid JSON of the wrong shape is refused just as text that is not JSON is, through the result
  // and not by an exception.
  EXPECT_FALSE(parse_cover_font_manifest("{\"faces\": 3}"));
  EXPECT_EQ(parse_cover_font_manifest("nope").error().display(), "checked bundled font manifest");
}

TEST(CoverFontManifest, SelectsTheSlicesATextTouches) {
  CoverFontManifest m;
  m.files = {"core.woff2", "hangul.woff2", "han.woff2"};
  // Each range is its first and last code point, both included, followed by an index into `files`.
  // The indexes run 0, 2, 1 here, so the order of the ranges differs from the order of the slices.
  m.ranges = {{0x20, 0x7E, 0}, {0x4E00, 0x4E10, 2}, {0xAC00, 0xD7A3, 1}};
  struct Case {
    const char* text;
    std::vector<size_t> faces;
  };
  // Slice 0 is in every answer, even for empty text. The answer is sorted by slice and not by
  // appearance: U+4E00 comes first in the fourth text and selects slice 2, then U+AC00 selects
  // slice 1, and the result is still 0, 1, 2. Characters outside the ranges add nothing.
  const Case cases[] = {{"", {0}},
                        {"Plain ASCII", {0}},
                        {"\xEA\xB0\x80 book", {0, 1}},            // U+AC00
                        {"\xE4\xB8\x80\xEA\xB0\x80", {0, 1, 2}},  // U+4E00 U+AC00
                        {"\xE4\xB8\xB0", {0}},                    // U+4E30 between the ranges
                        {"\xF0\x9F\x98\x80", {0}}};               // above every range
  for (const Case& c : cases) EXPECT_EQ(select_cover_faces(m, c.text), c.faces) << c.text;
}

TEST(CoverFontCache, DecodesOnceAndEvictsTheOldestBeyondItsBudget) {
  REQUIRE_FONT();
  CoverFontCache roomy;
  ASSERT_TRUE(roomy.load(*assets, *manifest, {0}));
  ASSERT_TRUE(roomy.load(*assets, *manifest, {0}));
  // The second load must be served from the cache, so the count stays at one after two calls.
  EXPECT_EQ(roomy.decode_count(), 1u);

  // A budget of a little more than two slices keeps the two newest.
  CoverFontCache probe;
  // Results come back in the order asked for, so entries 1 and 2 are slices 3 and 4, whose sizes
  // make up the budget below.
  auto sizes = probe.load(*assets, *manifest, {2, 3, 4});
  ASSERT_TRUE(sizes);
  // Slices 2 and 4 have to fit this budget together at the end, which holds while slice 2 is at
  // most one byte larger than slice 3. Keep that in mind when choosing other slices.
  const size_t two = (*sizes)[1]->size() + (*sizes)[2]->size();
  CoverFontCache tight(two + 1);
  ASSERT_TRUE(tight.load(*assets, *manifest, {2, 3}));
  ASSERT_TRUE(tight.load(*assets, *manifest, {2}));  // a hit moves slice 2 to the newest end
  ASSERT_TRUE(tight.load(*assets, *manifest, {4}));
  // The list runs from oldest to newest. Without the hit on slice 2, loading slice 4 would have
  // evicted slice 2 and left slice 3.
  EXPECT_EQ(tight.files(), (std::vector<std::string>{manifest->files[2], manifest->files[4]}));
  EXPECT_LE(tight.total_bytes(), two + 1);

  // A slice larger than the whole budget empties the cache but still serves.
  CoverFontCache tiny(10);
  // The caller's pointer shares ownership of the bytes, so they outlive their eviction from the
  // cache.
  auto served = tiny.load(*assets, *manifest, {0});
  ASSERT_TRUE(served);
  EXPECT_FALSE((*served)[0]->empty());
  EXPECT_TRUE(tiny.files().empty());
}

TEST(CoverFontSet, TheWeightAxisCoversTheCoverWeights) {
  REQUIRE_FONT();
  auto bytes = cover_font_cache().load(*assets, *manifest, {0});
  ASSERT_TRUE(bytes);
  auto set = CoverFontSet::open(*bytes);
  ASSERT_TRUE(set) << set.error().display();
  (*set)->set_weight(600);
  // Measuring the same word at the same size leaves the weight as the sole difference between the
  // two widths.
  const double bold = (*set)->measure(U"Harbour", 78);
  (*set)->set_weight(250);
  const double light = (*set)->measure(U"Harbour", 78);
  EXPECT_GT(bold, light);  // the advances follow the weight (HVAR)
  // A code point no slice maps is measured as glyph 0 of the core slice.
  EXPECT_EQ((*set)->lookup(0x10FFFD).index, 0u);
  EXPECT_EQ((*set)->lookup(0x10FFFD).face, 0u);
  // Eight zero bytes are no font, and opening them must give an error instead of a set with an
  // unusable face.
  EXPECT_EQ(CoverFontSet::open({std::make_shared<std::vector<uint8_t>>(8, 0)}).error().display(),
            "invalid font slice");
}

// Letters the bundled serif lacks (Latin Extended-A, Greek) are drawn from an
// installed serif face, as the reader's pages draw them, not as boxes.
TEST(CoverFontSet, LettersTheBundledSerifLacksComeFromAnInstalledSerif) {
  REQUIRE_FONT();
  const std::u32string title = U"Podręcznik Systemów Live · Ελληνικά · Кириллица";
  auto bytes = cover_font_cache().load(
      *assets, *manifest, select_cover_faces(*manifest, "Podręcznik Ελληνικά Кириллица"));
  ASSERT_TRUE(bytes);
  auto set = std::move(*CoverFontSet::open(*bytes));
  // Guards the premise of the test: if the bundled slices mapped this letter, the checks below
  // could pass without any fallback face.
  ASSERT_EQ(set->lookup(U'ę').index, 0u) << "the bundled serif now has ę: pick another letter";
  set->add_system_fallbacks(title);
  // Spaces and the middle dots are checked too, so glyph 0 may not appear anywhere in the title.
  // The code point is printed as a number to identify the letter that failed.
  for (char32_t c : title) EXPECT_NE(set->lookup(c).index, 0u) << uint32_t(c);
  // The fallback faces come on top of the bundled ones, and their number is capped however many
  // scripts the title mixes.
  EXPECT_LE(set->size(), bytes->size() + CoverFontSet::kMaxFallbackFaces);
  // A character no installed font has keeps glyph 0 and adds no face.
  const size_t faces = set->size();
  set->add_system_fallbacks(U"\U0010FFFD");
  EXPECT_EQ(set->size(), faces);
  EXPECT_EQ(set->lookup(0x10FFFD).index, 0u);
}

TEST(CoverRendering, DrawsAFullSizeJpegWithTitleAndAuthor) {
  REQUIRE_FONT();
  auto rendered = render_generated_cover(*assets, *manifest, sample_layout());
  ASSERT_TRUE(rendered) << rendered.error().display();
  EXPECT_EQ(rendered->mime, "image/jpeg");
  auto jpeg = base64_decode(rendered->bytes_base64);
  ASSERT_TRUE(jpeg);
  // The format is read from the bytes themselves, so a wrong mime type cannot hide a different
  // encoding.
  EXPECT_EQ(sniff_image_format(std::span<const uint8_t>(*jpeg)), ImageFormat::kJpeg);
  auto image = decode_cover_image(std::span<const uint8_t>(*jpeg));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 900u);
  EXPECT_EQ(image->height, 1350u);
  EXPECT_TRUE(is_opaque(*image));
  // Title pixels reach the title colour somewhere inside the title box.
  bool title_ink = false;
  // The limits 0xF0, 0xF3 and 0xF1 are each 4 below the title colour F4 F7 F5, which leaves room
  // for JPEG loss. One pixel is enough, and the outer loop stops after the row where it is found.
  for (uint32_t y = 300; y < 800 && !title_ink; ++y) {
    for (uint32_t x = 102; x < 786; ++x) {
      const uint8_t* p = image->pixel(x, y);
      if (p[0] >= 0xF0 && p[1] >= 0xF3 && p[2] >= 0xF1) title_ink = true;
    }
  }
  EXPECT_TRUE(title_ink);
}

// A text layer without its background goes over a picture: it stays a PNG
// that keeps its transparency.
TEST(CoverRendering, ATextLayerIsAPngWithItsTransparency) {
  REQUIRE_FONT();
  GeneratedCoverLayout layout = sample_layout();
  layout.transparent_background = true;
  auto rendered = render_generated_cover(*assets, *manifest, layout);
  ASSERT_TRUE(rendered) << rendered.error().display();
  EXPECT_EQ(rendered->mime, "image/png");
  auto png = base64_decode(rendered->bytes_base64);
  ASSERT_TRUE(png);
  auto image = decode_cover_image(std::span<const uint8_t>(*png));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, ImageFormat::kPng);
  EXPECT_TRUE(image->has_alpha);
  // The corner lies away from the text, so any alpha there would mean that some background was
  // drawn.
  EXPECT_EQ(image->pixel(0, 0)[3], 0);
  EXPECT_FALSE(is_opaque(*image));
}

TEST(CoverRendering, ATransparentLayerHoldsOnlyTheText) {
  REQUIRE_FONT();
  GeneratedCoverLayout layout = sample_layout();
  layout.transparent_background = true;
  auto image = render_generated_cover_image(*assets, *manifest, layout);
  ASSERT_TRUE(image);
  // The colour bytes must be zero along with the alpha, so nothing of the background's colour
  // remains in the untouched pixels.
  EXPECT_EQ(std::vector<uint8_t>(image->pixel(0, 0), image->pixel(0, 0) + 4),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  size_t partial = 0, full = 0;
  // Starting at 3 and stepping by 4 visits just the alpha bytes. Full values come from the inside
  // of the strokes and partial ones from their smoothed edges, so text drawn without smoothing
  // would fail the second count.
  for (size_t i = 3; i < image->rgba.size(); i += 4) {
    if (image->rgba[i] == 255) ++full;
    if (image->rgba[i] > 0 && image->rgba[i] < 255) ++partial;
  }
  EXPECT_GT(full, 100u);
  EXPECT_GT(partial, 100u);
}

TEST(CoverRendering, InvalidColoursFallBackToABlackCoverWithTheTitleColour) {
  REQUIRE_FONT();
  GeneratedCoverLayout layout = sample_layout();
  layout.dark_color = layout.mid_color = layout.light_color = "nope";
  layout.title_color = "#zzzzzz";
  // With no author line, the title is the only text, so the colour found below cannot have come
  // from the author.
  layout.author_text.reset();
  auto image = render_generated_cover_image(*assets, *manifest, layout);
  ASSERT_TRUE(image);
  // The two checks look at opposite corners, so a gradient that was still being drawn would show
  // in at least one of them.
  EXPECT_EQ(image->pixel(0, 0)[0], 0);
  EXPECT_EQ(image->pixel(899, 1349)[2], 0);
  bool title = false;
  // This image never went through JPEG, so the fallback title colour F4 F7 F5 can be matched
  // exactly.
  for (size_t i = 0; i < image->rgba.size() && !title; i += 4) {
    title = image->rgba[i] == 0xF4 && image->rgba[i + 1] == 0xF7 && image->rgba[i + 2] == 0xF5;
  }
  EXPECT_TRUE(title);
}

TEST(CoverRendering, ChineseAndHangulTitlesLoadTheirSlices) {
  REQUIRE_FONT();
  GeneratedCoverLayout layout = sample_layout();
  // 雪国 and the Hangul letter ㄱ (the font's Hangul are the compatibility jamo).
  layout.title = "\xE9\x9B\xAA\xE5\x9B\xBD \xE3\x84\xB1";
  auto image = render_generated_cover_image(*assets, *manifest, layout);
  ASSERT_TRUE(image) << image.error().display();
  const auto faces = select_cover_faces(*manifest, layout.title);
  // Core, Hangul and at least one Han slice are needed. The two Han characters may share a slice
  // or lie in two, so the count is a lower bound.
  ASSERT_GE(faces.size(), 3u);
  EXPECT_EQ(faces[0], 0u);
  EXPECT_EQ(faces[1], 1u);  // hangul
}

// The background worked out pixel by pixel: the gradient, then each glow
// over the whole canvas, every step rounded, as the covers were first drawn.
CoverImage exact_background(const GeneratedCoverLayout& layout) {
  CoverImage canvas = CoverImage::blank(layout.width, layout.height, true);
  // The three colours are dereferenced unchecked and the seed's length is a divisor below, so the
  // layout must have valid colours and a seed that is not empty.
  const Rgba dark = *parse_cover_color(layout.dark_color);
  const Rgba mid = *parse_cover_color(layout.mid_color);
  const Rgba light = *parse_cover_color(layout.light_color);
  // Turns one byte of the seed into a number from 0 to 1, wrapping round when the seed is short:
  // the character '0' is 48 and gives about 0.188. The unsigned cast keeps bytes above 127 from
  // becoming negative.
  const auto seed = [&](size_t k) {
    return static_cast<unsigned char>(layout.seed[k % layout.seed.size()]) / 255.0;
  };
  const double w = layout.width, h = layout.height;
  // The shift lies between -0.12 and 0.12 of the width and moves both ends of the gradient
  // together. At shift 0 on a 900 by 1350 cover, the axis runs from (-72, 27) to (972, 1323).
  const double shift = seed(13) * 0.24 - 0.12;
  const double x0 = (shift - 0.08) * w, y0 = 0.02 * h;
  const double dx = (shift + 1.08) * w - x0, dy = 0.98 * h - y0;
  for (uint32_t y = 0; y < layout.height; ++y) {
    for (uint32_t x = 0; x < layout.width; ++x) {
      // The pixel is projected onto the gradient's axis: t is 0 at its start and 1 at its end, and
      // the clamp holds the end colours beyond them.
      const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      // The middle colour sits at 0.52, and both halves meet there: f is 1 at the end of the first
      // and 0 at the start of the second. At t = 0.76, f is 0.24 / 0.48 = 0.5, halfway from mid to
      // dark.
      const Rgba from = t <= 0.52 ? light : mid;
      const Rgba to = t <= 0.52 ? mid : dark;
      const double f = t <= 0.52 ? t / 0.52 : (t - 0.52) / 0.48;
      uint8_t* p = canvas.pixel(x, y);
      p[0] = uint8_t(std::round(from.r + f * (to.r - from.r)));
      p[1] = uint8_t(std::round(from.g + f * (to.g - from.g)));
      p[2] = uint8_t(std::round(from.b + f * (to.b - from.b)));
      p[3] = 255;
    }
  }
  const auto alpha = [](Rgba c, uint8_t a) {
    c.a = a;
    return c;
  };
  const Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
  // The glows build on each other's rounded result, so their order is part of the expected
  // picture. This one is centred at 6 to 30% of the width and 4 to 24% of the height, depending on
  // the seed.
  paint_radial_glow(canvas, alpha(light, 209), alpha(dark, 0), GlowMode::kNormal,
                    (seed(1) * 0.24 + 0.06) * w, (seed(2) * 0.2 + 0.04) * h,
                    (seed(3) * 0.2 + 0.58) * h);
  paint_radial_glow(canvas, alpha(mid, 184), alpha(dark, 0), GlowMode::kNormal,
                    (seed(5) * 0.28 + 0.7) * w, (seed(6) * 0.3 + 0.62) * h,
                    (seed(7) * 0.24 + 0.62) * h);
  paint_radial_glow(canvas, alpha(dark, 26), alpha(black, 56), GlowMode::kMultiply,
                    (seed(9) * 0.42 + 0.26) * w, (seed(10) * 0.3 + 0.28) * h,
                    (seed(11) * 0.2 + 0.42) * h);
  // The last glow takes nothing from the seed, so it lies in the same place on every cover.
  paint_radial_glow(canvas, alpha(white, 10), alpha(black, 46), GlowMode::kMultiply, 0.48 * w,
                    0.48 * h, 0.92 * h);
  return canvas;
}

TEST(CoverRendering, TheCoverMatchesThePixelByPixelDrawingWithinTwoLevels) {
  REQUIRE_FONT();
  struct Case {
    const char* name;
    const char* title;
    std::optional<std::string> author;
  };
  // The cases take different paths through the text code: one line of Latin, Chinese slices, a
  // title cut at the line limit, and a layout with no author block.
  const Case cases[] = {
      {"latin", "A Quiet Harbour", "Mara Lind"},
      {"chinese",
       "\xE7\xBA\xA2\xE6\xA5\xBC\xE6\xA2\xA6\xEF\xBC\x9A\xE7\xAC\xAC\xE4\xB8\x80\xE5\x9B\x9E",
       "\xE6\x9B\xB9\xE9\x9B\xAA\xE8\x8A\xB9"},  // 红楼梦：第一回, 曹雪芹
      {"long title",
       "The Remarkably Long and Winding Title of a Book That Goes On Well Past the Five Lines a "
       "Cover Has Room For, So That It Ends in an Ellipsis",
       "Someone With a Long Name and a Second Line of Author Text Too"},
      {"no author", "Notes Without Author", std::nullopt},
  };
  for (const Case& c : cases) {
    const GeneratedCoverLayout layout =
        default_cover_layout({std::string("cover-") + c.name, c.title, c.author, "epub"});
    auto cover = render_generated_cover_image(*assets, *manifest, layout);
    ASSERT_TRUE(cover) << c.name;

    // The text of the expected picture comes from the renderer itself, so the comparison measures
    // how the background and the blending differ, not the glyph shapes.
    GeneratedCoverLayout text_only = layout;
    text_only.transparent_background = true;
    auto text = render_generated_cover_image(*assets, *manifest, text_only);
    ASSERT_TRUE(text) << c.name;
    CoverImage expected = exact_background(layout);
    composite_over(expected, *text);

    // The loop indexes both pictures by one size, so a mismatch has to stop the test here.
    ASSERT_EQ(cover->rgba.size(), expected.rgba.size()) << c.name;
    int worst = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < expected.rgba.size(); ++i) {
      const int d = std::abs(int(cover->rgba[i]) - int(expected.rgba[i]));
      worst = std::max(worst, d);
      total += d;
    }
    EXPECT_LE(worst, 2) << c.name;
    // The alpha bytes count in the divisor too. A 900 by 1350 cover has 4,860,000 values, so their
    // differences must add up to less than 2,430,000.
    EXPECT_LT(double(total) / expected.rgba.size(), 0.5) << c.name;

    // The stored file keeps the picture: on average within a level, nearly
    // every value within four, a few beyond sixteen (at glyph edges, its
    // colour being kept at half resolution).
    auto file = render_generated_cover(*assets, *manifest, layout);
    ASSERT_TRUE(file) << c.name;
    auto bytes = base64_decode(file->bytes_base64);
    ASSERT_TRUE(bytes) << c.name;
    auto stored = decode_cover_image(std::span<const uint8_t>(*bytes));
    ASSERT_TRUE(stored) << c.name;
    // Returns one mean and two fractions over all channels. With 4,860,000 values, the limits
    // below allow fewer than 145,800 differences beyond 4 and fewer than 14,580 beyond 16.
    const auto compare = [](const CoverImage& a, const CoverImage& b) {
      std::array<double, 3> share{};  // mean difference, beyond 4, beyond 16
      for (size_t i = 0; i < a.rgba.size(); ++i) {
        const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        share[0] += d;
        share[1] += d > 4;
        share[2] += d > 16;
      }
      for (double& v : share) v /= double(a.rgba.size());
      return share;
    };
    ASSERT_EQ(stored->rgba.size(), cover->rgba.size()) << c.name;
    const auto kept = compare(*stored, *cover);
    EXPECT_LT(kept[0], 0.75) << c.name;
    EXPECT_LT(kept[1], 0.03) << c.name;
    EXPECT_LT(kept[2], 0.003) << c.name;

    // What the library shows, the thumbnails, come out of the file within
    // about a level of those made from the picture itself (most of it from
    // the JPEG's decoding at a reduced scale, not from its colour's half
    // resolution).
    const std::string lossless = encode_cover_png(*cover).value();
    for (uint32_t bucket : {kThumbnailBuckets[1], kThumbnailBuckets[3]}) {
      // Both sources pass through the same scaling, quality and decoding, so what differs between
      // the results comes from the source file.
      const auto thumbnail = [&](std::span<const uint8_t> source) {
        return decode_cover_image(
                   encode_cover_thumbnail(source, bucket, kThumbnailJpegQuality).value().bytes)
            .value();
      };
      const CoverImage from_file = thumbnail(*bytes);
      const CoverImage from_picture = thumbnail(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(lossless.data()), lossless.size()));
      ASSERT_EQ(from_file.width, from_picture.width) << c.name << " " << bucket;
      ASSERT_EQ(from_file.height, from_picture.height) << c.name << " " << bucket;
      EXPECT_LT(compare(from_file, from_picture)[0], 1.25) << c.name << " " << bucket;
    }
  }
}

// The columns of the title box that hold title ink on a text-only layer.
std::pair<uint32_t, uint32_t> title_ink_columns(const CoverImage& image, const CoverBox& box) {
  // When there is no ink, `first` stays at its maximum and `last` at 0, which the caller's check
  // that first is less than last turns into a failure.
  uint32_t first = UINT32_MAX, last = 0;
  for (uint32_t y = box.y; y < box.y + box.height; ++y) {
    // The whole width is scanned, not just the box, so ink that spills out at a side moves the
    // result. Alpha of 128 or less is passed over as a faint edge.
    for (uint32_t x = 0; x < image.width; ++x) {
      if (image.pixel(x, y)[3] > 128) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

// A title set to one side starts there when it reads left to right, and on
// the other side when it reads right to left; centred titles are centred
// either way.
TEST(CoverRendering, RightToLeftTitlesAreSetFromTheRight) {
  REQUIRE_FONT();
  struct Case {
    const char* title;
    const char* alignment;
    bool at_left;
    bool at_right;
  };
  // For Hebrew, "left" ends up at the right edge and "right" at the left: the setting means the
  // side where reading starts or ends, not a fixed side of the page.
  const Case cases[] = {
      {"Harbour", "left", true, false},
      {"Harbour", "right", false, true},
      {"\xD7\xA1\xD7\xA4\xD7\xA8", "left", false, true},  // ספר
      {"\xD7\xA1\xD7\xA4\xD7\xA8", "right", true, false},
      {"\xD7\xA1\xD7\xA4\xD7\xA8", "center", false, false},
  };
  for (const Case& c : cases) {
    GeneratedCoverLayout layout = sample_layout();
    layout.title = c.title;
    layout.title_alignment = c.alignment;
    // Author ink could otherwise be counted as the title's, and on a transparent layer alpha alone
    // tells ink from background.
    layout.author_text.reset();
    layout.transparent_background = true;
    auto image = render_generated_cover_image(*assets, *manifest, layout);
    ASSERT_TRUE(image) << c.title;
    const auto [first, last] = title_ink_columns(*image, layout.title_box);
    ASSERT_LT(first, last) << c.title;
    const CoverBox& box = layout.title_box;
    // A title counts as set to a side when its ink comes within 20 pixels of the box's edge. For a
    // box at 100 that is 700 wide, that means first below 120 or last above 780. A centred title
    // must miss both.
    EXPECT_EQ(first < box.x + 20, c.at_left) << c.title << " " << c.alignment << " " << first;
    EXPECT_EQ(last + 20 > box.x + box.width, c.at_right)
        << c.title << " " << c.alignment << " " << last;
  }
}

TEST(CoverRendering, TheSameLayoutGivesTheSamePicture) {
  REQUIRE_FONT();
  auto a = render_generated_cover(*assets, *manifest, sample_layout());
  auto b = render_generated_cover(*assets, *manifest, sample_layout());
  ASSERT_TRUE(a && b);
  // Comparing the encoded text covers the encoder as well as the drawing, so neither may depend on
  // time, chance or the state of the font cache.
  EXPECT_EQ(a->bytes_base64, b->bytes_base64);
}

TEST(CoverRendering, TheCoverAsBytesIsItsBase64TextDecoded) {
  REQUIRE_FONT();
  // FakeRenderer overrides only the text method, so its bytes come from the base class's default,
  // which is what the loop compares with the font renderer.
  const test_support::FakeRenderer text_only;
  const FontCoverRenderer font(assets);
  // The program's renderer gives the bytes itself; one that only gives the
  // text has them decoded; one that renders nothing gives nothing.
  for (const CoverRenderer* renderer : {static_cast<const CoverRenderer*>(&font),
                                        static_cast<const CoverRenderer*>(&text_only)}) {
    auto text = renderer->render_generated_cover(sample_layout());
    auto bytes = renderer->render_generated_cover_bytes(sample_layout());
    // Each result is checked twice: first that the call succeeded, then that its optional holds a
    // cover.
    ASSERT_TRUE(text && *text && bytes && *bytes);
    auto decoded = base64_decode((*text)->bytes_base64);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*bytes)->bytes, std::string(decoded->begin(), decoded->end()));
    EXPECT_EQ((*bytes)->mime, (*text)->mime);
  }
  const test_support::FakeRenderer none(false);
  auto nothing = none.render_generated_cover_bytes(sample_layout());
  // Rendering nothing is a success with an empty optional, not an error, and the base class must
  // pass it on as such.
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

}  // namespace
}  // namespace bq::covers
