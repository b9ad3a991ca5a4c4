/*
 * Checks how a book's default cover comes about: its texts and identity become a layout, the
 * settings adjust that layout, and a renderer draws it, alone or over a stored picture. Most
 * rendering tests use a fake renderer that records the layouts it receives, so they compare what
 * was asked for, and decode the result where pixels matter. The picture tests store generated PNGs
 * in a temporary directory and read back the files written there.
 */
#include "core/services/covers/default_cover.h"

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/default_cover_images.h"
#include "core/utils/base64.h"
#include "core/utils/sha256.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRenderer;
using test_support::png_bytes;
using test_support::read_file;
using test_support::TempDir;

// The span only views the string's memory. Passing a temporary is fine within one call expression,
// but the span must not be kept after it.
std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

CoverImage decode_rendered(const RenderedCover& cover) {
  auto bytes = base64_decode(cover.bytes_base64).value();
  return decode_cover_image(std::span<const uint8_t>(bytes)).value();
}

// The title carries stray spaces on purpose, so tests that expect "The Long Coast" also cover
// trimming.
DefaultCoverSubject subject(std::string key = "book-1") {
  return {std::move(key), "  The Long Coast ", std::string("Ann Reed"), std::string("epub")};
}

domain::DefaultCoverSettings custom() {
  domain::DefaultCoverSettings s;
  s.mode = "custom";
  return s;
}

TEST(DefaultCoverLayout, FollowsTheSubjectsIdentity) {
  const auto a = default_cover_layout(subject());
  // Equal subjects must give equal layouts, or a book's cover would change from one drawing to the
  // next. Another key alone is enough to change the seed, as `b` shows.
  EXPECT_EQ(a, default_cover_layout(subject()));
  EXPECT_EQ(a.title, "The Long Coast");
  EXPECT_EQ(a.author_text, std::optional<std::string>("Ann Reed"));
  EXPECT_EQ(a.title_box, (CoverBox{102, 300, 684, 500}));
  EXPECT_EQ(a.author_box, (CoverBox{132, 840, 636, 136}));
  EXPECT_EQ(a.width, 900u);
  EXPECT_EQ(a.height, 1350u);
  const auto b = default_cover_layout(subject("book-2"));
  EXPECT_NE(a.seed, b.seed);
  EXPECT_EQ(default_cover_preview_layout(subject()).dark_color, "#122B2A");
  // The preview shares seed and colour with the full cover, so it shows what the book will really
  // get.
  EXPECT_EQ(default_cover_preview_layout(subject()).seed, a.seed);
  // The language the title is hyphenated by leaves the colours as they were.
  DefaultCoverSubject polish = subject();
  // The spaces around the language are trimmed, and an absent language reads as an empty string.
  polish.language = " pl ";
  const auto c = default_cover_layout(polish);
  EXPECT_EQ(c.language, "pl");
  EXPECT_EQ(c.seed, a.seed);
  EXPECT_EQ(a.language, "");
}

// Runs of white space in the title and author (a line break in the book's
// metadata, several spaces) are drawn as one space, as the library shows
// them, and the colours are those of the names so written.
TEST(DefaultCoverLayout, WhiteSpaceRunsAreOneSpace) {
  DefaultCoverSubject spaced = subject();
  spaced.title = " The\n  Long \t Coast ";
  spaced.author = std::string("Ann    Reed");
  const auto layout = default_cover_layout(spaced);
  EXPECT_EQ(layout.title, "The Long Coast");
  EXPECT_EQ(layout.author_text, std::optional<std::string>("Ann Reed"));
  EXPECT_EQ(layout.seed, default_cover_layout(subject()).seed);
}

TEST(DefaultCoverLayout, TheSeedIsTheDigestOfKeyTitleAuthorAndFormatLabel) {
  // Every part takes its edge case: the key is trimmed, the empty title becomes "Untitled Book",
  // the blank author counts as none, and the missing format gives "BOOK".
  DefaultCoverSubject s{" key ", "", std::string("   "), std::nullopt};
  const auto layout = default_cover_layout(s);
  EXPECT_EQ(layout.title, "Untitled Book");
  EXPECT_FALSE(layout.author_text);
  // The explicit length keeps the zero bytes, at which a plain C string would end: 3 for the key,
  // 13 for the title, 4 for the label and 3 separators make 23. The absent author still leaves its
  // empty field between two separators.
  EXPECT_EQ(layout.seed, sha256_hex(std::string("key\0Untitled Book\0\0BOOK", 23)));
  const char* palettes[] = {"#122B2A", "#10263A", "#1C1D3B", "#321B31", "#3A211D",
                            "#273025", "#132B33", "#20213D", "#381E25"};
  // Eight hex digits are 32 bits, so the number fits. A seed starting with 0000000a would give 10,
  // and 10 % 9 = 1 picks the second colour. Reordering the palette would recolour existing books.
  const uint32_t lead = static_cast<uint32_t>(std::stoul(layout.seed.substr(0, 8), nullptr, 16));
  EXPECT_EQ(layout.dark_color, palettes[lead % 9]);
}

TEST(DefaultCoverLayout, TheAuthorShowsWithoutAnEmailAddress) {
  using namespace std::string_literals;
  struct Case {
    const char* given;
    const char* shown;
  };
  // Addresses go whether they stand in angle brackets, in round brackets or bare, and the
  // separators between authors stay. An author that is nothing but an address is kept, since
  // otherwise no name would be left, and "<editor>" stays because it is no address.
  const Case cases[] = {
      {"Live Systems Project <debian-live@lists.debian.org>", "Live Systems Project"},
      {"Ann Reed (ann@example.org), Bo Lind <mailto:bo@example.org>", "Ann Reed, Bo Lind"},
      {"Live Systems Project debian-live@lists.debian.org", "Live Systems Project"},
      {"Ann Reed ann@example.org, Bo Lind", "Ann Reed, Bo Lind"},
      {"debian-live@lists.debian.org", "debian-live@lists.debian.org"},
      {"<debian-live@lists.debian.org>", "<debian-live@lists.debian.org>"},
      {"Ann Reed <editor>", "Ann Reed <editor>"},
  };
  for (const Case& c : cases) {
    DefaultCoverSubject s = subject();
    s.author = c.given;
    // The `s` suffix keeps the zero bytes inside the literals, which would otherwise cut the text
    // short.
    const auto layout = default_cover_layout(s);
    EXPECT_EQ(layout.author_text, std::optional<std::string>(c.shown)) << c.given;
    // The colours stay those of the author as the book gives it.
    EXPECT_EQ(layout.seed, sha256_hex("book-1\0The Long Coast\0"s + c.given + "\0EPUB"s))
        << c.given;
  }
}

TEST(DefaultCoverLayout, FormatLabels) {
  struct Case {
    std::optional<std::string> format;
    const char* label;
  };
  // Only letters and digits survive, in upper case: "tar.gz" loses its dot and becomes TARGZ, and
  // " a-1 " becomes A1. The label is cut after 8 characters, and "BOOK" steps in when nothing is
  // left, as with "...".
  const Case cases[] = {{std::string("epub"), "EPUB"}, {std::string(".EPUB"), "EPUB"},
                        {std::string("..."), "BOOK"},  {std::string("tar.gz"), "TARGZ"},
                        {std::nullopt, "BOOK"},        {std::string("abcdefghijk"), "ABCDEFGH"},
                        {std::string(" a-1 "), "A1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(default_cover_format_label(c.format), c.label) << c.format.value_or("(none)");
  }
}

TEST(DefaultCoverRendering, SystemModeDrawsTheLayoutAsItIs) {
  TempDir dir;
  FakeRenderer renderer;
  domain::DefaultCoverSettings s;
  // These switches and the publisher passed below would all change a custom cover. In system mode
  // they must have no effect, so the renderer has to receive the very layout that went in.
  s.show_text = false;
  s.show_author = false;
  s.title_alignment = "left";
  const auto layout = default_cover_layout(subject());
  ASSERT_TRUE(
      render_default_cover(dir.path(), s, layout, std::nullopt, false, std::string("P"), renderer));
  ASSERT_EQ(renderer.layouts.size(), 1u);
  EXPECT_EQ(renderer.layouts[0], layout);
}

TEST(DefaultCoverRendering, CustomModeAppliesPlacementAndSwitches) {
  TempDir dir;
  struct Case {
    const char* name;
    bool show_author, show_publisher, show_text;
    std::string position;
    std::optional<std::string> publisher;
    std::optional<std::string> author_text;
    CoverBox author_box;
    std::string title;
  };
  // The "system" position keeps the centre of the untouched author box while making it taller: 840
  // + 136 / 2 = 908 and 813 + 190 / 2 = 908. The other two positions share one box. A publisher
  // goes on a line of its own under the author, and a blank one adds no line.
  const Case cases[] = {
      {"publisher alone",
       false,
       true,
       true,
       "system",
       std::string("Harbour Press"),
       std::string("Harbour Press"),
       {132, 813, 636, 190},
       "The Long Coast"},
      {"author and publisher",
       true,
       true,
       true,
       "bottom",
       std::string("Harbour Press"),
       std::string("Ann Reed\nHarbour Press"),
       {102, 1030, 684, 190},
       "The Long Coast"},
      {"blank publisher",
       true,
       true,
       true,
       "below_title",
       std::string("  "),
       std::string("Ann Reed"),
       {102, 1030, 684, 190},
       "The Long Coast"},
      {"no text",
       true,
       true,
       false,
       "bottom",
       std::string("Harbour Press"),
       std::nullopt,
       {102, 1030, 684, 190},
       ""},
  };
  for (const Case& c : cases) {
    FakeRenderer renderer;
    auto s = custom();
    s.show_author = c.show_author;
    s.show_publisher = c.show_publisher;
    s.show_text = c.show_text;
    s.author_position = c.position;
    s.title_alignment = "right";
    ASSERT_TRUE(render_default_cover(dir.path(), s, default_cover_layout(subject()), std::nullopt,
                                     false, c.publisher, renderer))
        << c.name;
    // The renderer is called even with the text switched off, because without a picture it still
    // has to draw the background.
    ASSERT_EQ(renderer.layouts.size(), 1u) << c.name;
    const auto& l = renderer.layouts[0];
    EXPECT_EQ(l.author_text, c.author_text) << c.name;
    EXPECT_EQ(l.author_box, c.author_box) << c.name;
    EXPECT_EQ(l.title, c.title) << c.name;
    EXPECT_EQ(l.author_max_lines, 3u) << c.name;
    EXPECT_EQ(l.title_alignment, "right") << c.name;
    EXPECT_EQ(l.author_position, c.position) << c.name;
    EXPECT_FALSE(l.transparent_background) << c.name;
  }
}

TEST(DefaultCoverRendering, APictureIsCroppedScaledAndDarkenedUnderTheText) {
  TempDir dir;
  // The picture is twice as wide as high while covers are 2 to 3, so the sizes checked below must
  // come from the layout and the preview flag, not from the picture.
  auto stored = store_default_cover_image(dir.path(), as_bytes(png_bytes(1600, 800)), "wide.png");
  ASSERT_TRUE(stored) << stored.error().display();
  struct Case {
    bool preview, show_text;
    uint32_t width, height;
  };
  for (const Case c :
       {Case{false, true, 900, 1350}, Case{true, true, 360, 540}, Case{true, false, 360, 540}}) {
    FakeRenderer renderer;
    auto s = custom();
    s.show_text = c.show_text;
    s.images = {*stored};
    auto cover = render_default_cover(dir.path(), s, default_cover_layout(subject()), *stored,
                                      c.preview, std::nullopt, renderer);
    ASSERT_TRUE(cover) << cover.error().display();
    // With a picture and no text there is nothing to draw on top, so the renderer is not called at
    // all. With text it is asked for a transparent layer, since an opaque one would hide the
    // picture.
    EXPECT_EQ(renderer.calls.load(), c.show_text ? 1 : 0);
    if (c.show_text) EXPECT_TRUE(renderer.layouts[0].transparent_background);
    const CoverImage image = decode_rendered(*cover);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // The red picture, darkened by black at alpha 100 when text is shown.
    EXPECT_NEAR(image.pixel(5, 5)[0], c.show_text ? 122 : 200, 3);
  }
}

TEST(DefaultCoverRendering, FailuresOfThePictureAndTheRenderer) {
  TempDir dir;
  auto stored = store_default_cover_image(dir.path(), as_bytes(png_bytes(40, 60)), "p.png");
  ASSERT_TRUE(stored);
  auto s = custom();
  FakeRenderer renderer, blank(false);

  domain::DefaultCoverImage missing = *stored;
  // A digest for which no file exists, so the picture counts as still on its way. This must be
  // checked before the next step puts a file at that path.
  missing.sha256 = std::string(64, 'a');
  auto pending = render_default_cover(dir.path(), s, default_cover_layout(subject()), missing,
                                      false, std::nullopt, renderer);
  ASSERT_FALSE(pending);
  EXPECT_TRUE(is_pending_default_cover_image(pending.error()));
  EXPECT_EQ(pending.error().display(), "default cover image is downloading");

  // Now a file is there, but its content does not have the digest it is named by. That is a
  // different error from a picture still downloading.
  test_support::write_file(default_cover_image_path(dir.path(), missing.sha256), "other");
  EXPECT_EQ(render_default_cover(dir.path(), s, default_cover_layout(subject()), missing, false,
                                 std::nullopt, renderer)
                .error()
                .display(),
            "default cover image hash mismatch");

  // The same renderer fails both times; the message tells whether only the text over a picture was
  // wanted or, as in the next check, the whole cover.
  EXPECT_EQ(render_default_cover(dir.path(), s, default_cover_layout(subject()), *stored, false,
                                 std::nullopt, blank)
                .error()
                .display(),
            "default cover text rendering unavailable");
  EXPECT_EQ(render_default_cover(dir.path(), domain::DefaultCoverSettings{},
                                 default_cover_layout(subject()), std::nullopt, false, std::nullopt,
                                 blank)
                .error()
                .display(),
            "default cover rendering unavailable");

  // A text layer of another size than the layout's.
  class WrongSize : public CoverRenderer {
   public:
    Result<std::optional<RenderedCover>> render_generated_cover(
        const GeneratedCoverLayout&) const override {
      // A valid, fully transparent PNG, so it can be refused only for being 10 by 10 where the
      // layout asks for 900 by 1350.
      auto png = png_bytes(10, 10, {0, 0, 0, 0});
      return std::optional<RenderedCover>(RenderedCover{
          base64_encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()}), "image/png"});
    }
  } wrong;
  EXPECT_EQ(render_default_cover(dir.path(), s, default_cover_layout(subject()), *stored, false,
                                 std::nullopt, wrong)
                .error()
                .display(),
            "invalid default cover overlay size");
}

TEST(DefaultCoverRendering, TheBookCoverNamesItsSourceType) {
  TempDir dir;
  FakeRenderer renderer;
  // Empty braces give the default settings, whose mode is "system". The source type follows the
  // mode: the custom settings below list no picture and still give "manual".
  auto generated = render_book_default_cover(dir.path(), {}, subject(), std::nullopt, renderer);
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->source_type, "generated");
  auto manual = render_book_default_cover(dir.path(), custom(), subject(), std::nullopt, renderer);
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->source_type, "manual");
}

TEST(DefaultCoverImages, AreNormalisedIntoAtMost1800PixelJpegs) {
  struct Case {
    uint32_t w, h, out_w, out_h;
  };
  // The longer side is brought down to 1800 and the other follows: 4000x3000 gives 3000 * 1800 /
  // 4000 = 1350. Smaller pictures are not enlarged. For 3601x1 the height would come out at 0.4998
  // and round to nothing, so it is held at 1.
  for (const Case c : {Case{4000, 3000, 1800, 1350}, Case{1800, 4000, 810, 1800},
                       Case{1000, 1000, 1000, 1000}, Case{3601, 1, 1800, 1}}) {
    TempDir dir;
    auto stored = store_default_cover_image(dir.path(), as_bytes(png_bytes(c.w, c.h)), "x.png");
    ASSERT_TRUE(stored) << stored.error().display();
    const std::string file = read_file(default_cover_image_path(dir.path(), stored->sha256));
    // Digest and size describe the JPEG that was written, not the PNG that was given. The remote
    // path stays empty because storing a picture uploads nothing.
    EXPECT_EQ(sha256_hex(file), stored->sha256);
    EXPECT_EQ(file.size(), stored->size_bytes);
    EXPECT_EQ(stored->cloud_path, "");
    auto image = decode_cover_image(as_bytes(file));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format, ImageFormat::kJpeg);
    EXPECT_EQ(image->width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(image->height, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(DefaultCoverImages, TransparencyIsFlattenedOverTheBackgroundColour) {
  TempDir dir;
  auto stored =
      store_default_cover_image(dir.path(), as_bytes(png_bytes(64, 64, {0, 0, 0, 0})), "clear");
  ASSERT_TRUE(stored);
  auto image =
      decode_cover_image(as_bytes(read_file(default_cover_image_path(dir.path(), stored->sha256))));
  ASSERT_TRUE(image);
  EXPECT_NEAR(image->pixel(32, 32)[0], 0xF5, 2);
  EXPECT_NEAR(image->pixel(32, 32)[1], 0xF3, 2);
  EXPECT_NEAR(image->pixel(32, 32)[2], 0xEE, 2);
}

TEST(DefaultCoverImages, TheSamePictureTwiceIsOneFileWithTheLatestName) {
  TempDir dir;
  const std::string png = png_bytes(30, 40);
  auto first = store_default_cover_image(dir.path(), as_bytes(png), "/a/first.png");
  ASSERT_TRUE(first);
  const fs::path target = default_cover_image_path(dir.path(), first->sha256);
  // The unchanged time shows that the second call left the picture file alone and replaced only
  // the name kept beside it. The two source paths use different separators, and both are reduced
  // to the last part.
  const auto written = fs::last_write_time(target);
  auto second = store_default_cover_image(dir.path(), as_bytes(png), "C:\\b\\second.png");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->sha256, second->sha256);
  EXPECT_EQ(fs::last_write_time(target), written);
  EXPECT_EQ(read_file(default_cover_image_name_path(dir.path(), first->sha256)), "second.png");
  size_t staged = 0;
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    if (e.path().filename().string().starts_with(".tmp")) ++staged;
  }
  EXPECT_EQ(staged, 0u);
}

TEST(DefaultCoverImages, RefusesEmptyAndOversizedInput) {
  TempDir dir;
  // Empty input is refused with the same message as input that is too large.
  EXPECT_EQ(store_default_cover_image(dir.path(), {}, "x").error().display(),
            "default cover image too large");
  // One byte above 32 MiB (33554432). The bytes are no picture at all, so getting the size message
  // shows that the size is checked before decoding.
  const std::string huge(33554433, 'x');
  EXPECT_EQ(store_default_cover_image(dir.path(), as_bytes(huge), "x").error().display(),
            "default cover image too large");
  // A refusal comes before the directory is created, so it leaves no trace on disk.
  EXPECT_FALSE(fs::exists(dir.path() / kDefaultCoverImagesDir));
}

TEST(DefaultCoverImages, DisplayNames) {
  struct Case {
    std::string source;
    std::optional<std::string> name;
  };
  // Both slash styles end a directory part, whatever the platform. There is no name when nothing
  // follows the last slash, when a control character such as a tab occurs, or above 1024 bytes; a
  // name of exactly 1024 is still accepted whole.
  const Case cases[] = {{"/home/u/Pictures/sea.png", std::string("sea.png")},
                        {"C:\\Users\\u\\sea.png", std::string("sea.png")},
                        {"  plain.jpg  ", std::string("plain.jpg")},
                        {"/ends/with/", std::nullopt},
                        {"tab\tname", std::nullopt},
                        {std::string(1025, 'n'), std::nullopt},
                        {std::string(1024, 'n'), std::string(1024, 'n')},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    // The source is shortened in the failure message because two of the cases are over a thousand
    // characters long.
    EXPECT_EQ(default_cover_image_display_name(c.source), c.name) << c.source.substr(0, 30);
  }
}

TEST(DefaultCoverImages, OpenAndHashFileNamesThePath) {
  TempDir dir;
  // The message carries the full path, so a failure can be traced to its file.
  EXPECT_EQ(open_and_hash_file(dir.path() / "missing").error().display(),
            "open file " + (dir.path() / "missing").string());
  test_support::write_file(dir.path() / "f", "abc");
  EXPECT_EQ(*open_and_hash_file(dir.path() / "f"), sha256_hex(std::string("abc")));
}

TEST(DefaultCoverSettings, AnUnsetSettingReadsAsTheDefaults) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(db::initialize_library_schema(*conn));
  // The database holds only the fresh schema. A setting that was never saved must load as the
  // defaults rather than as an error.
  auto settings = load_default_cover_settings(*conn);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->mode, "system");
  EXPECT_EQ(settings->author_position, "bottom");
  EXPECT_TRUE(settings->images.empty());
}

}  // namespace
}  // namespace bq::covers
