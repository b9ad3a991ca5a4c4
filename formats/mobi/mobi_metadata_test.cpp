/*
 * Checks the metadata reader on small books built in memory, and once on a file on disk. The
 * helper with_exth describes a record 0, and read wraps it into a PalmDB with three text records
 * and optional images before parsing it. The two helpers share one assumption: images start at
 * record 4, which is the first resource number with_exth sets. Tests for damaged input patch the
 * bytes of a generated record 0 directly and so depend on the header layout of the test writer.
 */
#include "formats/mobi/mobi_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "formats/mobi/palmdb.h"
#include "testing/archive/zip_writer.h"
#include "testing/mobi/mobi_test_writer.h"

namespace bq::formats::mobi {
namespace {

using book_extractor::ExtractedBookMetadata;
using testing::Bytes;
using testing::bytes_of;
using testing::exth_text;
using testing::exth_u32;
using testing::ExthRecord;
using testing::Record0;

// Both images are little more than their signatures. The reader passes the same name for each
// cover, so the MIME type has to come from these leading bytes.
const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};

// Record 0, three text records, then the images from record 4 on.
Result<ExtractedBookMetadata> read(const Record0& h, const std::vector<Bytes>& images = {}) {
  std::vector<Bytes> records{testing::mobi_record0(h), bytes_of("a"), bytes_of("b"), bytes_of("c")};
  records.insert(records.end(), images.begin(), images.end());
  return read_mobi_metadata_from_bytes(testing::palmdb(records));
}

// first_resource must stay equal to the number of records that read places before the images, or
// the cover offsets in the tests point elsewhere.
Record0 with_exth(std::vector<ExthRecord> exth, std::string full_name = "") {
  Record0 h;
  h.first_resource = 4;
  h.full_name = std::move(full_name);
  h.exth = std::move(exth);
  return h;
}

// Covers several rules at once: the blank author is dropped, entities are decoded, the second
// publisher replaces the first and is trimmed, 503 beats the full name, and "RTL " is normalized
// to "rtl".
TEST(MobiMetadata, FieldsFromExthAndFullName) {
  auto m = read(with_exth({exth_text(100, "Ann &amp; Bo"), exth_text(100, "   "),
                           exth_text(100, "Cy"), exth_text(101, "Old House"),
                           exth_text(101, " New House "), exth_text(103, "About it."),
                           exth_text(503, "Updated"), exth_text(527, "RTL "), exth_u32(201, 0)},
                          "Full Name"),
                {kPng});
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->title, "Updated");
  EXPECT_EQ(m->author, "Ann & Bo, Cy");
  EXPECT_EQ(m->publisher, "New House");
  EXPECT_EQ(m->description, "About it.");
  EXPECT_EQ(m->page_progression_direction, "rtl");
  EXPECT_EQ(m->cover_bytes, kPng);
  EXPECT_EQ(m->cover_mime, "image/png");
}

TEST(MobiMetadata, OnlyTheFirstExthRecordsAreRead) {
  // A header of many short author records: the authors stop at the bound
  // and a title after it is not read.
  std::vector<ExthRecord> exth(kMaxExthRecords + 1000, exth_text(100, "A"));
  // Index 4095 is the last record within the bound and index 4096 the first one outside it, so
  // these two entries pin the limit from both sides.
  exth[kMaxExthRecords - 1] = exth_text(100, "Last");
  exth[kMaxExthRecords] = exth_text(503, "Beyond");
  auto m = read(with_exth(exth, "Full Name"));
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->title, "Full Name");
  ASSERT_TRUE(m->author);
  EXPECT_TRUE(m->author->ends_with("A, Last")) << m->author->substr(m->author->size() - 20);
  // 4096 authors joined by ", " hold 4095 commas.
  EXPECT_EQ(std::count(m->author->begin(), m->author->end(), ','), kMaxExthRecords - 1);
}

TEST(MobiMetadata, TitleFallsBackToFullName) {
  // A blank 503 trims to nothing and must not hide the full name, which is trimmed as well.
  EXPECT_EQ(read(with_exth({exth_text(503, "   ")}, "  The Full Name "))->title, "The Full Name");
  EXPECT_EQ(read(with_exth({}, "Name Only"))->title, "Name Only");
}

// Record 0, three text records and two images make six records, numbered 0 to 5. Offset 1
// therefore selects record 5, the JPEG, while offset 2 gives 6 and is out of range.
TEST(MobiMetadata, CoverChoice) {
  // 201 absent and 202 = 1: first resource + 1.
  auto thumb = read(with_exth({exth_u32(202, 1)}), {kPng, kJpeg});
  EXPECT_EQ(thumb->cover_bytes, kJpeg);
  EXPECT_EQ(thumb->cover_mime, "image/jpeg");
  // A record number equal to the record count leaves the cover out.
  EXPECT_FALSE(read(with_exth({exth_u32(201, 2)}), {kPng, kJpeg})->cover_bytes);
  // A short 201 after a valid one clears the offset.
  EXPECT_FALSE(read(with_exth({exth_u32(201, 0), {201, {}}}), {kPng})->cover_bytes);
  // An unrecognized direction does not leave the earlier "ltr" in force; the last 527 record
  // decides, even when it yields no value.
  EXPECT_EQ(read(with_exth({exth_text(527, "ltr"), exth_text(527, "vertical")}))
                ->page_progression_direction,
            std::nullopt);
}

TEST(MobiMetadata, LenientExth) {
  // The flag is set but no EXTH block is where the header says.
  Record0 h = with_exth({exth_text(100, "Lost")}, "Kept");
  Bytes record0 = testing::mobi_record0(h);
  // 16 + 264 is where the block starts in the generated header. Breaking its first letter hides
  // the block, so the author is lost but the full name, which lies outside it, is still found.
  record0[16 + 264] = 'X';
  auto m = read_mobi_metadata_from_bytes(testing::palmdb({record0, bytes_of("a")}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Kept");
  EXPECT_FALSE(m->author);

  // A record count beyond the records present stops the walk quietly.
  Bytes lying = testing::mobi_record0(with_exth({exth_text(100, "Real")}));
  // The count field lies 8 bytes into the block. It now promises 50 records where one exists.
  testing::put_u32(lying, 16 + 264 + 8, 50);
  auto walked = read_mobi_metadata_from_bytes(testing::palmdb({lying, bytes_of("a")}));
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->author, "Real");
}

TEST(MobiMetadata, ShortRecordZeroAndWindows1252) {
  // 31 bytes are enough for the magic at 16 but one short of the encoding field, and also too few
  // for the full name and the EXTH flag. The result is a success without a title.
  Bytes short0(31, 0);
  short0[16] = 'M';
  short0[17] = 'O';
  short0[18] = 'B';
  short0[19] = 'I';
  auto m = read_mobi_metadata_from_bytes(testing::palmdb({short0}));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->title);

  Record0 h = with_exth({{100, Bytes{'J', 0xE9, 'r', 0xF4, 'm', 'e'}}});
  // 0xE9 and 0xF4 are accented letters in Windows-1252 but do not form valid UTF-8 here, so the
  // expected name appears only if the encoding field is honored.
  h.encoding = 1252;
  EXPECT_EQ(read(h)->author, "J\u00E9r\u00F4me");
}

TEST(MobiMetadata, Errors) {
  // The three inputs stop at successive stages: 50 bytes are less than the 78-byte header, 78 zero
  // bytes give a record count of 0, and a 5-byte record 0 has no room for the magic.
  EXPECT_EQ(read_mobi_metadata_from_bytes(Bytes(50, 0)).error().display(),
            "invalid PalmDB record table: invalid_mobi: PalmDB header is truncated");
  EXPECT_EQ(read_mobi_metadata_from_bytes(Bytes(78, 0)).error().display(),
            "invalid PalmDB record table: invalid_mobi: PalmDB has no records");
  EXPECT_EQ(read_mobi_metadata_from_bytes(testing::palmdb({bytes_of("short")})).error().display(),
            "missing MOBI header");
  // Broken books keep the reader's code for the import's failure classification.
  for (const Bytes& broken : {Bytes(50, 0), Bytes(78, 0), testing::palmdb({bytes_of("short")})}) {
    EXPECT_EQ(read_mobi_metadata_from_bytes(broken).error().code, "invalid_mobi");
  }
  archive::testing::TempDir dir;
  auto missing = read_mobi_metadata(dir.path() / "gone.mobi");
  EXPECT_EQ(missing.error().display(),
            "cannot read MOBI metadata: " + (dir.path() / "gone.mobi").string());
  const auto path =
      dir.write("book.mobi",
                testing::palmdb({testing::mobi_record0(with_exth({exth_text(503, "On disk")}))}));
  EXPECT_EQ(read_mobi_metadata(path)->title, "On disk");
}

}  // namespace
}  // namespace bq::formats::mobi
