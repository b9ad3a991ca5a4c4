/*
 * Exercises upload checks, staged writes and folder clean-up on real files, in a temporary folder
 * made anew for each test. The staging tests compare whole folder listings, so a leftover staging
 * file shows up as an extra entry. Failures are checked by their exact outer text, which names the
 * step that failed, and in places by the system error underneath it.
 */
#include "core/sync/storage/storage_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/utils/sha256.h"

namespace bq::sync::storage {
namespace {

namespace fs = std::filesystem;

// The SHA-256 of "abc", the content that most hash checks here use.
constexpr std::string_view kAbcSha =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class StorageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and dir_ can take the path
    // only after the call.
    std::string tmpl = (fs::temp_directory_path() / "bq_storage_files_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the next line of a test reads it. An existing file is truncated.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Every entry below `dir`, as relative paths.
  std::vector<std::string> entries(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      out.push_back(fs::relative(e.path(), dir).string());
    }
    // Directory iteration has no fixed order; sorting makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(StorageFilesTest, CompareUploadSource) {
  // This path need not exist: compare_upload_source uses it only in its messages.
  const fs::path p = "/src/book.epub";
  struct Case {
    int64_t size;
    std::string sha;
    std::optional<std::string> error;
  };
  // The content is always "abc", 3 bytes long. A size of -1 skips the size check, whereas 0 is a
  // real expectation and fails. The message shows " ABCD " trimmed but in its own case, although
  // the comparison ignores case.
  const Case cases[] = {
      {3, std::string(kAbcSha), std::nullopt},
      {-1, std::string(kAbcSha), std::nullopt},
      {3, "  BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD ", std::nullopt},
      {3, "   ", std::nullopt},
      {3, "", std::nullopt},
      {0, "", "file-backed upload source size mismatch for /src/book.epub: expected 0, got 3"},
      {4, std::string(kAbcSha),
       "file-backed upload source size mismatch for /src/book.epub: expected 4, got 3"},
      {-1, " ABCD ",
       "file-backed upload source sha256 mismatch for /src/book.epub: expected ABCD, got " +
           std::string(kAbcSha)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sha);
    auto r = compare_upload_source(p, "abc", c.size, c.sha);
    ASSERT_EQ(r.has_value(), !c.error);
    if (c.error) EXPECT_EQ(r.error().display(), *c.error);
  }
}

TEST_F(StorageFilesTest, CheckUploadSource) {
  const fs::path source = dir_ / "book.epub";
  put(source, "abc");
  EXPECT_EQ(check_upload_source(source, 3, kAbcSha).value(), "abc");
  auto wrong = check_upload_source(source, 2, "");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().display().find("size mismatch"), std::string::npos);
  auto missing = check_upload_source(dir_ / "gone.epub", -1, "");
  ASSERT_FALSE(missing);
  // display() gives only the outer text, while the cause from the system is found in chain().
  EXPECT_EQ(missing.error().display(),
            "read file-backed upload source " + (dir_ / "gone.epub").string());
  EXPECT_NE(missing.error().chain().find("No such file"), std::string::npos);
}

TEST_F(StorageFilesTest, StagedWriterPublishesWholeFiles) {
  const fs::path target = dir_ / "a" / "b" / "book.epub";
  // The destination exists beforehand, so the test can tell that it keeps its old contents until
  // commit.
  put(target, "old contents");
  auto writer = StagedFileWriter::create(target);
  ASSERT_TRUE(writer) << writer.error().display();
  const fs::path staging = writer->staging_path();
  EXPECT_EQ(staging.parent_path(), target.parent_path());
  const std::string name = staging.filename().string();
  // Four characters of ".tmp" and six random ones.
  ASSERT_EQ(name.size(), 10u);
  EXPECT_EQ(name.substr(0, 4), ".tmp");
  for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  ASSERT_TRUE(writer->write(std::string_view("a")));
  // An empty chunk is accepted and changes neither the size nor the hash.
  ASSERT_TRUE(writer->write(std::string_view("")));
  ASSERT_TRUE(writer->write(std::string_view("bc")));
  // Until the end the destination keeps what it had.
  EXPECT_EQ(read(target), "old contents");
  auto done = writer->commit();
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->size_bytes, 3);
  EXPECT_EQ(done->sha256, kAbcSha);
  EXPECT_EQ(read(target), "abc");
  EXPECT_FALSE(fs::exists(staging));
  // Only the destination may remain in the folder, under its own name.
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"book.epub"});
}

TEST_F(StorageFilesTest, EmptyDownloadMakesAnEmptyFile) {
  const fs::path target = dir_ / "empty";
  auto writer = StagedFileWriter::create(target);
  ASSERT_TRUE(writer);
  // Commits without a single write, so the size stays 0 and the hash is that of no bytes.
  auto done = writer->commit();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size_bytes, 0);
  EXPECT_EQ(done->sha256, sha256_hex(std::string_view()));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(StorageFilesTest, UnfinishedDownloadsLeaveNothingBehind) {
  const fs::path target = dir_ / "new" / "book.epub";
  const fs::path existing = dir_ / "existing.epub";
  put(existing, "kept");
  // One destination lies in a folder that does not exist yet, the other is a file with contents to
  // preserve.
  for (const fs::path& dest : {target, existing}) {
    SCOPED_TRACE(dest);
    {
      auto writer = StagedFileWriter::create(dest);
      ASSERT_TRUE(writer);
      ASSERT_TRUE(writer->write(std::string_view("partial body")));
      // Moving the writer keeps one owner of the staging file.
      StagedFileWriter moved = std::move(*writer);
      EXPECT_EQ(moved.size_bytes(), 12);
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(read(existing), "kept");
  }
  // The folder "new" stays, because dropping a writer removes its staging file but not the folders
  // made for it.
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"existing.epub", "new"}));
}

TEST_F(StorageFilesTest, FailedStepsNameTheStepAndCleanUp) {
  // The destination is a folder with something in it: the rename fails.
  const fs::path blocked = dir_ / "blocked";
  put(blocked / "inside", "x");
  auto writer = StagedFileWriter::create(blocked);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(std::string_view("abc")));
  auto published = writer->commit();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().display(), "publish download staging file");
  // The staging file is gone after the failed rename, and the blocking folder still has its
  // contents.
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"blocked", "blocked/inside"}));

  // A file where the folder should be.
  put(dir_ / "file", "x");
  // "file" is a regular file, so no folder can be made below it and the first step fails.
  auto no_dir = StagedFileWriter::create(dir_ / "file" / "sub" / "book");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().display(), "create download directory");

  // Root may write to a folder whatever its permission bits say, so this part would not fail as
  // expected.
  if (geteuid() != 0) {
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    // The folder exists, so making it succeeds; without the write permission it is the creation of
    // the staging file that fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    auto no_staging = StagedFileWriter::create(locked / "book");
    ASSERT_FALSE(no_staging);
    EXPECT_EQ(no_staging.error().display(), "create download staging file");
    EXPECT_NE(no_staging.error().chain().find("Permission denied"), std::string::npos);
    // Gives the owner full rights again before TearDown removes the tree.
    fs::permissions(locked, fs::perms::owner_all);
  }
}

TEST_F(StorageFilesTest, StagingFileWithoutAFolderPart) {
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is changed only for the write and
  // put back before the result is read.
  fs::current_path(dir_);
  {
    auto writer = StagedFileWriter::create("plain");
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->staging_path().parent_path(), ".");
    ASSERT_TRUE(writer->write(std::string_view("x")));
    ASSERT_TRUE(writer->commit());
  }
  fs::current_path(old_cwd);
  EXPECT_EQ(read(dir_ / "plain"), "x");
}

TEST_F(StorageFilesTest, WriteLocalFile) {
  const fs::path target = dir_ / "x" / "y" / "cover.jpg";
  ASSERT_TRUE(write_local_file(target, "first"));
  // The second text is shorter than the first, so a write over the old bytes in place would leave
  // a tail; a replaced file reads exactly "2nd".
  ASSERT_TRUE(write_local_file(target, "2nd"));
  EXPECT_EQ(read(target), "2nd");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"cover.jpg"});
  put(dir_ / "plainfile", "x");
  auto failed = write_local_file(dir_ / "plainfile" / "c.jpg", "x");
  ASSERT_FALSE(failed);
  // write_local_file names the folder in its text, unlike the fixed texts of
  // StagedFileWriter::create.
  EXPECT_EQ(failed.error().display(), "create directory " + (dir_ / "plainfile").string());
}

TEST_F(StorageFilesTest, RemoveFileAndEmptyParents) {
  const fs::path root = dir_ / "downloads";
  put(root / "a" / "b" / "c" / "book.epub", "x");
  put(root / "a" / "keep.txt", "x");
  // "c" and "b" are removed as they become empty; "a" still holds keep.txt, which ends the walk
  // before it reaches the root.
  remove_file_and_empty_parents(root / "a" / "b" / "c" / "book.epub", root);
  EXPECT_EQ(entries(root), (std::vector<std::string>{"a", "a/keep.txt"}));

  put(root / "solo" / "f", "x");
  // Here the stop folder is the direct parent, so the walk ends at its first comparison.
  remove_file_and_empty_parents(root / "solo" / "f", root / "solo");
  EXPECT_TRUE(fs::exists(root / "solo"));
  EXPECT_FALSE(fs::exists(root / "solo" / "f"));

  // Up to, not including, the stop folder, even when it ends empty.
  put(root / "only" / "f", "x");
  // The other entries are cleared away so that the root is left empty by the next call and only
  // the stop rule keeps it.
  fs::remove(root / "a" / "keep.txt");
  fs::remove(root / "a");
  fs::remove(root / "solo");
  // The stop folder is given as "downloads/.", which has to compare equal to "downloads" for the
  // walk to end there.
  remove_file_and_empty_parents(root / "only" / "f", root / ".");
  EXPECT_TRUE(fs::exists(root));
  EXPECT_TRUE(fs::is_empty(root));
  // A missing file is no failure.
  remove_file_and_empty_parents(root / "nothing" / "here", root);
}

}  // namespace
}  // namespace bq::sync::storage
