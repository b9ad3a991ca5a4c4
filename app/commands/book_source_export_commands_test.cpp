/*
 * Runs the export commands by name against a temporary data folder and compares the JSON reply,
 * the error text and the bytes on disk. The fixture stores three book rows and two source files,
 * and each test works from that fresh set. The tests cover the name offered for saving, a copy to
 * a chosen path, and copies into a folder whose names are partly or wholly taken.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class BookSourceExportCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // Each row is a different case: b1 has a title with characters unfit for a file name, b2 a
    // title of dots and a source without an extension, b3 a path of blanks only.
    exec(
        "INSERT INTO books (uuid, title, path) VALUES ('b1', 'Keeper: a / story', "
        "'src/b1/b1.source.epub'), ('b2', '...', 'src/b2/b2source'), ('b3', 'Blank', '  ')");
    write(dir_ / "app" / "src" / "b1" / "b1.source.epub", "epub bytes");
    write(dir_ / "app" / "src" / "b2" / "b2source", "raw");
    fs::create_directories(dir_ / "out");
  }
  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // command reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(BookSourceExportCommandsTest, TheSaveDialogIsOfferedANameTypeAndSize) {
  // The colon and slash drop out of "Keeper: a / story" and the spaces around them shrink to one.
  // The size 10 is the length of "epub bytes".
  EXPECT_EQ(ok("get_book_source_export_info", {{"bookUuid", "b1"}}),
            json::parse(R"({"default_filename":"Keeper a story.epub",)"
                        R"("mime":"application/epub+zip","size":10})"));
  // Nothing of "..." is usable as a name, so the fallback title is offered, with no extension and
  // the general binary type.
  EXPECT_EQ(ok("get_book_source_export_info", {{"bookUuid", "b2"}}),
            json::parse(R"({"default_filename":"Untitled Book",)"
                        R"("mime":"application/octet-stream","size":3})"));
  for (const char* command : {"get_book_source_export_info", "export_book_source_to_directory"}) {
    EXPECT_EQ(error(command, {{"bookUuid", "b3"}, {"directoryPath", (dir_ / "out").string()}}),
              "book has no attached source file")
        << command;
  }
  EXPECT_EQ(error("get_book_source_export_info", {{"bookUuid", "zz"}}), "book not found");
}

TEST_F(BookSourceExportCommandsTest, ExportsToAFileAndIntoAFolder) {
  const fs::path chosen = dir_ / "out" / "mine.epub";
  // An older file sits at the chosen path to show that this command replaces it, unlike the folder
  // export.
  write(chosen, "old");
  EXPECT_EQ(ok("export_book_source_to_file", {{"bookUuid", "b1"}, {"outputPath", chosen.string()}}),
            json({{"output_path", chosen.string()}, {"filename", "mine.epub"}}));
  EXPECT_EQ(read(chosen), "epub bytes");
  EXPECT_EQ(error("export_book_source_to_file",
                  {{"bookUuid", "b1"}, {"outputPath", (dir_ / "out").string()}}),
            "Choose a file name, not a folder.");
  EXPECT_EQ(error("export_book_source_to_directory",
                  {{"bookUuid", "b1"}, {"directoryPath", chosen.string()}}),
            "Choose a valid folder.");

  const json first = ok("export_book_source_to_directory",
                        {{"bookUuid", "b1"}, {"directoryPath", (dir_ / "out").string()}});
  EXPECT_EQ(first.at("filename"), "Keeper a story.epub");
  // The first copy now holds the plain name, so the same export gets the suffix "-1".
  const json second = ok("export_book_source_to_directory",
                         {{"bookUuid", "b1"}, {"directoryPath", (dir_ / "out").string()}});
  EXPECT_EQ(second.at("filename"), "Keeper a story-1.epub");
  EXPECT_EQ(read(second.at("output_path").get<std::string>()), "epub bytes");
  expect_save_workspaces_recorded_and_gone();
}

TEST_F(BookSourceExportCommandsTest, AFolderWhoseNamesAreAllTakenIsRefusedAndKept) {
  const fs::path out = dir_ / "full";
  write(out / "Keeper a story.epub", "kept");
  // The plain name and the suffixes 1 to 999 make 1000 taken names, which uses up the range the
  // command tries.
  for (int n = 1; n <= 999; ++n) write(out / fmt::format("Keeper a story-{}.epub", n), "kept");
  const std::string text = error("export_book_source_to_directory",
                                 {{"bookUuid", "b1"}, {"directoryPath", out.string()}});
  EXPECT_NE(text.find("no free file name"), std::string::npos) << text;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    ++files;
    EXPECT_EQ(read(entry.path()), "kept") << entry.path();
  }
  EXPECT_EQ(files, 1000u);
}

}  // namespace
}  // namespace bq::app::commands
