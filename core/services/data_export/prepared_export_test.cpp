#include "core/services/data_export/prepared_export.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace bq::data_export {
namespace {

namespace fs = std::filesystem;

class PreparedExportTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq_prepared_export_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::string data =
        (std::filesystem::temp_directory_path() / "bq_prepared_export_data_XXXXXX").string();
    ASSERT_NE(::mkdtemp(data.data()), nullptr);
    data_ = data;
    // The saves that run as another user record their workspaces here too.
    fs::permissions(data_, fs::perms::all);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
    fs::remove_all(data_);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  Status save(std::string_view text, const fs::path& output) const {
    return save_prepared_export(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), output, data_);
  }
  size_t entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++n;
    return n;
  }
  fs::path dir_;
  fs::path data_;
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
      {"/", "missing export filename"},
      {dir_ / "..", "missing export filename"},
      {dir_ / "missing" / "out.png",
       "create export workspace: No such file or directory (os error 2)"},
  };
  for (const auto& [path, message] : cases) {
    auto saved = save("x", path);
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error().chain(), message);
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(PreparedExportTest, AFailingPrepareLeavesTheDestinationAndNoWorkspace) {
  const fs::path out = dir_ / "out.zip";
  std::ofstream(out) << "old";
  const auto saved = save_prepared_export(
      out,
      [](const fs::path& prepared) -> Status {
        std::ofstream(prepared) << "half";
        return fail("prepare failed");
      },
      data_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "prepare failed");
  EXPECT_EQ(read(out), "old");
  EXPECT_EQ(entries(), 1u);
}

// Runs `body` in a child (as another user when root, whom permissions do not
// stop) and returns what it wrote to the pipe.
std::string in_child(const std::function<std::string()>& body, bool as_other_user) {
  return bq::test_support::run_in_child([&] {
    return !as_other_user || ::geteuid() != 0 || ::setuid(65534) == 0 ? body() : "setuid failed";
  });
}

// A folder that refuses new files gets no workspace: the file is prepared in
// the temporary directory and copied into place, which works for a writable
// file there and not for a new name.
TEST_F(PreparedExportTest, AFolderThatRefusesNewFilesIsWrittenByCopy) {
  const fs::path out = dir_ / "out.png";
  const fs::path temp = dir_ / "temp";
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms::all);
  ::setenv("TMPDIR", temp.c_str(), 1);
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  std::ofstream(folder / "out.png") << "old";
  fs::permissions(folder / "out.png", fs::perms::all, fs::perm_options::replace);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const auto attempt = [&](const fs::path& target) {
    return in_child(
        [&] {
          auto saved = save("new", target);
          return saved ? std::string("saved") : saved.error().chain();
        },
        true);
  };
  EXPECT_EQ(attempt(folder / "out.png"), "saved");
  EXPECT_EQ(attempt(folder / "other.png"),
            "open selected export file: Permission denied (os error 13)");
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(read(folder / "out.png"), "new");
  EXPECT_FALSE(fs::exists(folder / "other.png"));
  EXPECT_TRUE(fs::is_empty(temp));
  ::unsetenv("TMPDIR");
  (void)out;
}

// A copy that fails part-way (here at a file size limit) deletes a
// destination it created and gives an existing one its former bytes back.
TEST_F(PreparedExportTest, AFailedCopyKeepsTheFormerDestination) {
  const fs::path workspace = dir_ / ".brindlequay-save-abcdef";
  fs::create_directories(workspace);
  const fs::path prepared = workspace / "library.zip";
  std::ofstream(prepared) << std::string(200000, 'n');
  struct Case {
    std::string before;  // empty: no destination
  };
  for (const Case& c : {Case{"the former archive"}, Case{""}}) {
    const fs::path destination = dir_ / "library.zip";
    fs::remove(destination);
    if (!c.before.empty()) std::ofstream(destination) << c.before;
    const std::string result = in_child(
        [&] {
          ::signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{65536, 65536};
          ::setrlimit(RLIMIT_FSIZE, &limit);
          auto copied = open_export_target_file(prepared, destination);
          return copied ? std::string("copied") : copied.error().chain();
        },
        false);
    EXPECT_EQ(result, "write selected export file: File too large (os error 27)");
    if (c.before.empty()) {
      EXPECT_FALSE(fs::exists(destination));
    } else {
      EXPECT_EQ(read(destination), c.before);
    }
  }
  // Without a limit the copy replaces the former bytes whole.
  std::ofstream(dir_ / "library.zip") << "the former archive";
  ASSERT_TRUE(open_export_target_file(prepared, dir_ / "library.zip"));
  EXPECT_EQ(read(dir_ / "library.zip"), std::string(200000, 'n'));
}

// A destination that cannot be replaced (here a folder of that name) fails at
// the rename, and the prepared file is removed with its workspace.
TEST_F(PreparedExportTest, AFailedRenameLeavesNoWorkspace) {
  const fs::path out = dir_ / "taken";
  fs::create_directories(out / "inside");
  auto refused = save("new", out);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().chain().starts_with("replacement destination is not a file: "))
      << refused.error().chain();
  EXPECT_TRUE(fs::is_directory(out / "inside"));
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace bq::data_export
