#include "core/services/books/local_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace bq::books {
namespace {

namespace fs = std::filesystem;

TEST(UniqueDestinationPathTest, NumbersTakenNamesAndRefusesWhenAllAreTaken) {
  const fs::path dir = fs::temp_directory_path() / ("bq-unique-" + std::to_string(::getpid()));
  const struct {
    std::string wanted;
    std::vector<std::string> taken;
    std::string chosen;
  } cases[] = {
      {"id.epub", {}, "id.epub"},
      {"id.epub", {"id.epub"}, "id-1.epub"},
      {"id.epub", {"id.epub", "id-1.epub", "id-3.epub"}, "id-2.epub"},
      {"id", {"id"}, "id-1"},
      {"My Book.tar.gz", {"My Book.tar.gz"}, "My Book.tar-1.gz"},
      {".epub", {".epub"}, ".epub-1"},
      {"dir.pdf", {"dir.pdf/"}, "dir-1.pdf"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& name : c.taken) {
      if (name.ends_with('/')) {
        fs::create_directories(dir / name);
      } else {
        std::ofstream(dir / name) << "x";
      }
    }
    auto chosen = unique_destination_path(dir / c.wanted);
    ASSERT_TRUE(chosen) << c.wanted;
    EXPECT_EQ(chosen->filename(), c.chosen) << c.wanted;
  }

  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "id.epub") << "x";
  for (int n = 1; n <= 999; ++n) std::ofstream(dir / ("id-" + std::to_string(n) + ".epub")) << "x";
  auto none = unique_destination_path(dir / "id.epub");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().display().find("no free file name for id.epub"), std::string::npos);
  // A dangling symbolic link is a taken name too.
  fs::remove(dir / "id-500.epub");
  fs::create_symlink(dir / "nowhere", dir / "id-500.epub");
  EXPECT_FALSE(unique_destination_path(dir / "id.epub"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bq::books
