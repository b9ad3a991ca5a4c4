#include "core/services/data_export/prepared_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
       "create staged export: No such file or directory (os error 2)"},
  };
  for (const auto& [path, message] : cases) {
    auto saved = save("x", path);
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error().chain(), message);
  }
  EXPECT_EQ(entries(), 0u);
}

// A folder that refuses new files refuses the save, also when the old file
// itself could be written: it is never rewritten in place, where an
// interrupted copy would leave it half written. Root is not refused by
// permissions, so as root the save runs in a child as another user.
TEST_F(PreparedExportTest, AFolderThatRefusesNewFilesFailsAndKeepsTheOldFile) {
  const fs::path out = dir_ / "out.png";
  std::ofstream(out) << "old";
  fs::permissions(out, fs::perms::all, fs::perm_options::replace);
  const auto attempt = [&](const fs::path& target) -> std::string {
    auto refused = save("new", target);
    return refused ? "saved" : refused.error().chain();
  };
  std::vector<std::string> results;
  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    results = {attempt(out), attempt(dir_ / "other.png")};
    fs::permissions(dir_, fs::perms::owner_all);
  } else {
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& target : {out, dir_ / "other.png"}) {
      int pipe_fds[2];
      ASSERT_EQ(::pipe(pipe_fds), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string result = ::setuid(65534) == 0 ? attempt(target) : "setuid failed";
        (void)!::write(pipe_fds[1], result.data(), result.size());
        ::_exit(0);
      }
      ::close(pipe_fds[1]);
      std::string result;
      char buffer[256];
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, n);
      ::close(pipe_fds[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      results.push_back(result);
    }
  }
  for (const auto& result : results)
    EXPECT_EQ(result, "create staged export: Permission denied (os error 13)");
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
  EXPECT_TRUE(refused.error().chain().starts_with("replace export destination: "))
      << refused.error().chain();
  EXPECT_TRUE(fs::is_directory(out / "inside"));
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace bq::data_export
