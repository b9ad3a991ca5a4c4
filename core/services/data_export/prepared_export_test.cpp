#include "core/services/data_export/prepared_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bq::data_export {
namespace {

namespace fs = std::filesystem;

class PreparedExportTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq_prepared_export_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  static Status save(std::string_view text, const fs::path& output) {
    return save_prepared_export(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), output);
  }
  size_t entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++n;
    return n;
  }
  fs::path dir_;
};

TEST_F(PreparedExportTest, WritesAndReplacesLeavingOnlyTheFile) {
  const fs::path out = dir_ / "image.png";
  ASSERT_TRUE(save("first", out));
  EXPECT_EQ(read(out), "first");
  ASSERT_TRUE(save("second, longer", out));
  EXPECT_EQ(read(out), "second, longer");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(PreparedExportTest, Failures) {
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "folder" / "", "missing export filename"},
      {dir_ / "missing" / "out.png",
       "create staged Thoughts export: No such file or directory (os error 2)"},
  };
  for (const auto& [path, message] : cases) {
    auto saved = save("x", path);
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error().chain(), message);
  }
  EXPECT_EQ(entries(), 0u);
}

// A folder that refuses new files refuses the save: the old file is never
// rewritten in place, where an interrupted copy would leave it half written.
TEST_F(PreparedExportTest, AReadOnlyFolderFailsAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path out = dir_ / "out.png";
  std::ofstream(out) << "old";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  for (const fs::path& target : {out, dir_ / "other.png"}) {
    auto refused = save("new", target);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().chain(),
              "create staged Thoughts export: Permission denied (os error 13)");
  }
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(read(out), "old");
  EXPECT_EQ(entries(), 1u);
}

// A destination that cannot be replaced (here a folder of that name) fails at
// the rename, and the staged copy is removed.
TEST_F(PreparedExportTest, AFailedRenameLeavesNoStagedFile) {
  const fs::path out = dir_ / "taken";
  fs::create_directories(out / "inside");
  auto refused = save("new", out);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().chain().starts_with("replace Thoughts export destination: "))
      << refused.error().chain();
  EXPECT_TRUE(fs::is_directory(out / "inside"));
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace bq::data_export
