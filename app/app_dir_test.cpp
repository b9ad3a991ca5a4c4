/*
 * Checks the directory lookup under controlled environment variables and the database opener on a
 * real temporary folder. ScopedEnv sets the variables for one block, so one case does not shape
 * the next. The database test goes through three states in order: no file, a file made by a
 * writable connection, and a read-only connection that must refuse an insert.
 */
#include "app/app_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/scoped_env.h"

namespace bq::app {
namespace {

using test_support::ScopedEnv;

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/xdg", "/home/u", "/xdg/com.morvai.brindlequay"},
      {nullptr, "/home/u", "/home/u/.local/share/com.morvai.brindlequay"},
      {"", "/home/u", "/home/u/.local/share/com.morvai.brindlequay"},
      {"relative/dir", "/home/u", "/home/u/.local/share/com.morvai.brindlequay"},
  };
  for (const Case& c : cases) {
    // A null value stands for an unset variable, as the failure text below shows.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = default_app_data_dir();
    ASSERT_TRUE(dir) << dir.error().display();
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace bq::app

namespace bq::app {
namespace {

TEST(AppDatabaseConnection, IsReadOnlyAndNeverCreatesTheFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-appdir-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
  // the real folder name only after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;

  auto missing = open_app_database_connection(dir);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(std::filesystem::exists(dir / "data.db"));

  {
    // The writable connection goes away at the end of this block, before the read-only one opens.
    auto rw = db::Connection::open(dir / "data.db");
    ASSERT_TRUE(rw);
    ASSERT_TRUE(rw->exec("CREATE TABLE t(x)"));
  }
  auto ro = open_app_database_connection(dir);
  ASSERT_TRUE(ro) << ro.error().display();
  auto write = ro->exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().display().find("readonly"), std::string::npos) << write.error().display();
  std::filesystem::remove_all(dir);
}

TEST(AppDataDir, CacheAndConfigFollowTheirXdgVariables) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(default_app_cache_dir()->string(), "/home/u/.cache/com.morvai.brindlequay");
    EXPECT_EQ(default_app_config_dir()->string(), "/cfg/com.morvai.brindlequay");
  }
}

}  // namespace
}  // namespace bq::app
