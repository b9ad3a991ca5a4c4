/*
 * Checks reading and archiving against real files in a temporary directory made anew for each
 * test. Inputs go under "in" and the archive under "app". Besides messages and returned fields,
 * the tests compare which files remain in the archive folder, which shows how far a failed run
 * got.
 */
#include "core/services/clippings/clippings_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace bq::clippings {
namespace {

namespace fs = std::filesystem;

class ClippingsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes running at once out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("bq-clippings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name, std::string_view bytes) {
    const fs::path path = dir_ / "in" / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Gives extensions only, as the names hold a random uuid, and sorts them because directory order
  // is unspecified. An empty list also stands for a folder that was never created.
  std::vector<std::string> archived() {
    std::vector<std::string> names;
    const fs::path raw = dir_ / "app" / "kindle" / "clippings" / "raw";
    if (!fs::exists(raw)) return names;
    for (const auto& e : fs::directory_iterator(raw)) names.push_back(e.path().extension());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(ClippingsFilesTest, ReadingRefusesWhatIsNoUtf8TextFile) {
  EXPECT_EQ(*read_kindle_clippings_file(file("ok.txt", "\xEF\xBB\xBFtext")), "\xEF\xBB\xBFtext");
  const std::pair<fs::path, std::string> refused[] = {
      {dir_ / "missing.txt", "No such file or directory (os error 2)"},
      {dir_ / "in", "Is a directory (os error 21)"},
      {file("latin1.txt", "caf\xE9"), std::string(kNotUtf8)},
  };
  for (const auto& [path, message] : refused) {
    auto read = read_kindle_clippings_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().display(), message);
  }
}

TEST_F(ClippingsFilesTest, AnArchivedFileKeepsItsTextAndMetadata) {
  const fs::path source = file("Notes From Kindle.txt", "Book\nclip");
  auto first = archive_kindle_clippings_file(dir_ / "app", source, 1700000000);
  ASSERT_TRUE(first) << first.error().display();
  // Same source and same time as before, so only the uuid can make the two paths differ.
  auto second = archive_kindle_clippings_file(dir_ / "app", source, 1700000000);
  ASSERT_TRUE(second);
  EXPECT_NE(first->raw_path, second->raw_path);
  EXPECT_EQ(first->text, "Book\nclip");
  // 4 bytes for "Book", 1 for the line break and 4 for "clip".
  EXPECT_EQ(first->bytes, 9u);
  EXPECT_EQ(first->source_internal_path, "Notes From Kindle.txt");
  EXPECT_TRUE(
      fs::path(first->raw_path).filename().string().starts_with("MyClippings-upload-1700000000-"));
  std::ifstream meta(first->metadata_path);
  const std::string written((std::istreambuf_iterator<char>(meta)), {});
  EXPECT_EQ(
      written,
      R"({"archived_at":1700000000,"source":"manual_txt","source_file_name":"Notes From Kindle.txt"})");
  EXPECT_EQ(archived(), (std::vector<std::string>{".json", ".json", ".txt", ".txt"}));
}

TEST_F(ClippingsFilesTest, ArchiveFailuresNameTheirStep) {
  // `left` tells the step reached: the first two cases fail before the copy and leave nothing, the
  // last two after it but before the metadata, leaving a lone .txt.
  const struct {
    fs::path source;
    std::string message;
    std::vector<std::string> left;
  } cases[] = {
      {dir_ / "missing.txt", "Cannot read the TXT file", {}},
      {dir_ / "in", "Choose a My Clippings.txt file.", {}},
      {file("empty.txt", ""), "My Clippings.txt is empty.", {".txt"}},
      {file("gbk.txt", "\xC4\xE3\xBA\xC3"), "Cannot read the Kindle Clippings text", {".txt"}},
  };
  for (const auto& c : cases) {
    // Without this, files left by the case before would be counted too.
    fs::remove_all(dir_ / "app");
    auto archive = archive_kindle_clippings_file(dir_ / "app", c.source, 1);
    ASSERT_FALSE(archive) << c.source;
    EXPECT_EQ(archive.error().display(), c.message);
    EXPECT_EQ(archived(), c.left) << c.source;
  }
}

}  // namespace
}  // namespace bq::clippings
