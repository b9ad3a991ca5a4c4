#include "core/services/books/local_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace bq::books {
namespace {

TEST(UniqueDestinationPathTest, NumbersTakenNamesAndRefusesWhenAllAreTaken) {
  auto dir = std::filesystem::temp_directory_path() / ("bq-unique-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto first = unique_destination_path(dir, "id", ".epub");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "id.epub");
  std::ofstream(dir / "id.epub") << "x";
  auto second = unique_destination_path(dir, "id", ".epub");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "id-1.epub");
  for (int n = 1; n <= 999; ++n) std::ofstream(dir / ("id-" + std::to_string(n) + ".epub")) << "x";
  EXPECT_FALSE(unique_destination_path(dir, "id", ".epub"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::books
