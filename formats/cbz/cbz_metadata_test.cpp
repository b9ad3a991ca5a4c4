/*
 * Checks read_cbz_metadata end to end on small zips written to a temporary folder, with page
 * contents such as "p2" that show which page became the cover. One test covers a ComicInfo entry
 * that is read in full, the other the fallbacks for title and cover and the error for a file that
 * is not a zip.
 */
#include "formats/cbz/cbz_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/archive/zip_writer.h"

namespace bq::formats::cbz {
namespace {

namespace zt = archive::testing;
using ::testing::HasSubstr;

std::string cover_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(CbzMetadata, ComicInfoValuesAndFrontCover) {
  zt::TempDir dir;
  // The nested ComicInfo entry comes first in the archive, so a wrong choice would show up as the
  // title "Wrong". The root one holds a repeated Title, a Title below Series, an unknown reference
  // and a blank Publisher, each matched by an expectation below.
  const auto zip =
      zt::ZipWriter()
          .add_stored("page10.jpg", "p10")
          .add_stored("page2.jpg", "p2")
          .add_stored("Page1.JPG", "p1")
          .add_stored("nested/ComicInfo.xml", "<ComicInfo><Title>Wrong</Title></ComicInfo>")
          .add_deflated("ComicInfo.xml", R"(<?xml version="1.0"?>
<ComicInfo><Title>First</Title><Title> Quay </Title><Writer>Ann</Writer>
<Series><Title>Nested</Title></Series><Summary>a &lt; b &#65;&foo;</Summary>
<Publisher>  </Publisher>
<Pages><Page Image="1" Type="FrontCover"/></Pages></ComicInfo>)")
          .finish();
  const auto meta = read_cbz_metadata(dir.write("c.cbz", zip.bytes), std::nullopt);
  ASSERT_TRUE(meta) << meta.error().chain();
  EXPECT_EQ(meta->title, "Quay");
  EXPECT_EQ(meta->author, "Ann");
  EXPECT_EQ(meta->description, "a < b A");
  EXPECT_FALSE(meta->publisher);
  EXPECT_EQ(cover_of(meta->cover_bytes), "p2");  // page index 1 in natural order
  EXPECT_EQ(meta->cover_mime, "image/jpeg");
}

TEST(CbzMetadata, FallbacksWhenComicInfoIsMissingOrBroken) {
  zt::TempDir dir;
  const auto plain = zt::ZipWriter()
                         .add_stored("page10.png", "p10")
                         .add_stored("page2.png", "p2")
                         .add_stored("Page1.PNG", "p1")
                         .finish();
  // With no ComicInfo and no import name, the title is the name on disk and the cover is the first
  // page in natural order, although page10.png is stored first.
  const auto a = read_cbz_metadata(dir.write("Some Book.cbz", plain.bytes), std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ(cover_of(a->cover_bytes), "p1");
  EXPECT_EQ(a->cover_mime, "image/png");
  EXPECT_EQ(a->title, "Some Book.cbz");

  // The root is left open, so the Title is dropped and the import name is used, yet the front
  // cover index 1 still selects the second page.
  const auto broken = zt::ZipWriter()
                          .add_stored("1.jpg", "one")
                          .add_stored("2.jpg", "two")
                          .add_stored("comicinfo.XML",
                                      "<ComicInfo><Title>T</Title><Pages><Page Image=\"1\" "
                                      "Type=\"FrontCover\"/></Pages>")
                          .finish();
  const auto b = read_cbz_metadata(dir.write("b.cbz", broken.bytes), "  My Comic.cbz ");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "My Comic.cbz");
  EXPECT_EQ(cover_of(b->cover_bytes), "two");

  const auto out_of_range =
      zt::ZipWriter()
          .add_stored("1.jpg", "one")
          .add_stored("ComicInfo.xml",
                      "<ComicInfo><Pages><Page Image=\"5\" Type=\"FrontCover\"/>"
                      "</Pages></ComicInfo>")
          .finish();
  EXPECT_EQ(cover_of(read_cbz_metadata(dir.write("r.cbz", out_of_range.bytes), {})->cover_bytes),
            "one");

  // Having no image at all isn't an error here: the record comes back without a cover.
  const auto no_images = zt::ZipWriter().add_stored("readme.txt", "x").finish();
  const auto c = read_cbz_metadata(dir.write("n.cbz", no_images.bytes), "My Comic.cbz");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->cover_bytes);
  EXPECT_EQ(c->title, "My Comic.cbz");

  EXPECT_THAT(read_cbz_metadata(dir.write("x.cbz", zt::to_bytes("nope")), {}).error().display(),
              HasSubstr("cannot open CBZ zip: "));
}

}  // namespace
}  // namespace bq::formats::cbz
