/*
 * Exercises header parsing, storing and the import operation on real files in a temporary folder.
 * Each test gets its own root, with sources under "in" and stored images under
 * "ReaderThemeAssets". Counting the files in the latter shows whether guards and failed calls
 * clean up after themselves.
 */
#include "core/services/book_themes/theme_backgrounds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/utils/sha256.h"

namespace bq::book_themes {
namespace {

namespace fs = std::filesystem;

// A PNG header of the given size (only the header is read).
std::string png_header(uint32_t width, uint32_t height) {
  // The explicit length of 16 is needed because the literal holds NUL bytes. It covers the
  // signature, the chunk length 13 and the "IHDR" type.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {width, height}) {
    // Writes the high byte first: 640 becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
  }
  // Five more bytes complete the 13 bytes of IHDR data after the two 4-byte sizes.
  return b + std::string(5, '\0');
}

class ThemeBackgrounds : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run in parallel out of each
    // other's folders.
    root_ = fs::temp_directory_path() /
            ("bq-theme-bg-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / "in" / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // If the asset folder was never created, the iterator sets the error code and the count is 0, so
  // tests can call this before anything is stored.
  size_t stored_files() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(root_ / "ReaderThemeAssets", ec);
         !ec && it != fs::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }
  fs::path root_;
};

TEST_F(ThemeBackgrounds, HeadersGiveTheirSize) {
  // The sizes are low byte first: 0x0140 is 320 and 0x00F0 is 240.
  std::string gif("GIF89a\x40\x01\xF0\x00", 10);
  // A start marker, then a 4-byte application segment that the parser has to skip, then the frame
  // header at offset 8 with height 0x012C = 300 and width 0x00C8 = 200. Height comes first in the
  // file, so swapped fields would show up.
  std::string jpeg("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08\x01\x2C\x00\xC8\x01", 18);
  const std::tuple<std::string, std::string, uint32_t, uint32_t> cases[] = {
      {"png", png_header(640, 480), 640, 480},
      {"gif", gif, 320, 240},
      {"JPEG", jpeg, 200, 300},
  };
  for (const auto& [extension, bytes, width, height] : cases) {
    auto size = image_header_dimensions(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        extension);
    ASSERT_TRUE(size) << extension << ": " << size.error().display();
    EXPECT_EQ(size->width, width) << extension;
    EXPECT_EQ(size->height, height) << extension;
  }
  for (const char* extension : {"png", "gif", "jpg", "webp"}) {
    // Twelve bytes are enough for the GIF and JPEG length checks, so those two are refused by
    // their signatures.
    const std::string junk = "not an image";
    EXPECT_FALSE(image_header_dimensions(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()),
        extension))
        << extension;
  }
}

TEST_F(ThemeBackgrounds, StoringChecksTheSizeAndKeepsTheBytes) {
  const std::string bytes = png_header(4, 3);
  auto image = store_theme_background_image(root_, file("a.png", bytes), "image/png", 4, 3);
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(image->stored_filename, image->id + ".png");
  EXPECT_EQ(image->content_hash, sha256_hex(std::string_view(bytes)));
  // Storing does not set these four fields, so the values are the defaults of the image type.
  EXPECT_EQ(image->display_mode, "stretch");
  EXPECT_EQ(image->position, "center");
  EXPECT_EQ(image->opacity, 1.0);
  EXPECT_EQ(image->overlay_opacity, 0.75);
  EXPECT_TRUE(fs::is_regular_file(root_ / "ReaderThemeAssets" / image->stored_filename));

  // The big file is one byte over the limit. A null message stands for the open failure, whose
  // text contains the path and is built in the loop.
  const std::pair<fs::path, const char*> failures[] = {
      {file("empty.png", ""), "theme background is empty"},
      {file("big.png", std::string(kMaxThemeBackgroundBytes + 1, 'x')),
       "theme background exceeds 32 MiB"},
      {root_ / "in" / "missing.png", nullptr},
  };
  for (const auto& [path, message] : failures) {
    auto result = store_theme_background_image(root_, path, "image/png", 1, 1);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().display(),
              message ? message : "read theme background " + path.string());
  }
  // Exactly 32 MiB is still accepted. The content is no image at all, which passes because storing
  // does not look at the header.
  EXPECT_TRUE(store_theme_background_image(
      root_, file("limit.png", std::string(kMaxThemeBackgroundBytes, 'x')), "image/png", 1, 1));
  EXPECT_EQ(
      store_theme_background_image(root_, file("b.bmp", "x"), "image/bmp", 1, 1).error().display(),
      "unsupported theme background MIME type: image/bmp");
  // The two are "a.png" and "limit.png"; each failed call left the folder as it was.
  EXPECT_EQ(stored_files(), 2u);  // no temporary file is left behind
}

TEST_F(ThemeBackgrounds, ImportBecomesASetEntryAndIsDiscardedUnlessKept) {
  // The upper-case extension in the name must still lead to "image/png".
  const fs::path picture = file("Photo.PNG", png_header(8, 6));
  // The extra "other" member shows that unknown members of an import are ignored.
  const std::string text =
      R"({"kind":"importBackground","mode":"dark","path":")" + picture.string() + R"(","other":1})";
  {
    auto parsed = parse_batch_theme_operation(text, root_);
    ASSERT_TRUE(parsed) << parsed.error().display();
    const auto& set = std::get<SetEntryOperation>(parsed->operation);
    EXPECT_EQ(set.entry_id, "appearances.dark.background");
    EXPECT_EQ(set.value["kind"], "image");
    EXPECT_TRUE(set.value["texturePreset"].is_null());
    EXPECT_EQ(set.value["image"]["mimeType"], "image/png");
    EXPECT_EQ(set.value["image"]["width"], 8);
    EXPECT_EQ(set.value["image"]["height"], 6);
    // The file exists while the parsed operation is alive; leaving the scope destroys its guard.
    EXPECT_EQ(stored_files(), 1u);
  }
  EXPECT_EQ(stored_files(), 0u);  // dropped without keep
  {
    auto parsed = parse_batch_theme_operation(text, root_);
    ASSERT_TRUE(parsed);
    // Must happen before the scope ends, since the destructor decides on deletion.
    parsed->background->keep();
  }
  EXPECT_EQ(stored_files(), 1u);
}

TEST_F(ThemeBackgrounds, ImportRefusalsComeInOrder) {
  const std::string png = file("a.png", png_header(1, 1)).string();
  const std::string bmp = file("a.bmp", "BM").string();
  // The first case shows that the mode is case-sensitive. The bitmap passes the header step with
  // size 0 by 0 and is refused by its type only afterwards.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"kind":"importBackground","mode":"Dark","path":")" + png + R"("})",
       "invalid theme mode"},
      {R"({"kind":"importBackground","path":")" + png + R"("})", "invalid theme mode"},
      {R"({"kind":"importBackground","mode":"light"})", "missing image path"},
      {R"({"kind":"importBackground","mode":"light","path":7})", "missing image path"},
      {R"({"kind":"importBackground","mode":"light","path":")" + bmp + R"("})",
       "unsupported theme image"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_batch_theme_operation(text, root_);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().display(), message) << text;
  }
  // Every refusal above comes before the storing step.
  EXPECT_EQ(stored_files(), 0u);
  EXPECT_FALSE(parse_batch_theme_operation(R"({"kind":"importBackground","mode":"light","path":")" +
                                               (root_ / "none.png").string() + R"("})",
                                           root_));
}

}  // namespace
}  // namespace bq::book_themes
