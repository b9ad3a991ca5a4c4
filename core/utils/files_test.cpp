/*
 * Checks file replacement, synced writes, moves, finished downloads, file names and bounded reads,
 * mostly against a real temporary directory. The fixture makes that directory before a test and
 * deletes it afterwards; tests plant files in it and then look at what is left on disk as well as
 * at the returned status. Faults that a real disk does not produce on demand come in through the
 * Env argument: one Env fails a chosen write or rename and passes the rest to the real system,
 * another records the order of syncs. Functions that only map one string to another are tested
 * without the fixture.
 */
#include "core/utils/files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "testing/sync_recording_env.h"

namespace bq {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a check against non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Gives a test its own directory, so a listing of it shows exactly what the test and the code
// under test left there.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "bq_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Takes a path relative to dir_ and returns the full one, ready to pass to the function under
  // test. An existing file is truncated.
  fs::path write(const fs::path& relative, const std::string& content) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Lists backup files directly in dir_; subfolders are not searched.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".replacing")) names.push_back(name);
    }
    return names;
  }
  fs::path dir_;
};

TEST_F(FilesTest, ReplaceOverExistingAndMissingDestination) {
  const fs::path dest = write("notes.json", "old");
  ASSERT_TRUE(replace_file_atomically(write("staged", "new"), dest));
  EXPECT_EQ(read_file(dest), "new");
  EXPECT_FALSE(fs::exists(dir_ / "staged"));

  // With no old file at the destination, the same call acts as a plain rename and has nothing to
  // back up.
  const fs::path fresh = dir_ / "fresh.json";
  ASSERT_TRUE(replace_file_atomically(write("staged2", "first"), fresh));
  EXPECT_EQ(read_file(fresh), "first");
  EXPECT_TRUE(backups().empty());
}

TEST_F(FilesTest, ReplaceOntoDirectoryFailsAndKeepsEverything) {
  const fs::path staged = write("staged", "new");
  // The inner folder makes the target non-empty, so its survival shows that the directory was
  // neither removed nor moved aside.
  fs::create_directories(dir_ / "target" / "inner");
  auto status = replace_file_atomically(staged, dir_ / "target");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(),
            "replacement destination is not a file: " + (dir_ / "target").string());
  // The error carries a system error number even though its text is a message of its own.
  EXPECT_NE(status.error().sys_errno, 0);
  EXPECT_EQ(read_file(staged), "new");
  EXPECT_TRUE(fs::is_directory(dir_ / "target" / "inner"));
}

TEST_F(FilesTest, ReplaceWithMissingStagedFileKeepsOldContent) {
  // Neither the destination nor the staged file exists.
  const fs::path missing_dest = dir_ / "nothing.json";
  // The staged file is the first argument and the destination the second, while the error text
  // names the destination first.
  auto absent = replace_file_atomically(dir_ / "no-staged", missing_dest);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().display(), fmt::format("replace file {} with {}", missing_dest.string(),
                                                  (dir_ / "no-staged").string()));
  EXPECT_EQ(absent.error().sys_errno, ENOENT);

  // The destination is moved aside, the second rename fails, and the backup is restored.
  const fs::path dest = write("notes.json", "old");
  auto restored = replace_file_atomically(dir_ / "no-staged", dest);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().display(),
            fmt::format("replace file {} with {}", dest.string(), (dir_ / "no-staged").string()));
  EXPECT_EQ(restored.error().sys_errno, ENOENT);
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_TRUE(backups().empty());
}

TEST_F(FilesTest, BackupNameSkipsOccupiedCandidates) {
  const fs::path dest = write("notes.json", "old");
  // The process id is part of the backup name, so the expected name has to be built at run time.
  const std::string stem = fmt::format(".notes.json.{}.", ::getpid());
  EXPECT_EQ(replacement_backup_path(dest).value(), dir_ / (stem + "0.replacing"));

  // Occupying number 0 moves the next answer to number 1. The function only picks a name and
  // creates nothing, so the name stays free until something is renamed to it.
  write(stem + "0.replacing", "someone else's");
  EXPECT_EQ(replacement_backup_path(dest).value(), dir_ / (stem + "1.replacing"));

  // A staged directory cannot be renamed over a file, so the backup path is
  // taken; the occupied first candidate is left alone.
  fs::create_directories(dir_ / "staged-dir");
  ASSERT_TRUE(replace_file_atomically(dir_ / "staged-dir", dest));
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_EQ(read_file(dir_ / (stem + "0.replacing")), "someone else's");
  // The replacement used number 1 for its own backup and deleted it after success, which leaves
  // only the file planted above.
  EXPECT_EQ(backups(), std::vector<std::string>{stem + "0.replacing"});

  // Number 0 is already taken, so filling 1 to 999 uses up the 1000 candidates.
  for (int i = 1; i < 1000; ++i) write(stem + std::to_string(i) + ".replacing", "");
  auto exhausted = replacement_backup_path(dest);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().display(), "cannot allocate replacement backup path");

  // Without a usable final name the backup is named after "file".
  EXPECT_EQ(replacement_backup_path("/x/..").value(),
            fs::path(fmt::format("/x/.file.{}.0.replacing", ::getpid())));
  EXPECT_EQ(replacement_backup_path("/x/\xFF").value(),
            fs::path(fmt::format("/x/.file.{}.0.replacing", ::getpid())));
}

// The real system with one injected fault.
class FaultEnv : public Env {
 public:
  // kStagedRenameFails leaves renames to and from a backup working, so the old file can be moved
  // aside and restored. kEveryRenameFails also stops the move aside, so the old file never leaves
  // its place.
  enum class Fault { kNone, kDiskFull, kStagedRenameFails, kEveryRenameFails };
  explicit FaultEnv(Fault fault) : fault_(fault) {}

  // Notes the sync flag before a fault is applied, so synced() tells what was asked for even when
  // the write fails.
  Status write_new_file(const fs::path& path, std::string_view bytes, bool sync) override {
    synced_ = sync;
    if (fault_ != Fault::kDiskFull) return Env::write_new_file(path, bytes, sync);
    // Half the bytes land before the disk is full.
    (void)Env::write_new_file(path, bytes.substr(0, bytes.size() / 2), sync);
    // The result of the half write is dropped and ENOSPC returned instead, with a partial staged
    // file left for the caller to remove. For "new content", 11 bytes, 5 bytes land.
    return fail(Error::from_errno(ENOSPC));
  }
  Status rename_file(const fs::path& from, const fs::path& to) override {
    // The source name decides. Moving a staged file into place starts from ".tmp", while restoring
    // a backup starts from ".replacing" and so still goes through.
    const bool staged = from.filename().string().ends_with(".tmp");
    if (fault_ == Fault::kEveryRenameFails || (fault_ == Fault::kStagedRenameFails && staged)) {
      return fail(Error::from_errno(EIO));
    }
    return Env::rename_file(from, to);
  }
  // The flag of the latest write only; an earlier write's value is overwritten.
  bool synced() const { return synced_; }

 private:
  Fault fault_;
  bool synced_ = false;
};

TEST_F(FilesTest, AtomicWriteKeepsTheOldContentAndNoStagedFileWhenAStepFails) {
  using Fault = FaultEnv::Fault;
  // Pairs a fault with the error number that must reach the caller. The original cause has to
  // survive the cleanup and the restoring of the backup.
  const struct {
    Fault fault;
    int sys_errno;
  } cases[] = {
      {Fault::kDiskFull, ENOSPC},
      {Fault::kStagedRenameFails, EIO},
      {Fault::kEveryRenameFails, EIO},
  };
  for (const auto& c : cases) {
    // An existing destination takes the backup path after a failed rename; a missing one has
    // nothing to back up and must still be missing afterwards.
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(c.fault) << " existing=" << existing);
      // Starts from an empty directory in each round, since the listing below is compared as a
      // whole.
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      const fs::path dest = dir_ / "notes.json";
      if (existing) write("notes.json", "old");
      FaultEnv env(c.fault);
      auto status = write_file_atomically(dest, "new content", env);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().sys_errno, c.sys_errno);
      // Collects every name, not just known suffixes, so a leftover staged file or backup would
      // show up.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
      }
      if (existing) {
        EXPECT_EQ(read_file(dest), "old");
        EXPECT_EQ(names, std::vector<std::string>{"notes.json"});
      } else {
        EXPECT_TRUE(names.empty());
      }
    }
  }
}

TEST_F(FilesTest, SyncToDiskTakesFilesAndFoldersAndNamesWhatIsMissing) {
  write("cover.png", "png");
  Env& env = Env::default_env();
  // Begun writing out first, as a writer of many files does, or not.
  env.start_writing_out(dir_ / "cover.png");
  // Starting the write-out of a missing file gives no error to check here; the failure appears
  // when sync_to_disk waits for it.
  env.start_writing_out(dir_ / "gone.png");
  EXPECT_TRUE(env.sync_to_disk(dir_ / "cover.png"));
  // A folder is synced like a file, which is what puts the names inside it on disk.
  EXPECT_TRUE(env.sync_to_disk(dir_));
  auto missing = env.sync_to_disk(dir_ / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
}

TEST_F(FilesTest, ANewFileIsSyncedWithEachFolderUpToTheRoot) {
  write("covers/b1/b1.png", "png");
  write("loose.png", "png");
  const fs::path file = dir_ / "covers" / "b1" / "b1.png";
  // A row gives the paths expected to be synced, in order. An empty `refused` refuses nothing, and
  // a refused path is not in the list, so the list ends just before it. With "covers" refused, the
  // file and "b1" are recorded and the root is never reached.
  const struct {
    const char* name;
    fs::path file;
    fs::path root;
    std::function<bool(const fs::path&)> refused;
    std::vector<fs::path> synced;
    bool ok;
    // Defaults to false so that only the row about content synced earlier has to set it.
    bool content_synced = false;
  } cases[] = {
      {"two folders below the root",
       file,
       dir_,
       {},
       {file, dir_ / "covers" / "b1", dir_ / "covers", dir_},
       true},
      {"a root spelled with a trailing slash",
       file,
       dir_ / "covers" / "",
       {},
       {file, dir_ / "covers" / "b1", dir_ / "covers"},
       true},
      {"in the root itself", dir_ / "loose.png", dir_, {}, {dir_ / "loose.png", dir_}, true},
      {"its content synced before its rename",
       file,
       dir_,
       {},
       {dir_ / "covers" / "b1", dir_ / "covers", dir_},
       true,
       true},
      {"a root not above the file",
       file,
       dir_ / "elsewhere",
       {},
       {file, dir_ / "covers" / "b1"},
       true},
      // A failed step stops there: what the caller records next waits.
      {"the file refused", file, dir_, [&](const fs::path& p) { return p == file; }, {}, false},
      {"a folder refused",
       file,
       dir_,
       [&](const fs::path& p) { return p == dir_ / "covers"; },
       {file, dir_ / "covers" / "b1"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row, because the recorded paths add up over calls.
    test_support::SyncRecordingEnv env;
    env.refused = c.refused;
    auto status = sync_file_and_folders(c.file, c.root, env, c.content_synced);
    EXPECT_EQ(bool(status), c.ok);
    if (!status) EXPECT_EQ(status.error().sys_errno, EIO);
    // Comparing vectors checks the order too: the file first, then its folders from the deepest up
    // to the root. A root spelled with a trailing slash must still match, or the walk would not
    // stop there.
    EXPECT_EQ(env.synced, c.synced);
  }
  // Runs on the default Env, so ENOENT comes from the real system and not from the recorder.
  auto missing = sync_file_and_folders(dir_ / "gone.png", dir_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
}

TEST_F(FilesTest, SeveralFilesAreSyncedBeforeTheirFoldersAndEachFolderOnce) {
  const fs::path a = dir_ / "covers" / "b1" / "a.png";
  const fs::path b = dir_ / "covers" / "b1" / "b.png";
  const fs::path s = dir_ / "src" / "s1" / "s.epub";
  // The helper puts dir_ in front of its argument, so the full paths are made relative first.
  for (const fs::path& f : {a, b, s}) write(f.lexically_relative(dir_).string(), "bytes");
  const std::vector<fs::path> files = {a, b, s};
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> refused;
    // Folders follow the files by depth: "b1" and "s1", then "covers" and "src", then the root.
    // "b1" holds two of the files and the root lies above all three, yet each appears once.
    std::vector<fs::path> synced;
    bool ok;
    bool content_synced = false;
  } cases[] = {
      {"files in shared folders",
       {},
       {a, b, s, a.parent_path(), s.parent_path(), dir_ / "covers", dir_ / "src", dir_},
       true},
      {"their content synced before",
       {},
       {a.parent_path(), s.parent_path(), dir_ / "covers", dir_ / "src", dir_},
       true,
       true},
      {"a file refused", [&](const fs::path& p) { return p == b; }, {a}, false},
      {"a folder refused",
       [&](const fs::path& p) { return p == s.parent_path(); },
       {a, b, s, a.parent_path()},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SyncRecordingEnv env;
    env.refused = c.refused;
    auto status = sync_files_and_folders(files, dir_, env, c.content_synced);
    EXPECT_EQ(bool(status), c.ok);
    // With `b` refused only `a` is recorded: `s` is not tried and no folder is synced, so no
    // folder sync runs ahead of a file that failed.
    EXPECT_EQ(env.synced, c.synced);
  }
}

TEST_F(FilesTest, AtomicWriteCreatesFoldersReplacesAndSyncsOnRequest) {
  const fs::path dest = dir_ / "a" / "b" / "notes.json";
  FaultEnv env(FaultEnv::Fault::kNone);
  // Neither "a" nor "b" exists yet, so this call has to create both folders. Durability is left at
  // its buffered default, hence no sync.
  ASSERT_TRUE(write_file_atomically(dest, "first", env));
  EXPECT_FALSE(env.synced());
  ASSERT_TRUE(write_file_atomically(dest, "second", env, Durability::kSynced));
  EXPECT_TRUE(env.synced());
  EXPECT_EQ(read_file(dest), "second");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dest.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"notes.json"});
}

TEST_F(FilesTest, TemporaryDirectoriesArePrivateAndNeverShareAName) {
  auto first = create_temp_directory(dir_, ".stage-");
  auto second = create_temp_directory(dir_, ".stage-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const fs::path& made : {*first, *second}) {
    EXPECT_EQ(made.parent_path(), dir_);
    const std::string name = made.filename().string();
    // 7 bytes of ".stage-" and 6 random characters make 13.
    ASSERT_EQ(name.size(), 13u) << name;
    EXPECT_TRUE(name.starts_with(".stage-"));
    // The cast matters because isalnum is undefined for a negative char other than EOF.
    for (char c : name.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask leaves out the file type bits, so only the permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // The parent is not created on the way; a missing one is an error.
  auto missing = create_temp_directory(dir_ / "absent", ".stage-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
}

TEST_F(FilesTest, MoveCreatesParentsAndOverwrites) {
  const fs::path source = write("a.bin", "payload");
  const fs::path target = dir_ / "deep" / "er" / "b.bin";
  ASSERT_TRUE(move_file_across_dirs(source, target));
  EXPECT_EQ(read_file(target), "payload");
  EXPECT_FALSE(fs::exists(source));

  // The target exists from the move above. A missing source must fail without truncating or
  // removing it.
  auto missing = move_file_across_dirs(dir_ / "missing", target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
  EXPECT_EQ(read_file(target), "payload");
}

TEST_F(FilesTest, MoveAcrossFileSystemsCopiesAndRemovesSource) {
  struct stat tmp_stat, shm_stat;
  // Only different devices make the rename fail and force a copy. The order of the conditions
  // matters: both stat calls must succeed before their results are compared.
  if (::stat(dir_.c_str(), &tmp_stat) != 0 || ::stat("/dev/shm", &shm_stat) != 0 ||
      tmp_stat.st_dev == shm_stat.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  const fs::path source = write("cross.bin", "cross");
  ::chmod(source.c_str(), 0640);
  // The process id keeps runs that happen at the same time apart in the shared folder.
  const fs::path target =
      fs::path("/dev/shm") / fmt::format("bq_files_{}", ::getpid()) / "cross.bin";
  ASSERT_TRUE(move_file_across_dirs(source, target));
  EXPECT_EQ(read_file(target), "cross");
  // The copy has to carry over the mode 0640 set on the source, which a newly created file would
  // not have by itself.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(source));
  // The target lies outside dir_, so TearDown would not remove it.
  fs::remove_all(target.parent_path());
}

TEST_F(FilesTest, FinalizePartialDownload) {
  const fs::path partial = write("book.epub.partial", "new");
  // An older file under the final name is replaced by the finished download.
  write("book.epub", "older");
  const std::string final_path = (dir_ / "book.epub").string();
  // White space around the path is trimmed before use, and the returned path is the trimmed one
  // without ".partial".
  EXPECT_EQ(finalize_partial_download("  " + partial.string() + "\n").value(), final_path);
  EXPECT_EQ(read_file(final_path), "new");
  EXPECT_FALSE(fs::exists(partial));
  // A second call finds the final file.
  EXPECT_EQ(finalize_partial_download(partial.string()).value(), final_path);

  // Inputs that come back as they are, apart from trimming: no text, nothing before the suffix, no
  // suffix, a name that is not valid UTF-8, and a partial file that is missing while no final file
  // exists. That last point sets "gone.epub" apart from the repeated call above.
  const std::pair<std::string, std::string> unchanged[] = {
      {"", ""},
      {"   ", ""},
      {(dir_ / ".partial").string(), (dir_ / ".partial").string()},  // a name of 8 bytes
      {(dir_ / "plain.epub").string(), (dir_ / "plain.epub").string()},
      {(dir_ / "gone.epub.partial").string(), (dir_ / "gone.epub.partial").string()},
      {(dir_ / "bad\xFF.partial").string(), (dir_ / "bad\xFF.partial").string()},
  };
  for (const auto& [in, out] : unchanged)
    EXPECT_EQ(finalize_partial_download(in).value(), out) << in;

  // A directory in the way of the final name is not deleted.
  write("dir.epub.partial", "x");
  fs::create_directories(dir_ / "dir.epub" / "keep");
  // A file cannot be renamed over a directory, so the call fails and the download keeps its
  // partial name.
  auto blocked = finalize_partial_download((dir_ / "dir.epub.partial").string());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().sys_errno, 0);
  EXPECT_TRUE(fs::exists(dir_ / "dir.epub" / "keep"));
  EXPECT_TRUE(fs::exists(dir_ / "dir.epub.partial"));
}

TEST(SanitizeFileName, ReplacesTrimsAndLimits) {
  // Tests the 120-byte limit at a character boundary. After 118 letters the character would end at
  // byte 121 and is dropped whole; after 117 it ends at byte 120 and stays.
  const std::string han = "\xE5\xAD\x97";  // three bytes
  // One character gives one "_", however many bytes it has: the two bytes C2 85 are a single
  // control character. A stray byte FF also becomes one "_". White space and dots are trimmed even
  // when mixed, as in " . a . ".
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c?", "a_b_c_"},
      {"  ..report.. ", "report"},
      {"...", ""},
      {"", ""},
      {"x\\y*z\"<>|", "x_y_z____"},
      {std::string("tab\there\x7f") + "\xC2\x85", "tab_here__"},
      {"caf\xC3\xA9 " + han, "caf\xC3\xA9 " + han},
      {" . a . ", "a"},
      {std::string(200, 'a'), std::string(120, 'a')},
      {std::string(118, 'a') + han + "tail", std::string(118, 'a')},
      {std::string(117, 'a') + han + "tail", std::string(117, 'a') + han},
      {"bad\xFFname", "bad_name"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(sanitize_file_name(in), out) << testing::PrintToString(in);
}

TEST_F(FilesTest, ShareImageFileNames) {
  const std::string uuid = "0f8c2a6e-1d2b-4c3d-9e8f-0123456789ab";
  const std::string prefix = "Brindlequay-image-";
  // The 41 in the long names is a hyphen, 36 bytes of UUID and 4 of ".png". With the 18-byte
  // prefix, 196 letters give 18 + 196 + 41 = 255 bytes, the longest name accepted.
  const std::pair<std::string, bool> cases[] = {
      {prefix + uuid + ".png", true},
      {prefix + "My Title-" + uuid + ".jpg", true},
      {prefix + "\xE4\xB9\xA6-" + uuid + ".webp", true},
      {prefix + uuid + ".gif", true},
      {prefix + "0F8C2A6E-1D2B-4C3D-9E8F-0123456789AB.png", false},
      {prefix + uuid + ".PNG", false},
      {prefix + uuid + ".jpeg", false},
      {prefix + "title" + uuid + ".png", false},
      {prefix + uuid.substr(1) + ".png", false},
      {prefix + uuid, false},
      {"brindlequay-image-" + uuid + ".png", false},
      {prefix + "a|b-" + uuid + ".png", false},
      {prefix + std::string(255 - prefix.size() - 41, 't') + "-" + uuid + ".png",
       true},  // 255 bytes
      {prefix + std::string(256 - prefix.size() - 41, 't') + "-" + uuid + ".png",
       false},  // 256 bytes
  };
  for (const auto& [name, expected] : cases) {
    fs::path path = dir_ / name;
    // Common file systems refuse names above 255 bytes, so no file is written for that row, nor
    // for the one with "|".
    if (name.size() <= 255 && name.find('|') == std::string::npos) write(name, "img");
    EXPECT_EQ(is_share_image_file(path), expected) << name;
  }
  EXPECT_FALSE(is_share_image_file(
      dir_ / (prefix + "aaaaaaaa-1d2b-4c3d-9e8f-0123456789ab.png")));  // missing

  const fs::path target = write(prefix + uuid + ".png", "img");
  // The link's own name is well formed and its target is a valid image, so only being a link can
  // make the answer false.
  const fs::path link = dir_ / (prefix + "link-" + uuid + ".png");
  fs::create_symlink(target, link);
  EXPECT_FALSE(is_share_image_file(link));
  // Again a well-formed name, this time on a directory, which is not a regular file.
  fs::create_directories(dir_ / (prefix + "dir-" + uuid + ".png"));
  EXPECT_FALSE(is_share_image_file(dir_ / (prefix + "dir-" + uuid + ".png")));
}

TEST(ThemeBackgroundExtension, MapsFourMediaTypes) {
  // Letter case does not matter, and "image/jpeg" gives the shorter "jpg".
  const std::pair<const char*, const char*> ok[] = {{"image/png", "png"},
                                                    {"IMAGE/PNG", "png"},
                                                    {"image/jpeg", "jpg"},
                                                    {"image/gif", "gif"},
                                                    {"Image/WebP", "webp"}};
  for (const auto& [mime, ext] : ok)
    EXPECT_EQ(theme_background_extension_for_mime(mime).value(), ext) << mime;
  // The match is on the whole string: a leading space is not trimmed, and "image/jpg" is not
  // accepted for "image/jpeg".
  for (const char* mime : {" image/png", "image/jpg", "image/svg+xml", ""}) {
    auto result = theme_background_extension_for_mime(mime);
    ASSERT_FALSE(result) << mime;
    EXPECT_EQ(result.error().display(),
              std::string("unsupported theme background MIME type: ") + mime);
  }
}

TEST(CleanSourceExtension, KeepsAsciiLettersAndDigits) {
  // Other bytes are dropped, not replaced, so "..M-D" followed by a two-byte letter gives "md",
  // and dots alone give an empty string.
  const std::pair<const char*, const char*> cases[] = {{" .EPUB", "epub"}, {"tar.gz", "targz"},
                                                       {"...", ""},        {"", ""},
                                                       {"fb2", "fb2"},     {"..M-D\xC3\xA9", "md"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_source_extension(in), out) << in;
}

TEST_F(FilesTest, BoundedReadTakesRegularFilesUpToTheLimit) {
  using Kind = FileReadError::Kind;
  const fs::path file = write("book.fb2", "12345");
  const fs::path link = dir_ / "link.fb2";
  fs::create_symlink(file, link);
  fs::create_directories(dir_ / "folder");

  // The limit is inclusive: 5 bytes pass with a limit of 5 and are refused with 4.
  auto exact = read_file_bounded(file, 5);
  ASSERT_TRUE(exact);
  EXPECT_EQ(std::string(exact->begin(), exact->end()), "12345");
  EXPECT_TRUE(read_file_bounded(link, 5));

  struct Case {
    fs::path path;
    std::uint64_t limit;
    Kind kind;
    int sys_errno;
  };
  // Only the missing file has a system error number. The other two are refused on what was learned
  // about the file, so sys_errno stays 0.
  const std::vector<Case> cases = {
      {file, 4, Kind::kTooLarge, 0},
      {dir_ / "folder", 100, Kind::kNotRegular, 0},
      {dir_ / "missing.fb2", 100, Kind::kStat, ENOENT},
  };
  for (const Case& c : cases) {
    auto got = read_file_bounded(c.path, c.limit);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().kind, c.kind) << c.path;
    EXPECT_EQ(got.error().sys_errno, c.sys_errno) << c.path;
  }
}

TEST_F(FilesTest, WholeFileReadReportsTheSystemError) {
  // The length 3 is given because a string built from the literal alone would end at the zero
  // byte. The size check then shows that the read does not stop there either.
  auto bytes = read_file_bytes(write("a.mobi", std::string("x\0y", 3)));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 3u);
  auto missing = read_file_bytes(dir_ / "missing.mobi");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
  // The single invalid byte FF turns into the three bytes EF BF BD, which are U+FFFD in UTF-8.
  EXPECT_EQ(display_path(fs::path("bad\xff.pdf")), "bad\xef\xbf\xbd.pdf");
}

}  // namespace
}  // namespace bq
