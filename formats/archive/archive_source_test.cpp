/*
 * Checks the byte source, its fingerprints and the archive error helpers. The source tests run on
 * in-memory text whose digits equal their offsets, so an expected string shows directly which
 * bytes were read. The fingerprint test uses a real file in a temporary directory, as it depends
 * on file metadata.
 */
#include "formats/archive/archive_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/archive/zip_writer.h"

namespace bq::formats::archive {
namespace {

using testing::to_bytes;

ArchiveSource memory_source(std::string_view text) {
  return ArchiveSource::from_bytes(
      std::make_shared<const std::vector<std::uint8_t>>(to_bytes(text)));
}

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(ArchiveSourceTest, ReadPastLengthIsTruncatedEvenWhenTheFileIsLonger) {
  ArchiveSource source = memory_source("0123456789");
  source.set_length(6);
  // Offsets 2 to 5 end exactly at the shortened length, the last range that still fits.
  auto ok = read_source_range(source, 2, 4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(as_text(*ok), "2345");
  auto past = read_source_range(source, 4, 4);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, kTruncatedArchive);
  EXPECT_EQ(past.error().phase, kPhaseIndex);
  EXPECT_EQ(past.error().message, "archive structure is truncated");
  // Offset plus count would wrap around to 1 here, so a check that adds the two would let it pass.
  EXPECT_FALSE(read_source_range(source, UINT64_MAX, 2));
}

TEST(ArchiveSourceTest, OverlayReplacesItsRangeAndClonesShareIt) {
  ArchiveSource source = memory_source("0123456789");
  source.install_overlay(SourceOverlay{4, to_bytes("ABC")});
  ArchiveSource clone = source;
  // Takes three partial reads: 4 bytes before the overlay, 3 from it and 3 after it.
  EXPECT_EQ(as_text(*read_source_range(clone, 0, 10)), "0123ABC789");
  // A read that starts below the overlay stops at its start.
  std::uint8_t buf[8];
  // The buffer has room for 8, but only offsets 1, 2 and 3 lie before the overlay at 4.
  EXPECT_EQ(*clone.read_at(1, buf), 3u);
  // Positions are per clone.
  clone.seek(5);
  EXPECT_EQ(source.position(), 0u);
  // An overlay that extends the source past the file's end.
  source.install_overlay(SourceOverlay{8, to_bytes("xyz")});
  // Installing an overlay does not change the length, which is still the buffer's 10; without this
  // call the "z" at offset 10 would be out of reach.
  source.set_length(11);
  // Offsets 6 and 7 come from the buffer again, which also shows that the first overlay at 4 to 6
  // is gone from this source.
  EXPECT_EQ(as_text(*read_source_range(source, 6, 5)), "67xyz");
}

TEST(ArchiveSourceTest, FingerprintIsStableAndSeesANewModificationTime) {
  testing::TempDir dir;
  auto path = dir.write("a.bin", to_bytes("hello"));
  auto first = read_file_fingerprint(path, kPhaseSource);
  auto second = read_file_fingerprint(path, kPhaseSource);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size, 5u);
  // A fixed time in 1970 differs from that of the file just written, so the test needs no waiting
  // for the clock to move on.
  struct timespec times[2] = {{1'000'000, 5}, {1'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto touched = read_file_fingerprint(path, kPhaseSource);
  ASSERT_TRUE(touched);
  EXPECT_NE(*touched, *first);
  EXPECT_EQ(*touched->modified_ns, static_cast<Nanos>(1'000'000) * 1'000'000'000u + 5);

  auto missing = read_file_fingerprint(dir.path() / "nope", kPhaseSource);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kIoError);
  EXPECT_EQ(missing.error().phase, kPhaseSource);
}

// Two empty birth times compare equal, while an empty one and a known one differ; a fingerprint
// taken with a birth time thus does not match one taken without.
TEST(ArchiveSourceTest, FingerprintsWithoutBirthTimeCompareEqual) {
  SourceFingerprint a{5, Nanos{7}, std::nullopt, 1, 2};
  SourceFingerprint b = a;
  EXPECT_EQ(a, b);
  b.created_ns = Nanos{7};
  EXPECT_NE(a, b);
}

TEST(ArchiveErrorTest, DisplayDebugAndAdaptors) {
  bq::Error e = entry_error(kCorruptEntry, kPhaseMaterialize, "a\"b", "Invalid checksum");
  EXPECT_EQ(e.with_code_prefix().display(), "corrupt_entry: Invalid checksum");
  EXPECT_EQ(e.entry_name, "a\"b");
  EXPECT_EQ(import_entry_error("x.epub", e).display(),
            "cannot extract import archive entry x.epub: corrupt_entry: Invalid checksum");
  // The new message replaces the displayed text, while the original code stays reachable through
  // the cause.
  bq::Error boxed = box_archive_error(e, "cannot read import archive /tmp/a.zip");
  EXPECT_EQ(boxed.display(), "cannot read import archive /tmp/a.zip");
  ASSERT_TRUE(boxed.cause);
  EXPECT_EQ(boxed.cause->code, "corrupt_entry");
  EXPECT_EQ(archive_error_to_resource_failure(archive_materialize_error(kCancelled, "x", "m")),
            resource_failure("cancelled", "materialize"));
  EXPECT_EQ(io_error_resource_failure(bq::Error("disk full")),
            resource_failure("io_error", "materialize"));
  // An error built without an entry leaves the name unset.
  EXPECT_FALSE(archive_error(kIoError, kPhaseOpen, "m").entry_name);
}

TEST(ArchiveErrorTest, PublicationErrorConstructors) {
  EXPECT_EQ(huff_decoder_missing_error(),
            archive_error("invalid_mobi", "huff", "HUFF decoder is missing"));
  EXPECT_EQ(palmdoc_resource_error("invalid_mobi", "bad record"),
            archive_error("invalid_mobi", "palmdoc", "bad record"));
  EXPECT_EQ(font_zlib_error().code, "corrupt_resource");
  EXPECT_EQ(font_output_limit_error().code, "limit_exceeded");
}

}  // namespace
}  // namespace bq::formats::archive
