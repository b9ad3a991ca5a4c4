/*
 * Runs the exports on real files, in a temporary directory that each test sets up afresh, and
 * checks both what they return and what is left on disk. The fixture provides one stored book and
 * an empty output folder; the tests vary the target, the names already taken or the source. Two
 * tests replace the source with a named pipe, which lets them hold a copy halfway and look at the
 * folder at that moment. Counting the entries of the output folder is how the tests notice a
 * staged file or workspace left behind.
 */
#include "core/services/books/source_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "core/services/data_export/prepared_export.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

class SourceExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side apart; the remove_all below clears
    // what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("bq-source-export-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    write(dir_ / "src.epub", "book bytes");
    // The last value is the size: "book bytes" is 10 bytes long.
    source_ = {(dir_ / "src.epub").string(), "Keeper.epub", "application/epub+zip", 10};
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Writes the first half of the book into `writer` and waits until a file
  // under the output folder (in a hidden workspace) holds it.
  void feed_first_half(std::ofstream& writer) const {
    // The workspace's name is not known here, so each regular file below the folder is read and
    // compared whole; one that holds less than the full half does not count yet.
    const auto staged_half = [&] {
      for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out"))
        if (entry.is_regular_file() && read(entry.path()) == "first half, ") return true;
      return false;
    };
    // Without the flush the bytes could stay in the stream's buffer, and the exporter would wait
    // on an empty pipe.
    writer << "first half, " << std::flush;
    // The wait is bounded so that a copy that never shows up fails the check below instead of
    // looping for good.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!staged_half() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(staged_half());
  }
  fs::path dir_;
  library::books::BookSourceFile source_;
};

TEST_F(SourceExportTest, ChosenPathsAreCheckedFirst) {
  write(dir_ / "a-file", "x");
  const struct {
    bool to_file;
    std::string path;
    std::optional<std::string> message;
  } cases[] = {
      {true, "", "Choose a valid file."},
      {true, (dir_ / "out").string(), "Choose a file name, not a folder."},
      {true, (dir_ / "new.epub").string(), std::nullopt},
      {true, (dir_ / "a-file").string(), std::nullopt},
      {false, "", "Choose a valid folder."},
      {false, (dir_ / "a-file").string(), "Choose a valid folder."},
      {false, (dir_ / "missing").string(), "Choose a valid folder."},
      {false, (dir_ / "out").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    const Status checked =
        c.to_file ? check_export_file_target(c.path) : check_export_directory(c.path);
    // A passed check becomes nullopt, so one comparison covers the accepted paths and the exact
    // message of the refused ones.
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().display()), c.message)
        << c.path;
  }
}

TEST_F(SourceExportTest, AFileExportReplacesTheChosenFile) {
  write(dir_ / "out" / "old.epub", "old");
  auto done = export_book_source_to_file(source_, dir_ / "out" / "old.epub", dir_ / "data");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->filename, "old.epub");
  EXPECT_EQ(read(dir_ / "out" / "old.epub"), "book bytes");
  // One entry means that the replaced file is all there is: no staging workspace stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
}

TEST_F(SourceExportTest, FolderExportsNumberTakenNamesAndNeverOverwrite) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto done = export_book_source_to_directory(source_, dir_ / "out", dir_ / "data");
    ASSERT_TRUE(done) << done.error().display();
    names.push_back(done->filename);
    EXPECT_EQ(read(done->output_path), "book bytes");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Keeper.epub", "Keeper-1.epub", "Keeper-2.epub"}));

  // The loop above took the plain name and the numbers 1 and 2; with 3 to 999 filled here, no name
  // is left to try.
  for (int n = 3; n <= 999; ++n)
    write(dir_ / "out" / ("Keeper-" + std::to_string(n) + ".epub"), "mine");
  write(dir_ / "out" / "Keeper.epub", "mine");
  auto full = export_book_source_to_directory(source_, dir_ / "out", dir_ / "data");
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().display().find("no free file name"), std::string::npos);
  EXPECT_EQ(read(dir_ / "out" / "Keeper.epub"), "mine");
  EXPECT_EQ(read(dir_ / "out" / "Keeper-999.epub"), "mine");
  // The plain name and the numbers 1 to 999 make 1000 entries, so the failed export added none.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1000);
}

// The chosen name holds the book only once it is whole, so that a save cut
// off midway (the program killed) leaves no part of a book under it. The
// book is read from a pipe the test fills in two halves.
TEST_F(SourceExportTest, AFolderExportNamesTheCopyOnlyOnceWhole) {
  const fs::path pipe = dir_ / "slow.epub";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The recorded size stays 10 while 12 + 11 = 23 bytes pass through the pipe, so the test also
  // requires the copy to run to the end of the input.
  source_.path = pipe.string();
  std::optional<Result<BookSourceExportResult>> done;
  // Opening a pipe for reading blocks until a writer opens it, and the other way round, so the
  // export needs a thread of its own.
  std::thread exporter(
      [&] { done = export_book_source_to_directory(source_, dir_ / "out", dir_ / "data"); });
  {
    // The end of this block closes the pipe. The exporter sees the end of the book only then, so
    // the join has to come after it.
    std::ofstream writer(pipe, std::ios::binary);
    feed_first_half(writer);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "Keeper.epub"));
    writer << "second half";
  }
  exporter.join();
  ASSERT_TRUE(done && *done) << (done ? done->error().display() : "no answer");
  EXPECT_EQ((*done)->filename, "Keeper.epub");
  EXPECT_EQ(read(dir_ / "out" / "Keeper.epub"), "first half, second half");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
}

// A folder export killed midway leaves nothing under the chosen name, and
// what it had copied sits in a workspace that the next start sweeps. Before,
// the hidden copy beside the name stayed for good.
TEST_F(SourceExportTest, AFolderExportKilledMidwayLeavesNothingTheStartDoesNotSweep) {
  const fs::path pipe = dir_ / "slow.epub";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  source_.path = pipe.string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so that it never runs the rest of the test or the fixture's
  // TearDown on the shared directory.
  if (child == 0) {
    (void)export_book_source_to_directory(source_, dir_ / "out", dir_ / "data");
    ::_exit(0);
  }
  {
    // The writer stays open until the child has been reaped: closing it earlier would end the
    // input and could let the copy finish.
    std::ofstream writer(pipe, std::ios::binary);
    feed_first_half(writer);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Shows that the child died by the signal and did not reach its _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  EXPECT_FALSE(fs::exists(dir_ / "out" / "Keeper.epub"));
  // The sweep is given only the data directory, so it can find the workspace in the output folder
  // only through what the export recorded there.
  auto swept = data_export::clear_abandoned_save_workspaces(dir_ / "data");
  ASSERT_TRUE(swept) << swept.error().chain();
  EXPECT_EQ(swept->files, 1u);
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(SourceExportTest, AnUnreadableSourceLeavesNoPartialCopy) {
  source_.path = (dir_ / "gone.epub").string();
  auto failed = export_book_source_to_directory(source_, dir_ / "out", dir_ / "data");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

}  // namespace
}  // namespace bq::books
