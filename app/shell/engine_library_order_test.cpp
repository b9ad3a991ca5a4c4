#include "app/shell/engine_library_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace bq::app::shell {
namespace {

TEST(EngineLibraryOrder, PreloadsOnlyTheLibrariesThisProcessHasLoaded) {
  const char* before = std::getenv("LD_PRELOAD");
  const std::string saved = before ? before : "";
  unsetenv("LD_PRELOAD");

  const std::vector<std::string> added =
      order_engine_libraries({"libc.so.6", "libbq-not-loaded-anywhere.so.9"});
  EXPECT_EQ(added, std::vector<std::string>{"libc.so.6"});
  ASSERT_NE(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_STREQ(std::getenv("LD_PRELOAD"), "libc.so.6");

  if (before)
    setenv("LD_PRELOAD", saved.c_str(), 1);
  else
    unsetenv("LD_PRELOAD");
}

}  // namespace
}  // namespace bq::app::shell
