/*
 * Checks the page count and its errors on small generated zips, and the natural order of names
 * against a reference. That reference, order_by_keys, compares the keys natural_sort_key builds,
 * so the in-place comparison and the key builder are held to one definition: a change to how
 * either cuts runs has to be made in both.
 */
#include "formats/cbz/cbz_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/archive/zip_writer.h"

namespace bq::formats::cbz {
namespace {

namespace zt = archive::testing;
using book_extractor::BookTextFormat;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(CbzImages, CountsPagesAndExplainsEmptyText) {
  zt::TempDir dir;
  // The directory entry and ComicInfo.xml are there to show that neither is counted, and the page
  // extensions are in mixed case.
  const auto two = zt::ZipWriter()
                       .add_directory("pages/")
                       .add_stored("pages/001.JPG", "a")
                       .add_stored("pages/002.Png", "b")
                       .add_stored("ComicInfo.xml", "<ComicInfo/>")
                       .finish();
  const auto got = list_cbz_images(dir.write("two.cbz", two.bytes), BookTextFormat::kCbz);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(got->extractor, "zip-cbz-image-list");
  EXPECT_EQ(got->format, BookTextFormat::kCbz);
  EXPECT_TRUE(got->chunks.empty());
  EXPECT_THAT(got->notes, ElementsAre("CBZ contains 2 supported image pages; OCR is not performed, "
                                      "so extracted text is empty"));

  // A single page switches the note to the singular.
  const auto one = zt::ZipWriter().add_stored("a.webp", "x").finish();
  EXPECT_THAT(list_cbz_images(dir.write("one.cbz", one.bytes), BookTextFormat::kCbz)->notes[0],
              HasSubstr("1 supported image page;"));
}

TEST(CbzImages, Failures) {
  zt::TempDir dir;
  const std::string none_msg =
      "CBZ contains no supported image entries; supported extensions: jpg, jpeg, png, gif, bmp, "
      "webp, svg, jxl, avif";
  // A name that is just ".png" counts as having no extension, so it isn't a page.
  const auto dot_only = zt::ZipWriter().add_stored(".png", "x").finish();
  EXPECT_EQ(
      list_cbz_images(dir.write("a.cbz", dot_only.bytes), BookTextFormat::kCbz).error().display(),
      none_msg);
  const auto tif =
      zt::ZipWriter().add_stored("ComicInfo.xml", "x").add_stored("p.tif", "x").finish();
  EXPECT_EQ(list_cbz_images(dir.write("b.cbz", tif.bytes), BookTextFormat::kCbz).error().display(),
            none_msg);

  zt::ZipWriterEntry locked;
  locked.name = "002.jpg";
  locked.data = zt::to_bytes("secret");
  // Bit 0 of a zip entry's flags marks it as encrypted. The first page is readable, so this also
  // shows that one locked page fails the whole listing.
  locked.flags = 1;
  const auto enc = zt::ZipWriter().add_stored("001.jpg", "ok").add(locked).finish();
  const auto encrypted = list_cbz_images(dir.write("c.cbz", enc.bytes), BookTextFormat::kCbz);
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error().display(), "encrypted_archive: ZIP entry cannot be decoded");

  // The bytes start with "PK" but form no zip, so opening fails; the underlying cause must stay
  // attached below the added context.
  const auto corrupt =
      list_cbz_images(dir.write("d.cbz", zt::to_bytes("PK junk")), BookTextFormat::kCbz);
  ASSERT_FALSE(corrupt);
  EXPECT_THAT(corrupt.error().display(), HasSubstr("cannot open CBZ zip "));
  EXPECT_NE(corrupt.error().cause, nullptr);
}

TEST(CbzNaturalOrder, SortsLikeAReader) {
  std::vector<std::string> names = {"page10.jpg",  "page2.jpg", "Page1.JPG", "a/page1.jpg",
                                    "page002.jpg", "page0.jpg", "page.jpg"};
  // Copied before the first sort, so that the second one also starts from the unsorted list.
  std::vector<std::string> big = names;
  sort_names_small(names);
  // A name's first segment decides first; "page" before "page.jpg" as a
  // proper prefix; equal keys fall back to the raw bytes.
  EXPECT_THAT(names, ElementsAre("a/page1.jpg", "page0.jpg", "Page1.JPG", "page002.jpg",
                                 "page2.jpg", "page10.jpg", "page.jpg"));
  // The large-list sort gives the same stable order.
  sort_names(big);
  EXPECT_EQ(big, names);
  EXPECT_FALSE(natural_path_order("x", "x"));
  EXPECT_TRUE(natural_path_order("A.jpg", "a.jpg"));  // equal keys: raw bytes decide
}

// The order natural_sort_key defines: segment by segment, run by run.
bool order_by_keys(std::string_view a, std::string_view b) {
  const NaturalSortKey ka = natural_sort_key(a);
  const NaturalSortKey kb = natural_sort_key(b);
  for (std::size_t s = 0; s < ka.size() && s < kb.size(); ++s) {
    for (std::size_t r = 0; r < ka[s].size() && r < kb[s].size(); ++r) {
      const NaturalRun& x = ka[s][r];
      const NaturalRun& y = kb[s][r];
      // Digit runs of unequal length are settled by length, which works because the keys hold no
      // leading zeros. Otherwise the texts are compared byte by byte.
      if (x.digits && y.digits && x.text.size() != y.text.size()) {
        return x.text.size() < y.text.size();
      }
      if (const int c = std::string_view(x.text).compare(y.text); c != 0) return c < 0;
    }
    if (ka[s].size() != kb[s].size()) return ka[s].size() < kb[s].size();
  }
  if (ka.size() != kb.size()) return ka.size() < kb.size();
  return a < b;
}

// The names are compared in place, as their keys compare.
TEST(CbzNaturalOrder, ComparesAsTheKeysDo) {
  // The list mixes empty segments, runs of zeros, case variants, bytes above 0x7f and numbers of
  // 20 and 21 digits. The loops pair each name with every name in both directions, itself
  // included, so less, greater and equal are all exercised.
  const char* names[] = {"",
                         "/",
                         "//",
                         "a",
                         "A",
                         "a/",
                         "a//b",
                         "a/b",
                         "a0",
                         "a00",
                         "a000b",
                         "a0b",
                         "a1",
                         "a01",
                         "a10",
                         "a9",
                         "a9b",
                         "a9/b",
                         "9",
                         "10",
                         "0010",
                         "0",
                         "00",
                         "1a1",
                         "1a1a",
                         "1A",
                         "ab",
                         "aB1",
                         "page.jpg",
                         "page1.jpg",
                         "Page01.JPG",
                         "vol 2/p 9",
                         "vol 10/p 1",
                         "x\xff",
                         "x\x80",
                         "x~",
                         "x1~",
                         "x1/",
                         "x1/0",
                         "99999999999999999999",
                         "100000000000000000000"};
  for (const char* a : names) {
    for (const char* b : names) {
      EXPECT_EQ(natural_path_order(a, b), order_by_keys(a, b)) << '"' << a << "\" \"" << b << '"';
    }
  }
}

// Two thousand names of four thousand runs each (a listing of 16 MB):
// building both keys at each comparison took seconds, with thousands of
// strings allocated per comparison.
TEST(CbzNaturalOrder, NamesOfManyRunsSortInPlace) {
  std::string runs;
  // Each "1a" adds a digit run and a letter run, so the shared prefix is 4000 runs long, and
  // comparing two different names has to read all of it before reaching the number that differs.
  for (int i = 0; i < 2000; ++i) runs += "1a";
  std::vector<std::string> names;
  // 7919 shares no factor with 2000, so the product modulo 2000 takes each value from 0 to 1999
  // once, in a scattered order: 0, 1919, 1838 and so on. The sorted list must then count up from
  // 0.
  for (int i = 0; i < 2000; ++i) names.push_back(runs + std::to_string((i * 7919) % 2000) + ".png");
  sort_names(names);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(names[i], runs + std::to_string(i) + ".png");
}

}  // namespace
}  // namespace bq::formats::cbz
