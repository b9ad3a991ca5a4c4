#include "app/app_dir.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace bq::app {
namespace {

// Sets an environment variable for the scope of one test case.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = default_app_data_dir();
    ASSERT_TRUE(dir) << dir.error().display();
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace bq::app
