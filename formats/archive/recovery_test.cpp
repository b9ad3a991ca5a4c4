/*
 * Builds small archives in memory, damages them by cutting off the end or overwriting bytes, and
 * opens them again through the ordinary archive opener. Repairable damage must open in book mode
 * with the same entries as the undamaged image, and several of these tests also require the strict
 * open to fail. The refusal tests pin both the error code and the message. The last test skips the
 * opener and calls the overlay function directly.
 */
#include "formats/archive/recovery.h"

#include <gtest/gtest.h>

#include "formats/archive/archive.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::archive {
namespace {

using testing::Bytes;
using testing::ZipImage;
using testing::ZipWriter;
using testing::ZipWriterEntry;

bq::Result<ArchiveIndex> open_bytes(Bytes bytes, bool book_mode) {
  return open_archive_bytes(std::make_shared<const Bytes>(std::move(bytes)), kDefaultArchiveLimits,
                            book_mode);
}

ZipImage sample_epub() {
  return testing::make_epub({{"META-INF/container.xml", "<container/>"},
                             {"OEBPS/content.opf", "<package/>"},
                             {"OEBPS/ch1.xhtml", std::string(5000, 'x')}});
}

// Opens the undamaged image in strict mode as the reference and matches entries by name, so a
// repair may list them in another order but may not lose, add or alter one.
void expect_all_entries_decode(const ArchiveIndex& idx, const ZipImage& original) {
  auto reference = open_bytes(original.bytes, false);
  ASSERT_TRUE(reference);
  ASSERT_EQ(idx.entries().size(), reference->entries().size());
  for (const ArchiveEntry& e : reference->entries()) {
    const ArchiveEntry* found = find_entry_by_name(idx, e.name);
    ASSERT_NE(found, nullptr) << e.name;
    auto got = materialize_entry(idx, found->index);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, *materialize_entry(*reference, e.index));
  }
}

TEST(RecoveryTest, CutInsideTheEndRecordCommentLength) {
  ZipImage img = sample_epub();
  // Keeps 21 of the end record's 22 bytes, so only the high byte of the comment length is gone.
  // The length expected below is the offset plus 22, which shows the record made whole.
  Bytes cut(img.bytes.begin(),
            img.bytes.begin() + static_cast<std::ptrdiff_t>(img.eocd_offset + 21));
  EXPECT_FALSE(open_bytes(cut, false));
  auto idx = open_bytes(cut, true);
  ASSERT_TRUE(idx) << idx.error().display();
  EXPECT_EQ(idx->source().length(), img.eocd_offset + 22);
  expect_all_entries_decode(*idx, img);
}

TEST(RecoveryTest, CutInsideTheCentralDirectory) {
  ZipImage img = sample_epub();
  // The cuts leave, in turn, a bare signature, part of a fixed header, one full record with an
  // eight-byte name plus 3 bytes of the next, and the whole directory without its end record.
  for (std::uint64_t keep : {img.central_directory_offset + 4, img.central_directory_offset + 10,
                             img.central_directory_offset + 46 + 8 + 3, img.eocd_offset}) {
    Bytes cut(img.bytes.begin(), img.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    auto idx = open_bytes(cut, true);
    ASSERT_TRUE(idx) << "cut at " << keep << ": " << idx.error().display();
    expect_all_entries_decode(*idx, img);
    auto strict = open_bytes(cut, false);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "archive end of central directory is missing");
  }
}

TEST(RecoveryTest, DamagedMimetypeSignature) {
  ZipImage img = sample_epub();
  Bytes damaged = img.bytes;
  damaged[0] = 'X';
  damaged[1] = 'Y';
  auto idx = open_bytes(damaged, true);
  ASSERT_TRUE(idx) << idx.error().display();
  ASSERT_NE(idx->source().overlay(), nullptr);
  // The repair replaces bytes in place, so the length must not change.
  EXPECT_EQ(idx->source().length(), damaged.size());
  expect_all_entries_decode(*idx, img);
  EXPECT_FALSE(open_bytes(damaged, false));

  // A deflated mimetype does not get the repair.
  ZipImage deflated = ZipWriter()
                          .add_deflated("mimetype", "application/epub+zip")
                          .add_deflated("OEBPS/a.xhtml", "<p/>")
                          .finish();
  Bytes bad = deflated.bytes;
  bad[0] = 'X';
  EXPECT_FALSE(open_bytes(bad, true));
}

TEST(RecoveryTest, DataDescriptorWithoutEndRecordIsRefused) {
  ZipWriterEntry e;
  e.name = "a.txt";
  e.data = testing::to_bytes("hello");
  // Bit 3 says that the CRC and sizes follow the data, so the local header alone cannot be relied
  // on to show where the entry ends.
  e.flags = 0x0008;
  ZipImage img = ZipWriter().add(e).finish();
  Bytes cut(img.bytes.begin(),
            img.bytes.begin() + static_cast<std::ptrdiff_t>(img.central_directory_offset));
  auto r = open_bytes(cut, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kTruncatedArchive);
  EXPECT_EQ(r.error().message, "archive end of central directory is missing");
}

TEST(RecoveryTest, TooManyLocalHeadersExceedTheRecoveryLimit) {
  ZipWriter w;
  // 65535 is also the 16-bit value that needs_zip64() takes as a marker, so a plain end record
  // could not state this count.
  for (int i = 0; i < 65535; ++i) w.add_stored(std::to_string(i), "");
  ZipImage img = w.finish();
  Bytes cut(img.bytes.begin(),
            img.bytes.begin() + static_cast<std::ptrdiff_t>(img.central_directory_offset));
  auto r = open_bytes(cut, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kLimitExceeded);
  EXPECT_EQ(r.error().message, "book directory recovery exceeds configured limits");
}

TEST(RecoveryTest, CentralRecordThatDisagreesWithItsLocalHeader) {
  ZipWriter w;
  w.add_stored("mimetype", "application/epub+zip").add_deflated("a.xhtml", "a");
  ZipWriterEntry third;
  third.name = "b.xhtml";
  third.data = testing::to_bytes("b");
  // Only the third central record gets a wrong CRC. The cut below keeps the directory, so recovery
  // sees both versions and must refuse instead of choosing one.
  third.central_crc32 = 0x12345678;
  w.add(third);
  ZipImage img = w.finish();
  Bytes cut(img.bytes.begin(), img.bytes.begin() + static_cast<std::ptrdiff_t>(img.eocd_offset));
  auto r = open_bytes(cut, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInvalidArchive);
  EXPECT_EQ(r.error().message, "central and local book records disagree");
}

TEST(RecoveryTest, InstallDirectoryOverlayEndsTheSourceAfterTheRecord) {
  auto bytes = std::make_shared<const Bytes>(Bytes(100, 0));
  ArchiveSource source = ArchiveSource::from_bytes(bytes);
  EocdRecord eocd;
  eocd.total_entries = eocd.entries_on_disk = 1;
  // The 10 buffer bytes cover 40 to 49, the end record covers 50 to 71, and the remaining original
  // bytes up to 100 are no longer visible.
  EocdLocation loc = install_directory_overlay(source, 40, Bytes(10, 7), eocd);
  EXPECT_EQ(loc.position, 50u);
  EXPECT_EQ(source.length(), 72u);
  auto tail = read_source_range(source, 50, 22);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, serialize_eocd(eocd));
}

}  // namespace
}  // namespace bq::formats::archive
