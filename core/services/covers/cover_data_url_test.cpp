/*
 * Runs cover_data_url against real files in a temporary directory that holds a data folder and a
 * cache folder side by side. Files that are served must give an exact URL, or a picture of the
 * expected size where the bytes are converted. Paths that are refused must all give the same error
 * text as a missing file.
 */
#include "core/services/covers/cover_data_url.h"

#include <gtest/gtest.h>

#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/svg_cover.h"
#include "core/utils/base64.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using test_support::jpeg_bytes;
using test_support::png_bytes;
using test_support::TempDir;
using test_support::write_file;

// Red, green and blue are all 128, so the picture has no colour to lose.
std::string grey_jpeg(uint32_t w, uint32_t h) {
  return test_support::raw_jpeg(test_support::solid_image(w, h, {128, 128, 128, 255}), true);
}

// Shares base64_encode with the code under test, so comparing against this checks the media type
// and the bytes, not the base64 coding itself.
std::string data_url(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," +
         base64_encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

class CoverDataUrlTest : public ::testing::Test {
 protected:
  // The cache is a sibling of the data folder, so a thumbnail can be accepted only through the
  // cache root. data.db gives the refusal test an existing file directly under the data folder.
  void SetUp() override {
    data_ = tmp_.path() / "data";
    cache_ = tmp_.path() / "cache";
    write_file(data_ / "data.db", "SQLite format 3 and the whole library");
  }
  Result<std::string> read(std::string_view path) { return cover_data_url(data_, cache_, path); }
  TempDir tmp_;
  fs::path data_, cache_;
};

TEST_F(CoverDataUrlTest, ServesCoverFilesWithTheMediaTypeOfTheirName) {
  const std::string png = png_bytes(4, 4);
  const std::string colour = jpeg_bytes(6, 6);
  write_file(data_ / "covers" / "abc.PNG", png);
  write_file(data_ / "covers" / "a.jpg", colour);
  write_file(data_ / "covers" / "cover", png);
  write_file(data_ / "covers" / "empty.gif", "");
  write_file(data_ / "DefaultCoverImages" / "x.jpg", colour);
  const fs::path thumb = cache_ / "BookCoverThumbnails" / "v3" / "b--1" / "t.jpg";
  write_file(thumb, colour);
  // The media type follows the name, whatever its case: "covers/cover" has no extension and goes
  // out as image/jpeg although it holds a PNG, and its bytes stay as they are because they are not
  // a JPEG's. The padded path needs both trimming and normalising, and an empty file gives a URL
  // with nothing after the comma.
  const std::pair<std::string, std::string> cases[] = {
      {"covers/abc.PNG", data_url("image/png", png)},
      {" covers/../covers/a.jpg ", data_url("image/jpeg", colour)},
      {(data_ / "covers" / "a.jpg").string(), data_url("image/jpeg", colour)},
      {"covers/cover", data_url("image/jpeg", png)},
      {"covers/empty.gif", "data:image/gif;base64,"},
      {"DefaultCoverImages/x.jpg", data_url("image/jpeg", colour)},
      {thumb.string(), data_url("image/jpeg", colour)},
  };
  for (const auto& [path, url] : cases) {
    auto got = read(path);
    ASSERT_TRUE(got) << path << ": " << got.error().display();
    EXPECT_EQ(*got, url) << path;
  }
}

TEST_F(CoverDataUrlTest, AGreyJpegBecomesAPngOfTheSameSize) {
  // Width and height differ so that swapping them would fail the test.
  write_file(data_ / "covers" / "grey.jpg", grey_jpeg(7, 5));
  auto url = read("covers/grey.jpg");
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix)) << url->substr(0, 30);
  auto bytes = base64_decode(url->substr(prefix.size())).value();
  auto image = decode_cover_image(std::span<const uint8_t>(bytes));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 7u);
  EXPECT_EQ(image->height, 5u);
}

// A cover stored as SVG under a JPEG's name is handed out as the picture
// it draws.
TEST_F(CoverDataUrlTest, AnSvgCoverIsHandedOutAsItsPicture) {
  // Drawing the SVG needs the helper program, so without one there is no picture to compare.
  if (!svg_helper_program()) GTEST_SKIP() << "built without gdk-pixbuf";
  write_file(data_ / "covers" / "drawn.jpg",
             R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="90">)"
             R"(<rect width="60" height="90" fill="#204060"/></svg>)");
  auto url = read("covers/drawn.jpg");
  ASSERT_TRUE(url) << url.error().display();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url->starts_with(prefix)) << url->substr(0, 30);
  auto bytes = base64_decode(url->substr(prefix.size())).value();
  auto image = decode_cover_image(std::span<const uint8_t>(bytes));
  ASSERT_TRUE(image);
  // The 60 by 90 drawing comes out 15 times larger: 60 * 15 = 900 and 90 * 15 = 1350, which keeps
  // its 2:3 shape.
  EXPECT_EQ(image->width, 900u);
  EXPECT_EQ(image->height, 1350u);
}

TEST_F(CoverDataUrlTest, RefusesEverythingOutsideTheCoverFolders) {
  write_file(tmp_.path() / "secret.jpg", "s");
  write_file(data_ / "notes" / "n.jpg", "n");
  fs::create_directories(data_ / "covers");
  // Both links lie inside covers by name but lead out of it, one to a file and one to a whole
  // directory, so a check on the text of the path would let them through.
  fs::create_symlink(data_ / "data.db", data_ / "covers" / "escape.jpg");
  fs::create_symlink(tmp_.path(), data_ / "covers" / "up");
  const std::string refused[] = {"../data.db",
                                 "covers/../data.db",
                                 "data.db",
                                 (data_ / "data.db").string(),
                                 "../secret.jpg",
                                 (tmp_.path() / "secret.jpg").string(),
                                 "notes/n.jpg",
                                 "covers/escape.jpg",
                                 "covers/up/secret.jpg",
                                 "covers/missing.jpg",
                                 "",
                                 "   "};
  // Comparing the text shows that a caller can't tell a forbidden file that exists from one that
  // is missing.
  const std::string not_found = Error::from_errno(ENOENT).display();
  for (const std::string& path : refused) {
    auto got = read(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().display(), not_found) << path;
  }
}

}  // namespace
}  // namespace bq::covers
