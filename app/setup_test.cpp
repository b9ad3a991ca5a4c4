#include "app/setup.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace bq::app {
namespace {

namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-setup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(SetupTest, CreatesTheDataDirectoryAndAWalDatabase) {
  fs::path dir = root_ / "nested" / "com.morvai.brindlequay";
  auto setup = run_app_setup(dir);
  ASSERT_TRUE(setup) << setup.error().chain();
  EXPECT_TRUE(fs::is_regular_file(dir / "data.db"));
  auto mode = db::query_optional<std::string>(setup->db, "PRAGMA journal_mode", &db::Statement::text);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->value_or(""), "wal");
}

TEST_F(SetupTest, FailsWithTheStepWhenTheDirectoryCannotBeMade) {
  fs::path file = root_ / "occupied";
  std::ofstream(file) << "x";
  auto setup = run_app_setup(file / "app");
  ASSERT_FALSE(setup);
  EXPECT_NE(setup.error().chain().find("create application data directory"), std::string::npos);
}

TEST_F(SetupTest, ReportsADatabaseThatIsNotSqlite) {
  fs::path dir = root_ / "app";
  fs::create_directories(dir);
  std::ofstream(dir / "data.db") << std::string(4096, 'z');
  auto setup = run_app_setup(dir);
  ASSERT_FALSE(setup);
  EXPECT_NE(setup.error().chain().find("file is not a database"), std::string::npos)
      << setup.error().chain();
}

}  // namespace
}  // namespace bq::app
