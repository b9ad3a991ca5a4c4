/*
 * Writes archives to a temporary file with the ZIP writer and checks them by reading them back
 * through ZipDirectory and open_entry_reader. Some tests also run unzip and zipinfo as an
 * independent check of the format, so those tools must be installed. A low ZIP64 threshold reaches
 * the large-file forms with small data, while one test really writes an entry of more than 4 GiB.
 * The fixture supplies the output path and removes its directory after each test.
 */
#include "formats/archive/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/utils/sha256.h"
#include "formats/archive/zip_reader.h"

namespace bq::formats::archive {
namespace {

namespace fs = std::filesystem;

struct Written {
  std::string name;
  std::string data;
  bool deflate;
};

// Bytes that deflate only partly, so a wrong chunk boundary shows.
std::string sample_bytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < n; ++i) {
    // Every seventh byte comes from a generator driven by the seed and the rest cycle through a to
    // e, so the same n and seed give the same bytes.
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 5);
  }
  return out;
}

class ZipWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("bq_zip_writer_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / "out.zip";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Streams every entry in uneven chunks and finishes the archive.
  void write_archive(const std::vector<Written>& entries, uint64_t threshold,
                     std::vector<ZipEntrySummary>* summaries = nullptr) {
    const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    {
      ZipFileWriter zip(fd, {}, threshold);
      for (const auto& e : entries) {
        ZipEntryOptions options;
        options.deflate = e.deflate;
        options.sha256 = true;
        ASSERT_TRUE(zip.begin_entry(e.name, options, e.data.size()));
        for (size_t pos = 0; pos < e.data.size();) {
          // Chunk sizes follow from the position: 1 byte at 0, then 7920 at 1 and 6400 at 7921, up
          // to 70000 and so past the writer's 64 KiB output buffer. An empty entry gets no
          // write_entry call at all.
          const size_t n = std::min<size_t>(e.data.size() - pos, 1 + (pos * 7919) % 70000);
          ASSERT_TRUE(
              zip.write_entry(std::span(reinterpret_cast<const uint8_t*>(e.data.data()) + pos, n)));
          pos += n;
        }
        auto summary = zip.finish_entry();
        ASSERT_TRUE(summary) << summary.error().display();
        if (summaries) summaries->push_back(*summary);
      }
      ASSERT_TRUE(zip.finish());
    }
    ::close(fd);
  }

  // What our reader finds: names and data in archive order.
  std::vector<std::pair<std::string, std::string>> read_back() {
    auto opened = ArchiveSource::open_file(path_);
    EXPECT_TRUE(opened);
    if (!opened) return {};
    auto zip = ZipDirectory::open(opened->source, {1 << 20, 1 << 30});
    EXPECT_TRUE(zip) << zip.error().display();
    if (!zip) return {};
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < zip->file_count(); ++i) {
      auto reader = open_entry_reader(*zip, opened->source, i);
      EXPECT_TRUE(reader) << reader.error().display();
      if (!reader) return {};
      std::string data;
      std::vector<uint8_t> buf(65536);
      for (;;) {
        auto n = (*reader)->read(buf);
        EXPECT_TRUE(n) << n.error().display();
        // Reading on to the zero count matters, since the reader checks the CRC-32 when the stream
        // ends.
        if (!n || *n == 0) break;
        data.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      out.emplace_back(zip->file(i).name, std::move(data));
    }
    return out;
  }

  // Returns stdout and stderr together and adds the status after a failure, so a tool that is
  // absent or reports a problem shows up in the test's message. A popen failure gives an empty
  // string.
  static std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
    return out;
  }

  fs::path dir_;
  fs::path path_;
};

// The four entries pair deflated and stored with full and empty data, so entries finished without
// a single write_entry call are covered too.
TEST_F(ZipWriterTest, StreamedEntriesReadBackWithTheirDigests) {
  const std::vector<Written> entries = {
      {"data/data.db", sample_bytes(300000, 1), true},
      {"files/books/b/x.epub", sample_bytes(140000, 2), false},
      {"files/empty.txt", "", true},
      {"files/empty.png", "", false},
  };
  std::vector<ZipEntrySummary> summaries;
  write_archive(entries, ZipFileWriter::kZip64Threshold, &summaries);
  const auto back = read_back();
  ASSERT_EQ(back.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back[i].first, entries[i].name);
    EXPECT_EQ(back[i].second, entries[i].data) << entries[i].name;
    EXPECT_EQ(summaries[i].sha256, sha256_hex(entries[i].data));
    EXPECT_EQ(summaries[i].uncompressed_size, entries[i].data.size());
  }
  EXPECT_LT(summaries[0].compressed_size, summaries[0].uncompressed_size);
  EXPECT_EQ(summaries[1].compressed_size, summaries[1].uncompressed_size);
  // Info-ZIP agrees, and every entry carries 1980-01-01 00:00.
  const std::string test = run("unzip -t " + path_.string());
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  const std::string info = run("zipinfo -T " + path_.string());
  EXPECT_NE(info.find("19800101.000000 data/data.db"), std::string::npos) << info;
  EXPECT_NE(info.find("stor 19800101.000000 files/books/b/x.epub"), std::string::npos) << info;
}

// begin_entry refuses the repeat before it writes a byte or records the name, so the archive goes
// on with "other" and ends up with exactly two entries.
TEST_F(ZipWriterTest, RefusesARepeatedNameAndKeepsTheArchiveUsable) {
  const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  {
    ZipFileWriter zip(fd, {});
    ASSERT_TRUE(zip.add_deflated("files/reader-theme-assets/a_b.png", "one"));
    const auto again = zip.begin_entry("files/reader-theme-assets/a_b.png", {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(),
              "duplicate ZIP entry name: files/reader-theme-assets/a_b.png");
    ASSERT_TRUE(zip.add_stored("other", "two"));
    ASSERT_TRUE(zip.finish());
  }
  ::close(fd);
  const auto back = read_back();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].second, "one");
  EXPECT_EQ(back[1].second, "two");
}

// A low threshold gives every size, offset and the end record the ZIP64
// form that archives past 4 GiB need.
TEST_F(ZipWriterTest, Zip64FormsReadBackAndPassInfoZip) {
  std::vector<Written> entries;
  // Sizes grow from 100 bytes and every third entry is stored, so the forms mix: e0 keeps 32-bit
  // sizes, while e1, with 1077 bytes, has ZIP64 sizes but a plain offset of 30 + 8 + 100 = 138.
  for (int i = 0; i < 40; ++i) {
    entries.push_back({"files/e" + std::to_string(i), sample_bytes(100 + i * 977, i), i % 3 != 0});
  }
  write_archive(entries, 1000);
  const auto back = read_back();
  ASSERT_EQ(back.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(back[i].second, entries[i].data);
  const std::string test = run("unzip -t " + path_.string());
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  EXPECT_EQ(test.find("warning"), std::string::npos) << test;
  const std::string info = run("zipinfo -v " + path_.string());
  EXPECT_NE(info.find("PKWARE 64-bit sizes"), std::string::npos) << info;
  EXPECT_NE(info.find("minimum software version required to extract:   4.5"), std::string::npos);
  EXPECT_EQ(info.find("error"), std::string::npos) << info;
  // The end records: ZIP64 record, its locator, then the classic record
  // with every field at its maximum.
  std::ifstream in(path_, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The tail is 56 bytes of ZIP64 record, 20 of locator and 22 of classic end record.
  const std::string tail = bytes.substr(bytes.size() - 98);
  EXPECT_EQ(tail.substr(0, 4), "PK\x06\x06");
  EXPECT_EQ(tail.substr(56, 4), "PK\x06\x07");
  EXPECT_EQ(tail.substr(76, 4), "PK\x05\x06");
  // Offset 84 skips the classic record's signature and two disk numbers; the 12 bytes are both
  // entry counts, the directory size and its offset.
  EXPECT_EQ(tail.substr(84, 12), std::string(12, '\xFF'));
}

// One deflated entry of more than 4 GiB of zeros: the sizes only fit ZIP64,
// while the archive itself stays a few megabytes.
TEST_F(ZipWriterTest, EntryPastFourGibibytes) {
  // Cut to 32 bits this size would read 65537, so a truncated field cannot pass for the right one.
  const uint64_t size = (uint64_t{1} << 32) + 65537;
  const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> zeros(1 << 20);
  Sha256 expected;
  {
    ZipFileWriter zip(fd, {});
    // The hint is needed here: with the default of 0 the local header would have no ZIP64 sizes
    // and finish_entry would fail.
    ASSERT_TRUE(zip.begin_entry("big.bin", {}, size));
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), size - done));
      ASSERT_TRUE(zip.write_entry(std::span(zeros.data(), n)));
      done += n;
    }
    auto summary = zip.finish_entry();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->uncompressed_size, size);
    // This entry starts after the big one's data, so reading it back checks that the recorded
    // offset still lines up.
    ASSERT_TRUE(zip.add_stored("after", "tail"));
    ASSERT_TRUE(zip.finish());
  }
  ::close(fd);
  const std::string info = run("zipinfo -l " + path_.string());
  EXPECT_NE(info.find(std::to_string(size)), std::string::npos) << info;
  auto opened = ArchiveSource::open_file(path_);
  ASSERT_TRUE(opened);
  auto zip = ZipDirectory::open(opened->source, {16, 1 << 20});
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->file_count(), 2u);
  EXPECT_EQ(zip->file(0).uncompressed_size, size);
  auto reader = open_entry_reader(*zip, opened->source, 1);
  ASSERT_TRUE(reader);
  std::vector<uint8_t> buf(16);
  auto n = (*reader)->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), *n), "tail");
}

TEST_F(ZipWriterTest, AnEntryThatOutgrowsItsHintFails) {
  const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // A hint of 10 is under the threshold of 1000, so the header goes out without ZIP64 sizes. The
  // 2000 bytes are still accepted, and only finish_entry, which compares the final sizes, refuses
  // them.
  ZipFileWriter zip(fd, {}, 1000);
  ZipEntryOptions stored;
  stored.deflate = false;
  ASSERT_TRUE(zip.begin_entry("grew", stored, 10));
  const std::string data(2000, 'x');
  ASSERT_TRUE(
      zip.write_entry(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
  const auto finished = zip.finish_entry();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "ZIP entry grew grew past the size it was begun with");
  // The failure marked the writer broken, so finish refuses to write a directory.
  EXPECT_FALSE(zip.finish());
  ::close(fd);
}

}  // namespace
}  // namespace bq::formats::archive
