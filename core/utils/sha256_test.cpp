/*
 * Pins the digests to fixed hex values, then uses them to check the functions built on top. The
 * file tests work in a temporary directory and cover success, a path that cannot be opened and a
 * directory, which opens but cannot be read. The text tests compare a hash with that of the text
 * it should reduce to, so spacing, cuts and character boundaries are checked without further
 * literals.
 */
#include "core/utils/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/utils/text.h"

namespace bq {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kABDigest =
    "c8687a08aa5d6ed2044328fa6a697ab8e96dc34291e8c2034ae8c38e6fcc6d65";  // "a b"

class Sha256Files : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string
    // and is copied to dir_ only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "bq_sha256_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

TEST(Sha256Hex, KnownVectors) {
  EXPECT_EQ(sha256_hex(std::string_view()), kEmptyDigest);
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 hasher;
  hasher.update(std::string_view("a"));
  hasher.update(std::string_view(" b"));
  EXPECT_EQ(hasher.finish_hex(), kABDigest);
}

TEST_F(Sha256Files, ReaderDigestsFromCurrentPositionAcrossBlocksAndCloses) {
  // Skipping the two y bytes leaves 100000 x bytes: one full block of 65536 and a remainder of
  // 34464.
  const fs::path path = write("big", "yy" + std::string(100000, 'x'));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  auto digest = sha256_hex_of_reader(fd);
  ASSERT_TRUE(digest) << digest.error().chain();
  EXPECT_EQ(*digest, "d69e68988157833272305aaf21f453c800346e8a3640db6578e260215542e5d4");
  // fcntl fails on a closed descriptor, which shows that the reader closed it.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(Sha256Files, ReaderFailureReturnsSystemErrorAndCloses) {
  // A directory can be opened read-only, but read on it fails with EISDIR, so the error arises
  // after the descriptor has been handed over.
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto digest = sha256_hex_of_reader(fd);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().sys_errno, EISDIR);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(Sha256Files, FileDigestAndErrorMessages) {
  EXPECT_EQ(sha256_file(write("ab", "a b")).value(), kABDigest);
  EXPECT_EQ(sha256_file(write("empty", "")).value(), kEmptyDigest);

  const fs::path missing = dir_ / "missing.epub";
  auto opened = sha256_file(missing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "open file " + missing.string());
  EXPECT_EQ(opened.error().sys_errno, ENOENT);
  ASSERT_TRUE(opened.error().cause);

  auto hashed = sha256_file(dir_);  // opens, then the read fails
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().display(), "hash file " + dir_.string());
  EXPECT_EQ(hashed.error().sys_errno, EISDIR);

  // chain joins the messages from the outermost inwards, so the upload wrapper, the open and the
  // system error must appear in this order.
  auto upload = hash_upload_source(missing);
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().chain(), "hash upload source " + missing.string() + ": open file " +
                                        missing.string() + ": " +
                                        Error::from_errno(ENOENT).display());
}

TEST(Sha256LimitedReader, ReadsAtMostTheLimitInBoundedReads) {
  const std::string data = std::string(70000, 'x') + "tail";
  struct Case {
    uint64_t limit;
    std::string expected_input;
  };
  // The 70000 case exceeds one read of 65536 bytes, so it takes at least two, and it must stop
  // before the tail.
  const Case cases[] = {
      {0, ""},
      {3, "xxx"},
      {70000, std::string(70000, 'x')},
      {1u << 30, data},  // the source ends first
  };
  for (const Case& c : cases) {
    size_t offset = 0;
    size_t calls = 0;
    ByteReader reader = [&](std::span<uint8_t> buffer) -> Result<size_t> {
      ++calls;
      EXPECT_LE(buffer.size(), 65536u);
      EXPECT_LE(buffer.size(), c.limit - offset);  // never past the limit
      const size_t n = std::min(buffer.size(), data.size() - offset);
      std::copy_n(data.data() + offset, n, buffer.data());
      offset += n;
      return n;
    };
    auto digest = sha256_hex_of_limited_reader(reader, c.limit);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, sha256_hex(c.expected_input)) << c.limit;
    if (c.limit == 0) {
      EXPECT_EQ(calls, 0u);
    }
  }

  ByteReader failing = [](std::span<uint8_t>) -> Result<size_t> {
    return fail(Error::from_errno(EIO));
  };
  auto failed = sha256_hex_of_limited_reader(failing, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sys_errno, EIO);
}

TEST(NormalizedHashes, WhiteSpaceInsensitiveDigests) {
  EXPECT_EQ(normalized_text_hash("a  b"), kABDigest);
  EXPECT_EQ(normalized_text_hash(" a\tb\n"), kABDigest);
  // U+3000, the ideographic space. The literal is split because b is a hex digit and would
  // otherwise join the escape before it.
  EXPECT_EQ(normalized_text_hash("a\xE3\x80\x80"
                                 "b"),
            kABDigest);
  EXPECT_EQ(normalized_text_hash(" \n "), kEmptyDigest);

  EXPECT_EQ(normalized_prefix_hash(" \t ", 96), std::nullopt);
  EXPECT_EQ(normalized_prefix_hash("", 96), std::nullopt);
  // The cut lands after "a " and the trailing space is dropped.
  EXPECT_EQ(normalized_prefix_hash("a   b c", 2), normalized_text_hash("a"));
  std::string words;
  // Once collapsed, each word and its space take 3 ASCII characters, so a cut at 96 falls right
  // after the 32nd space, which normalising then drops.
  for (int i = 0; i < 200; ++i) words += "w" + std::to_string(i % 10) + "  ";
  EXPECT_EQ(normalized_prefix_hash(words, 96),
            normalized_text_hash(collapse_unicode_whitespace(words).substr(0, 96)));
  // Characters, not bytes: three-byte characters are never split.
  EXPECT_EQ(normalized_prefix_hash("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 2),
            normalized_text_hash("\xE4\xB8\xAD\xE6\x96\x87"));

  EXPECT_EQ(normalized_snippet("  a \n b  "), "a b");
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\xE5\xAD\x97";
  // Each character takes three bytes, so the cut keeps 1080 of the 1200 bytes.
  const std::string snippet = normalized_snippet(long_text);
  EXPECT_EQ(snippet.size(), 360u * 3);
}

TEST(TranslationBlockUuid, DeterministicNameBasedId) {
  const std::string id = translation_block_uuid(" book-1 ", "rev-9\n", "zh-CN", 1, 2, 3);
  // The third group starts with the version digit 5 and the fourth with 8, which carries the
  // variant bits.
  EXPECT_EQ(id, "60ea4a79-f152-56d9-80ed-563d0bcabef2");
  EXPECT_EQ(id, translation_block_uuid("book-1", "rev-9", "zh-CN", 1, 2, 3));
  EXPECT_NE(id, translation_block_uuid("book-1", "rev-9", "zh-CN", 1, 2, 4));
  EXPECT_NE(id, translation_block_uuid("book-1", "rev-9", "zh-TW", 1, 2, 3));
}

}  // namespace
}  // namespace bq
