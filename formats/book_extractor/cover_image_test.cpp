/*
 * Checks image detection, the order in which a cover's MIME type is decided, reading covers from a
 * small ZIP archive built in memory, and the parsing of front cover indexes. The archive test also
 * fixes the error text of read_zip_entry_bytes for a missing entry.
 */
#include "formats/book_extractor/cover_image.h"

#include <gtest/gtest.h>

#include "formats/book_extractor/zip_entries.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::book_extractor {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(CoverImageTest, ImageTests) {
  EXPECT_TRUE(is_image_path("cover.JPG"));
  EXPECT_FALSE(is_image_path("images/cover"));
  // The extension is everything after the last dot, here "jpg?v=2", which is not a known one.
  EXPECT_FALSE(is_image_path("c.jpg?v=2"));
  EXPECT_TRUE(is_image_media_type("image/svg+xml; charset=utf-8"));
  // Nothing has to follow the slash, and case and outer spaces do not count.
  EXPECT_TRUE(is_image_media_type(" IMAGE/ "));
  EXPECT_FALSE(is_image_media_type("text/plain"));
}

TEST(CoverImageTest, MimeTypeByExtensionThenSignature) {
  struct Case {
    const char* path;
    std::string data;
    const char* mime;
  };
  // The first row holds PNG data under a .JPG name to show that the extension wins. The two RIFF
  // rows differ by one byte: 4 + 4 + 4 = 12 is just enough for WebP, while 11 falls back to JPEG.
  // Their filler bytes are non-zero because a zero would end the string early.
  const Case cases[] = {
      {"cover.JPG", "\x89PNG\r\n\x1A\n", "image/jpeg"},
      {"images/cover", "\x89PNG\r\n\x1A\nrest", "image/png"},
      {"images/cover", "ab", "image/jpeg"},
      {"x.dat", "RIFF\1\2\3\4WEBP", "image/webp"},
      {"x.dat", "RIFF\1\2\3\4WEB", "image/jpeg"},
      {"x.bin", "GIF89a", "image/gif"},
      {"x.bin", "abcd", "image/jpeg"},
  };
  for (const Case& c : cases) EXPECT_EQ(image_mime_type(c.path, bytes(c.data)), c.mime) << c.path;
}

TEST(CoverImageTest, ReadCoverImageUsesDeclaredImageTypes) {
  namespace t = archive::testing;
  t::ZipWriter writer;
  writer.add_stored("a.bin", "\x89PNG\r\n\x1A\n..").add_stored("empty.png", "");
  const auto image = writer.finish();
  auto index = archive::open_archive_bytes(std::make_shared<std::vector<std::uint8_t>>(image.bytes),
                                           archive::kDefaultArchiveLimits, true);
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(read_cover_image(*index, "a.bin", " IMAGE/PNG ")->mime, "IMAGE/PNG");
  // The declared type is no image type and "bin" no known extension, so the signature decides.
  EXPECT_EQ(read_cover_image(*index, "a.bin", "application/octet-stream")->mime, "image/png");
  // The entry exists and has a known extension, yet without bytes it is no cover.
  EXPECT_EQ(read_cover_image(*index, "empty.png", std::nullopt), std::nullopt);
  EXPECT_EQ(read_cover_image(*index, "missing.png", std::nullopt), std::nullopt);
  auto missing = read_zip_entry_bytes(*index, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing zip entry nope");
}

TEST(CoverImageTest, ComicFrontCover) {
  const auto page = [](const char* type, const char* image) {
    return std::string("<Page Type=\"") + type + "\" Image=\"" + image + "\"/>";
  };
  const auto doc = [](std::string pages) {
    return "<ComicInfo><Pages>" + pages + "</Pages></ComicInfo>";
  };
  EXPECT_EQ(comic_front_cover_index(doc(page("Story", "0") + page("FrontCover", "3"))), 3u);
  EXPECT_EQ(comic_front_cover_index(doc(page("InnerCover frontcover", "+7"))), 7u);
  // The first front cover has an invalid index, and the valid second one is not consulted.
  EXPECT_EQ(comic_front_cover_index(doc(page("FrontCover", "-1") + page("FrontCover", "2"))),
            std::nullopt);
  EXPECT_EQ(comic_front_cover_index(doc(page("FrontCover", "7a"))), std::nullopt);
  EXPECT_EQ(comic_front_cover_index(doc(page("FrontCover", "99999999999999999999"))), std::nullopt);
  EXPECT_EQ(comic_front_cover_index(doc("<page Type=\"FrontCover\" Image=\"1\"/>")), std::nullopt);
}

}  // namespace
}  // namespace bq::formats::book_extractor
