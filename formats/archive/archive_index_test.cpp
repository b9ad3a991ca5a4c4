/*
 * Builds small ZIP images in memory, some of them with false sizes, names or offsets, and checks
 * what the archive index accepts, refuses or records. Images go through open_bytes into an
 * ArchiveIndex, which the lookup functions and materialize_entry then read; the last test uses a
 * real file instead, because detecting a changed source needs one on disk. The book_mode flag runs
 * through the tests: strict mode refuses the whole archive for faults that book mode tolerates,
 * such as a repeated directory or an entry that cannot be decoded. Refusals are mostly checked by
 * both code and exact message, so rewording a message breaks tests here.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "formats/archive/archive.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::archive {
namespace {

using testing::Bytes;
using testing::to_bytes;
using testing::ZipWriter;
using testing::ZipWriterEntry;

// Moves the bytes into a shared constant buffer, so a caller that still needs its image must pass
// a copy. Limits default to the general set; tests of one limit pass an altered copy.
bq::Result<ArchiveIndex> open_bytes(Bytes bytes, bool book_mode,
                                    const ArchiveLimits& limits = kDefaultArchiveLimits) {
  return open_archive_bytes(std::make_shared<const Bytes>(std::move(bytes)), limits, book_mode);
}

// A failed ASSERT_FALSE returns from this helper only, not from the calling test, which carries on
// with its next statement.
void expect_error(const bq::Result<ArchiveIndex>& r, std::string_view code,
                  std::string_view message) {
  ASSERT_FALSE(r) << "opened unexpectedly";
  EXPECT_EQ(r.error().code, code) << r.error().display();
  EXPECT_EQ(r.error().message, message);
}

// Method 8 is deflate and 0 is stored. Size fields are left unset here, so a test that wants false
// sizes assigns them afterwards.
ZipWriterEntry entry(std::string name, std::string_view data, std::uint16_t method = 8) {
  ZipWriterEntry e;
  e.name = std::move(name);
  e.data = to_bytes(data);
  e.method = method;
  return e;
}

TEST(OpenArchiveTest, EmptyArchiveAndTrailingGarbage) {
  Bytes empty = ZipWriter().finish().bytes;
  // An end of central directory record without a comment is exactly 22 bytes, so an empty archive
  // consists of that record alone.
  ASSERT_EQ(empty.size(), 22u);
  auto idx = open_bytes(empty, false);
  ASSERT_TRUE(idx) << idx.error().display();
  EXPECT_TRUE(idx->entries().empty());

  Bytes with_comment = ZipWriter().add_stored("a.txt", "A").comment("hi").finish().bytes;
  // The record declares a two-byte comment, so these ten bytes lie beyond its declared end. The
  // search must accept a record that does not finish at the last byte of the input.
  for (char c : std::string("0123456789")) with_comment.push_back(static_cast<std::uint8_t>(c));
  auto idx2 = open_bytes(with_comment, false);
  ASSERT_TRUE(idx2) << idx2.error().display();
  EXPECT_EQ(idx2->entries().size(), 1u);
}

TEST(OpenArchiveTest, MissingEndRecord) {
  Bytes zip = ZipWriter().add_stored("a.txt", "A").finish().bytes;
  // The local header, name and data take 30 + 5 + 1 = 36 bytes, so the cut keeps them and four
  // bytes of the central directory. Input that still begins as a ZIP is reported as truncated,
  // whereas plain text and empty input below are reported as invalid.
  Bytes cut(zip.begin(), zip.begin() + 40);
  expect_error(open_bytes(cut, false), kTruncatedArchive,
               "archive end of central directory is missing");
  expect_error(open_bytes(to_bytes("this is not a zip file at all"), true), kInvalidArchive,
               "end of central directory was not found");
  expect_error(open_bytes({}, true), kInvalidArchive, "end of central directory was not found");
}

TEST(OpenArchiveTest, CaseFoldedLookupIsUsedOnlyWhenUnambiguous) {
  Bytes both = ZipWriter().add_stored("A.html", "1").add_stored("a.html", "2").finish().bytes;
  auto book = open_bytes(both, true);
  ASSERT_TRUE(book) << book.error().display();
  // Both names fold to the same key, so a spelling that matches neither exactly has two candidates
  // and finds nothing. Exact spellings still resolve, each to its own index in directory order.
  EXPECT_EQ(find_entry_by_name(*book, "A.HTML"), nullptr);
  ASSERT_NE(find_entry_by_name(*book, "A.html"), nullptr);
  EXPECT_EQ(find_entry_by_name(*book, "A.html")->index, 0u);
  EXPECT_EQ(find_entry_by_name(*book, "a.html")->index, 1u);

  auto single = open_bytes(ZipWriter().add_stored("a.html", "2").finish().bytes, true);
  ASSERT_TRUE(single);
  ASSERT_NE(find_entry_by_name(*single, "A.HTML"), nullptr);
  // The requested name is normalised too: a leading "./" is dropped, but ".." that climbs above
  // the root finds nothing.
  EXPECT_NE(find_entry_by_name(*single, "./a.html"), nullptr);
  EXPECT_EQ(find_entry_by_name(*single, "../a.html"), nullptr);
  // Strict mode has no folded map.
  auto strict = open_bytes(ZipWriter().add_stored("a.html", "2").finish().bytes, false);
  ASSERT_TRUE(strict);
  EXPECT_EQ(find_entry_by_name(*strict, "A.HTML"), nullptr);
}

TEST(OpenArchiveTest, EntryNamesByMode) {
  // Book mode stores the normalised name, with empty and "." segments removed, and lookups work
  // against that form.
  auto normalized = open_bytes(ZipWriter().add_stored("OEBPS//./x.html", "x").finish().bytes, true);
  ASSERT_TRUE(normalized);
  EXPECT_EQ(normalized->entries()[0].name, "OEBPS/x.html");
  EXPECT_NE(find_entry_by_name(*normalized, "OEBPS/x.html"), nullptr);

  struct Case {
    std::string name;
    bool book_mode;
  };
  // The first case would resolve to "x" inside the root and is still refused, so ".." is not
  // folded away in stored names. "a/./b" fails in strict mode, although book mode cleans up the
  // same kind of segment above.
  const Case unsafe[] = {{"./OEBPS/../x", true}, {"OEBPS\\x.html", false}, {"../evil", false},
                         {"/etc/passwd", false}, {"/etc/passwd", true},    {"C:/x", true},
                         {"a/./b", false}};
  for (const Case& c : unsafe) {
    auto r = open_bytes(ZipWriter().add_stored(c.name, "x").finish().bytes, c.book_mode);
    expect_error(r, kUnsafeEntryName, "unsafe ZIP entry name");
    // Needed because expect_error cannot stop this test: if the archive opened after all, there
    // would be no error to read.
    if (!r) {
      EXPECT_TRUE(r.error().entry_name.has_value()) << c.name;
    }
  }
  ArchiveLimits short_names = kDefaultArchiveLimits;
  short_names.max_entry_name_bytes = 4;
  expect_error(open_bytes(ZipWriter().add_stored("abcde", "x").finish().bytes, false, short_names),
               kUnsafeEntryName, "unsafe ZIP entry name");
}

TEST(OpenArchiveTest, RepeatedDirectoryEntriesAndDuplicates) {
  Bytes dirs = ZipWriter()
                   .add_directory("images/")
                   .add_directory("images/")
                   .add_stored("images/a.png", "png")
                   .finish()
                   .bytes;
  auto book = open_bytes(dirs, true);
  ASSERT_TRUE(book) << book.error().display();
  // Three records give two entries, since book mode keeps a single "images/". Strict mode refuses
  // the same bytes.
  ASSERT_EQ(book->entries().size(), 2u);
  EXPECT_TRUE(book->entries()[0].is_directory);
  expect_error(open_bytes(dirs, false), kDuplicateEntry,
               "central-directory entry count does not match the ZIP reader");

  // The raw names differ and collide only after normalisation, which is why the message is not the
  // one for identical raw names. Book mode tolerates repeated directories but not repeated files.
  Bytes same_table_name =
      ZipWriter().add_stored("OEBPS/a.html", "1").add_stored("OEBPS/./a.html", "2").finish().bytes;
  expect_error(open_bytes(same_table_name, true), kDuplicateEntry, "duplicate decoded entry name");

  Bytes files = ZipWriter().add_stored("a.txt", "1").add_stored("a.txt", "2").finish().bytes;
  expect_error(open_bytes(files, true), kDuplicateEntry,
               "central-directory entry count does not match the ZIP reader");
}

TEST(OpenArchiveTest, CompressionRatioRule) {
  // The ratio is judged from the declared size against 64 KiB of payload: 65 MiB gives 1040 and is
  // refused, 60 MiB gives 960 and passes. Opening does not need the payload to decode to the
  // declared length.
  auto make = [](std::uint64_t declared) {
    ZipWriterEntry e = entry("big.bin", "", 8);
    e.payload = Bytes(64 * 1024, 0);
    e.uncompressed_size = declared;
    return ZipWriter().add(e).finish().bytes;
  };
  auto bomb = open_bytes(make(65ull << 20), false);
  expect_error(bomb, kLimitExceeded, "entry compression ratio exceeds the configured limit");
  EXPECT_EQ(bomb.error().entry_name, "big.bin");
  EXPECT_TRUE(open_bytes(make(60ull << 20), false));
}

TEST(OpenArchiveTest, DataRanges) {
  ZipWriterEntry into_cd = entry("a.txt", "hello", 0);
  // The data starts at offset 35 (30 header bytes plus a five-byte name) and the central directory
  // at 40. Claiming 40 bytes makes the range end at 75, inside the directory.
  into_cd.compressed_size = 40;
  into_cd.uncompressed_size = 40;
  expect_error(open_bytes(ZipWriter().add(into_cd).finish().bytes, false), kInvalidArchive,
               "entry data range leaves the archive payload");

  // The first entry's data claims one byte of the second entry's data.
  ZipWriterEntry first = entry("a.txt", "AAAA", 0);
  // The first data range runs from 35 to 75, while the second entry's data starts at 35 + 4 + 30 +
  // 5 = 74, so they share one byte. The error names the later entry.
  first.compressed_size = 4 + 30 + 5 + 1;
  first.uncompressed_size = *first.compressed_size;
  auto overlap =
      open_bytes(ZipWriter().add(first).add(entry("b.txt", "BBBB", 0)).finish().bytes, false);
  expect_error(overlap, kOverlappingEntry, "entry data ranges overlap");
  EXPECT_EQ(overlap.error().entry_name, "b.txt");

  // Ranges that touch are fine.
  first.compressed_size = 4 + 30 + 5;
  first.uncompressed_size = first.compressed_size;
  EXPECT_TRUE(
      open_bytes(ZipWriter().add(first).add(entry("b.txt", "BBBB", 0)).finish().bytes, false));
}

TEST(OpenArchiveTest, ImportLimits) {
  ZipWriter many;
  for (int i = 0; i < 4097; ++i) many.add_stored("f" + std::to_string(i), "");
  expect_error(open_bytes(many.finish().bytes, false, kImportArchiveLimits), kLimitExceeded,
               "central directory exceeds the configured entry limit");

  ArchiveLimits limits = kImportArchiveLimits;
  // One byte declared as 1 GiB would break the ratio rule, so that rule is lifted to let the check
  // on total output decide.
  limits.max_compression_ratio = UINT64_MAX;
  auto declared = [&](std::uint64_t second) {
    ZipWriterEntry a = entry("a.bin", "x", 0);
    a.uncompressed_size = 1ull << 30;
    a.compressed_size = 1;
    ZipWriterEntry b = entry("b.bin", "y", 0);
    b.uncompressed_size = second;
    b.compressed_size = 1;
    return open_bytes(ZipWriter().add(a).add(b).finish().bytes, false, limits);
  };
  // The total is inclusive: 1 GiB + 1 GiB passes and one byte more fails. The sum belongs to the
  // archive as a whole, so the error carries no entry name.
  EXPECT_TRUE(declared(1ull << 30));
  auto over = declared((1ull << 30) + 1);
  expect_error(over, kLimitExceeded, "declared archive output exceeds the configured limit");
  EXPECT_FALSE(over.error().entry_name);

  ArchiveLimits small = kDefaultArchiveLimits;
  small.max_entry_output_bytes = 3;
  expect_error(open_bytes(ZipWriter().add_stored("a", "abcd").finish().bytes, false, small),
               kLimitExceeded, "entry output exceeds the configured limit");
  // Restores the defaults so that the source size is the only lowered limit; even an empty ZIP is
  // larger than ten bytes.
  small = kDefaultArchiveLimits;
  small.max_source_bytes = 10;
  expect_error(open_bytes(ZipWriter().add_stored("a", "abcd").finish().bytes, false, small),
               kLimitExceeded, "archive source exceeds the configured limit");
}

TEST(OpenArchiveTest, EncryptedUnsupportedAndSymlinkEntries) {
  ZipWriterEntry enc = entry("secret.txt", "xxxx", 0);
  // Bit 0 of the flags marks an encrypted entry. Strict mode refuses the archive, while book mode
  // keeps the entry with a decode_error, which materialize_entry later returns as its code; other
  // entries stay readable.
  enc.flags = 1;
  expect_error(open_bytes(ZipWriter().add(enc).finish().bytes, false), kEncryptedArchive,
               "encrypted ZIP entries are not supported");
  auto book = open_bytes(ZipWriter().add(enc).add_stored("ok.txt", "ok").finish().bytes, true);
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(book->entries()[0].decode_error, kEncryptedArchive);
  auto m = materialize_entry(*book, 0);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code, kEncryptedArchive);
  EXPECT_EQ(m.error().message, "ZIP entry cannot be decoded");
  EXPECT_TRUE(materialize_entry(*book, 1));

  ZipWriterEntry zstd = entry("z.bin", "zz", 93);
  zstd.payload = to_bytes("zz");
  expect_error(open_bytes(ZipWriter().add(zstd).finish().bytes, false), kUnsupportedCompression,
               "unsupported ZIP compression method");
  auto marked = open_bytes(ZipWriter().add(zstd).finish().bytes, true);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->entries()[0].compression, EntryCompression::unsupported);
  EXPECT_EQ(marked->entries()[0].decode_error, kUnsupportedCompression);
  // With both faults present, encryption is the one recorded.
  zstd.flags = 1;
  EXPECT_EQ(open_bytes(ZipWriter().add(zstd).finish().bytes, true)->entries()[0].decode_error,
            kEncryptedArchive);

  ZipWriterEntry link = entry("link", "/etc/passwd", 0);
  link.version_made_by = 0x031E;
  // The upper 16 bits hold the Unix mode, here a symbolic link with permissions 0777. Unlike
  // encrypted entries, a link makes book mode refuse the whole archive.
  link.external_attributes = 0120777u << 16;
  expect_error(open_bytes(ZipWriter().add(link).finish().bytes, true), kUnsafeEntryName,
               "symbolic-link entries are not allowed");
}

TEST(OpenArchiveTest, Zip64AndPrependedBytes) {
  ZipWriterEntry big = entry("data.txt", "zip64 payload", 8);
  big.zip64 = true;
  auto z64 =
      open_bytes(ZipWriter().add(big).add_stored("b.txt", "b").zip64_end().finish().bytes, false);
  ASSERT_TRUE(z64) << z64.error().display();
  ASSERT_EQ(z64->entries().size(), 2u);
  auto bytes = materialize_entry(*z64, 0);
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "zip64 payload");

  // Bytes placed before the first local header, as in a self-extracting file, must not stop the
  // entry's data from being located and decoded.
  auto sfx = open_bytes(
      ZipWriter().prefix(Bytes(100, 'M')).add_deflated("a.txt", "stub").finish().bytes, false);
  ASSERT_TRUE(sfx) << sfx.error().display();
  auto a = materialize_entry(*sfx, 0);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(std::string(a->begin(), a->end()), "stub");
}

// The first segment of a split or spanned archive starts with the spanning
// mark; a split archive of one segment carries "PK00" and reads as a whole.
TEST(OpenArchiveTest, SplitOrSpannedArchivesAreRefused) {
  const Bytes spanned = {'P', 'K', 0x07, 0x08};
  const Bytes one_segment = {'P', 'K', '0', '0'};
  for (bool book_mode : {false, true}) {
    SCOPED_TRACE(book_mode ? "book mode" : "strict mode");
    auto refused = open_bytes(
        ZipWriter().prefix(spanned).add_deflated("a.txt", "stub").finish().bytes, book_mode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "split or spanned ZIP archives are not supported");
    EXPECT_EQ(refused.error().code, kInvalidArchive);
    auto whole = open_bytes(
        ZipWriter().prefix(one_segment).add_deflated("a.txt", "stub").finish().bytes, book_mode);
    EXPECT_TRUE(whole) << whole.error().display();
  }
}

// Each patch changes one byte of a valid image. For example, the first record's local header
// offset goes from 0 to 48, while headers stand at 0 and 40; its compressed size goes from 5 to
// 240, far past the directory at 76.
TEST(OpenArchiveTest, LyingCentralDirectoryIsRefused) {
  testing::ZipImage img =
      ZipWriter().add_stored("a.txt", "hello").add_stored("b.txt", "x").finish();
  struct Patch {
    std::size_t offset;
    std::uint8_t value;
  };
  const std::size_t cd = img.central_directory_offset;
  const std::size_t eocd = img.eocd_offset;
  const Patch patches[] = {
      {eocd + 4, 1},                     // disk number
      {eocd + 10, 9},                    // total entries
      {eocd + 12, 0xFF},                 // central-directory size
      {eocd + 16, 3},                    // central-directory offset
      {cd + 42, 0x30},                   // local header offset of the first record
      {cd + 20, 0xF0},                   // compressed size of the first record
      {cd + 28, 0xFF},                   // name length of the first record
      {img.local_header_offsets[1], 0},  // second local header signature
  };
  for (const Patch& p : patches) {
    for (bool book_mode : {false, true}) {
      // A fresh copy for each run keeps patches from adding up, so every refusal is due to a
      // single byte.
      Bytes b = img.bytes;
      b[p.offset] = p.value;
      auto r = open_bytes(b, book_mode);
      EXPECT_FALSE(r) << "patch at " << p.offset;
    }
  }
}

TEST(OpenArchiveTest, FindEntryByExtension) {
  auto idx = open_bytes(ZipWriter()
                            .add_directory("x.fb2/")
                            .add_stored("notes.txt", "n")
                            .add_stored("BOOK.FB2", "b")
                            .finish()
                            .bytes,
                        true);
  ASSERT_TRUE(idx);
  // The directory "x.fb2/" comes first but must be passed over. Matching ignores case and the
  // leading dot is optional, while an extension that is empty or just a dot matches nothing.
  ASSERT_NE(find_entry_by_extension(*idx, ".fb2"), nullptr);
  EXPECT_EQ(find_entry_by_extension(*idx, "fb2")->name, "BOOK.FB2");
  EXPECT_EQ(find_entry_by_extension(*idx, ""), nullptr);
  EXPECT_EQ(find_entry_by_extension(*idx, "."), nullptr);
  EXPECT_EQ(find_entry_by_extension(*idx, "epub"), nullptr);
  EXPECT_EQ(find_entry_by_index(*idx, 7), nullptr);
}

TEST(OpenArchiveTest, SourceChangeIsDetected) {
  testing::TempDir dir;
  auto path = dir.write("book.epub", testing::make_epub({{"a.xhtml", "<p/>"}}).bytes);
  auto idx = open_archive(path, kDefaultArchiveLimits, true);
  ASSERT_TRUE(idx) << idx.error().display();
  EXPECT_TRUE(ensure_source_unchanged(*idx));
  // Leaves the access time alone and sets the modification time to 12345 seconds. The content
  // stays the same, so the change shows in the file's metadata alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto changed = ensure_source_unchanged(*idx);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, kSourceChanged);
  EXPECT_EQ(changed.error().phase, kPhaseSource);
  EXPECT_EQ(changed.error().message, "archive source changed after it was opened");
  // Reading an entry fails as well, so an index opened earlier does not serve data from a changed
  // file.
  auto m = materialize_entry(*idx, 1);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code, kSourceChanged);

  std::filesystem::remove(path);
  // A file that has gone is an I/O error rather than a changed source. Opening a missing path or a
  // directory fails in the open phase, not the source phase.
  EXPECT_EQ(ensure_source_unchanged(*idx).error().code, kIoError);
  auto missing = open_archive(path, kDefaultArchiveLimits, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kIoError);
  EXPECT_EQ(missing.error().phase, kPhaseOpen);
  EXPECT_EQ(open_archive(dir.path(), kDefaultArchiveLimits, true).error().phase, kPhaseOpen);
}

}  // namespace
}  // namespace bq::formats::archive
