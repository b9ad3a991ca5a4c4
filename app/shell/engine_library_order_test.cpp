/*
 * Checks that of one loaded and one unknown library only the loaded one is returned and put in
 * LD_PRELOAD.
 */
#include "app/shell/engine_library_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/scoped_env.h"

namespace bq::app::shell {
namespace {

TEST(EngineLibraryOrder, PreloadsOnlyTheLibrariesThisProcessHasLoaded) {
  // Starts without the variable, so the exact comparison below sees only what this call added.
  const test_support::ScopedEnv unset("LD_PRELOAD", nullptr);

  const std::vector<std::string> added =
      order_engine_libraries({"libc.so.6", "libbq-not-loaded-anywhere.so.9"});
  EXPECT_EQ(added, std::vector<std::string>{"libc.so.6"});
  ASSERT_NE(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_STREQ(std::getenv("LD_PRELOAD"), "libc.so.6");
}

}  // namespace
}  // namespace bq::app::shell
