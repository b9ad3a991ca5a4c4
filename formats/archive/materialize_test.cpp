/*
 * Exercises the materialize functions on ZIP images built in memory, on files in a temporary
 * directory, and on an archive written by the 7z program. open_ok, sample_text and entry prepare
 * the input; the tests then check either the decoded bytes and counts or the code, message, phase
 * and entry name of the error. Several run both the in-memory and the streaming variant, because
 * these have separate decode loops that must agree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "formats/archive/archive.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::archive {
namespace {

using testing::Bytes;
using testing::to_bytes;
using testing::ZipWriter;
using testing::ZipWriterEntry;

ArchiveIndex open_ok(Bytes bytes, bool book_mode = true) {
  auto idx = open_archive_bytes(std::make_shared<const Bytes>(std::move(bytes)),
                                kDefaultArchiveLimits, book_mode);
  EXPECT_TRUE(idx) << idx.error().display();
  return *idx;
}

// The fixed seed gives the same text on each run, and the small vocabulary gives a compressor
// repeats to find. The final resize cuts the last word so that the length is exactly n.
Bytes sample_text(std::size_t n) {
  std::mt19937 rng(42);
  const char* words[] = {"quay ", "brindle ", "reader ", "chapter ", "the ", "of ", "and\n"};
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return to_bytes(s);
}

// `method` is the ZIP number, 0 for stored and 8 for deflate. Declared size and CRC are left alone
// here, so a test can set false ones afterwards.
ZipWriterEntry entry(std::string name, Bytes data, std::uint16_t method) {
  ZipWriterEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}

TEST(MaterializeTest, StoredAndDeflatedRoundTrip) {
  const Bytes big = sample_text(300'000);
  ArchiveIndex idx = open_ok(ZipWriter()
                                 .add(entry("s.txt", big, 0))
                                 .add(entry("d.txt", big, 8))
                                 .add_stored("empty.txt", "")
                                 .add_directory("dir/")
                                 .finish()
                                 .bytes);
  // Entries 0 and 1 hold the same text, stored and deflated, so both must yield `big`.
  for (std::uint64_t i : {0, 1}) {
    auto got = materialize_entry(idx, i);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, big);
    std::uint64_t chunks = 0;
    auto n = materialize_entry_to(idx, i, nullptr, nullptr, [&](std::span<const std::uint8_t> c) {
      EXPECT_LE(c.size(), 65536u);
      ++chunks;
      return bq::Status{};
    });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, big.size());
    // 300000 bytes need at least 5 calls, since 4 chunks of 65536 carry only 262144.
    EXPECT_GE(chunks, 5u);
  }
  auto empty = materialize_entry(idx, 2);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  int calls = 0;
  EXPECT_EQ(*materialize_entry_to(idx, 2, nullptr, nullptr,
                                  [&](std::span<const std::uint8_t>) {
                                    ++calls;
                                    return bq::Status{};
                                  }),
            0u);
  // The first read already returns 0, so the loop ends before it reaches the writer.
  EXPECT_EQ(calls, 0);

  auto dir = materialize_entry(idx, 3);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "directory entries cannot be materialized");
  EXPECT_EQ(dir.error().entry_name, "dir/");
  auto oob = materialize_entry(idx, 9);
  ASSERT_FALSE(oob);
  EXPECT_EQ(oob.error().message, "entry index is out of bounds");
  // No entry was found, so there is no name to attach.
  EXPECT_FALSE(oob.error().entry_name);
  EXPECT_EQ(materialize_entry_cancellable(idx, 9, nullptr, nullptr).error().code, kInvalidArchive);
}

TEST(MaterializeTest, DeclaredSizeAndChecksumAreEnforced) {
  const Bytes data = to_bytes("the quick brown fox jumps over the lazy dog");
  struct Case {
    const char* what;
    std::uint16_t method;
    std::optional<std::uint64_t> declared_size;
    std::optional<std::uint32_t> crc;
    std::string_view code;
    std::string_view message;
  };
  const std::uint32_t crc = testing::crc32_of(data);
  // The text has 43 bytes. Declared as 42, it overruns the limit in count_output; declared as 44,
  // it ends short and fails the final comparison. Both cases carry the right CRC, so the size
  // alone decides. The last two leave the size alone and flip one CRC bit.
  const Case cases[] = {
      {"deflate one byte more", 8, data.size() - 1, crc, kLimitExceeded,
       "entry emitted more bytes than declared"},
      {"deflate one byte fewer", 8, data.size() + 1, crc, kCorruptEntry,
       "entry CRC or uncompressed size does not match"},
      {"stored wrong crc", 0, std::nullopt, crc ^ 1, kCorruptEntry, "Invalid checksum"},
      {"deflate wrong crc", 8, std::nullopt, crc ^ 1, kCorruptEntry, "Invalid checksum"},
  };
  for (const Case& c : cases) {
    ZipWriterEntry e = entry("e.txt", data, c.method);
    e.uncompressed_size = c.declared_size;
    e.crc32 = c.crc;
    ArchiveIndex idx = open_ok(ZipWriter().add(e).finish().bytes);
    auto got = materialize_entry(idx, 0);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().code, c.code) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
    EXPECT_EQ(got.error().phase, kPhaseMaterialize);
    EXPECT_EQ(got.error().entry_name, "e.txt");
    // The streaming path has its own loop and must arrive at the same message, although it keeps
    // no output.
    auto streamed = materialize_entry_cancellable(idx, 0, nullptr, nullptr);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().message, c.message) << c.what;
  }
}

TEST(MaterializeTest, AFlippedByteFailsTheEntry) {
  const Bytes data = sample_text(20'000);
  testing::ZipImage img = ZipWriter().add(entry("d.txt", data, 8)).finish();
  // Flip bytes spread over the compressed stream; each must fail, never pass.
  const std::size_t start = img.local_header_offsets[0] + 30 + 5;
  const std::size_t end = img.central_directory_offset;
  // The + 1 keeps the step above zero and the loop at 16 positions or fewer: for 8000 compressed
  // bytes the step is 501.
  for (std::size_t at = start; at < end; at += (end - start) / 16 + 1) {
    Bytes b = img.bytes;
    b[at] ^= 0x5A;
    ArchiveIndex idx = open_ok(b);
    auto got = materialize_entry(idx, 0);
    ASSERT_FALSE(got) << "flip at " << at;
    // Which code appears depends on the flip: a broken stream or checksum gives kCorruptEntry,
    // while a stream that now yields too many bytes is stopped earlier with kLimitExceeded.
    EXPECT_TRUE(got.error().code == kCorruptEntry || got.error().code == kLimitExceeded)
        << got.error().display();
  }
}

TEST(MaterializeTest, CancellationFlags) {
  const Bytes data = sample_text(200'000);
  ArchiveIndex idx = open_ok(ZipWriter().add(entry("d.txt", data, 8)).finish().bytes);
  std::atomic<bool> owner{false};
  std::atomic<bool> request{false};

  // Raised before the call, the flag stops it ahead of the entry lookup, hence the missing entry
  // name.
  request = true;
  auto before = materialize_entry_cancellable(idx, 0, &owner, &request);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().code, kCancelled);
  EXPECT_EQ(before.error().message, "entry materialization was cancelled");
  EXPECT_FALSE(before.error().entry_name);
  request = false;

  int chunks = 0;
  auto during = materialize_entry_to(idx, 0, &owner, nullptr, [&](std::span<const std::uint8_t>) {
    // The poll at the top of the loop sees this before the second read, so the count stays at 1.
    // The entry is known by then and its name is reported.
    if (++chunks == 1) owner = true;
    return bq::Status{};
  });
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().code, kCancelled);
  EXPECT_EQ(during.error().entry_name, "d.txt");
  EXPECT_EQ(chunks, 1);
  owner = false;

  std::uint64_t written = 0;
  auto after =
      materialize_entry_to(idx, 0, nullptr, &request, [&](std::span<const std::uint8_t> c) {
        written += c.size();
        // All 200000 bytes have been delivered when the flag goes up, yet the call must still
        // report cancellation rather than success.
        if (written == data.size()) request = true;
        return bq::Status{};
      });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, kCancelled);
  EXPECT_EQ(written, data.size());
  request = false;
  // With both flags lowered the same index decodes in full, so the cancelled runs left nothing
  // behind in it.
  EXPECT_EQ(*materialize_entry_cancellable(idx, 0, &owner, &request), data.size());
}

TEST(MaterializeTest, WriterFailureIsAnIoError) {
  ArchiveIndex idx = open_ok(ZipWriter().add_stored("a.txt", "abc").finish().bytes);
  auto r = materialize_entry_to(idx, 0, nullptr, nullptr, [](std::span<const std::uint8_t>) {
    // This error is made from text alone; materialize_entry_to keeps the text and adds kIoError
    // and the entry name.
    return bq::Status(bq::fail("No space left on device (os error 28)"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kIoError);
  EXPECT_EQ(r.error().message, "No space left on device (os error 28)");
  EXPECT_EQ(r.error().entry_name, "a.txt");
}

TEST(MaterializeTest, ToFileLeavesNothingBehindOnFailure) {
  testing::TempDir dir;
  ZipWriterEntry bad = entry("bad.txt", to_bytes("payload"), 0);
  // The wrong CRC makes decoding fail after the staging file has been created, which is the moment
  // the cleanup matters.
  bad.crc32 = 1;
  ArchiveIndex idx =
      open_ok(ZipWriter().add_deflated("good.txt", "good text").add(bad).finish().bytes);
  auto ok = materialize_entry_to_file(idx, 0, dir.path() / "good.txt", nullptr, nullptr);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(testing::read_file(dir.path() / "good.txt"), to_bytes("good text"));
  auto failed = materialize_entry_to_file(idx, 1, dir.path() / "bad.txt", nullptr, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, kCorruptEntry);
  // Everything in the directory is counted, so a leftover staging file would show up just as
  // bad.txt would; only good.txt may remain.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(MaterializeTest, ReplacedSourceIsReportedAsChanged) {
  testing::TempDir dir;
  auto path = dir.write("a.zip", ZipWriter().add_stored("a.txt", "abc").finish().bytes);
  auto idx = open_archive(path, kDefaultArchiveLimits, false);
  ASSERT_TRUE(idx);
  // Same entry name and data length with one letter changed, so the size of the data gives no hint
  // of the swap.
  auto replacement = dir.write("b.zip", ZipWriter().add_stored("a.txt", "abd").finish().bytes);
  std::filesystem::rename(replacement, path);
  for (auto r : {materialize_entry_cancellable(*idx, 0, nullptr, nullptr)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kSourceChanged);
    // The error of the source check is passed on unaltered, so its phase is not kPhaseMaterialize.
    EXPECT_EQ(r.error().phase, kPhaseSource);
  }
  auto m = materialize_entry(*idx, 0);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "archive source changed after it was opened");
}

// Real Deflate64 archives come from 7-Zip; the test is skipped without it.
TEST(MaterializeTest, Deflate64ArchiveFrom7zip) {
  if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
  testing::TempDir dir;
  Bytes data = sample_text(400'000);
  // Long repeats and far matches exercise length code 285 and distances past 32 KiB.
  Bytes block(50'000);
  std::mt19937 rng(7);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  data.insert(data.end(), block.begin(), block.end());
  // One match covers at most 3 + 65535 = 65538 bytes, so a run of 70000 cannot be coded as a
  // single one.
  data.insert(data.end(), 70'000, 'z');
  data.insert(data.end(), block.begin(), block.end());
  testing::write_file(dir.path() / "book.txt", data);
  const std::string cmd = "cd '" + dir.path().string() +
                          "' && 7z a -tzip -mm=Deflate64 out.zip book.txt >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto idx = open_archive(dir.path() / "out.zip", kImportArchiveLimits, false);
  ASSERT_TRUE(idx) << idx.error().display();
  const ArchiveEntry* e = find_entry_by_name(*idx, "book.txt");
  ASSERT_NE(e, nullptr);
  // Guards the test itself: with another method, the comparison below would say nothing about the
  // Deflate64 decoder.
  EXPECT_EQ(e->compression, EntryCompression::deflate64);
  auto got = materialize_entry(*idx, e->index);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, data);

  Bytes zip = testing::read_file(dir.path() / "out.zip");
  // Flips one bit in the middle of the compressed data. The headers stay intact, so the archive
  // still opens and the failure has to come from decoding.
  zip[e->data_start + e->compressed_size / 2] ^= 0x01;
  ArchiveIndex flipped = open_ok(zip, false);
  auto bad = materialize_entry(flipped, e->index);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().code == kCorruptEntry || bad.error().code == kLimitExceeded)
      << bad.error().display();
}

}  // namespace
}  // namespace bq::formats::archive
