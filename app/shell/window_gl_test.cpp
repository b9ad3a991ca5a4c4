#include "app/shell/window_gl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/utils/files.h"

namespace bq::app::shell {
namespace {

TEST(WindowGl, AGraphicsDeviceIsADrmNodeOrAnNvidiaDevice) {
  struct Case {
    std::vector<std::string> entries;  // a trailing "/" makes a directory
    bool expected;
  };
  const Case cases[] = {
      {{}, false},
      {{"dri/"}, false},
      {{"dri/", "dri/by-path/"}, false},
      {{"null", "tty0", "fb0"}, false},
      {{"dri/", "dri/renderD128"}, true},
      {{"dri/", "dri/card0"}, true},
      {{"nvidia0", "nvidiactl"}, true},
  };
  const auto root = std::filesystem::temp_directory_path();
  for (const Case& c : cases) {
    auto made = create_temp_directory(root, "bq-dev-");
    ASSERT_TRUE(made);
    const std::filesystem::path dev = *made;
    for (const std::string& entry : c.entries) {
      const auto path = dev / entry;
      if (entry.ends_with('/')) {
        std::filesystem::create_directories(path);
      } else {
        std::ofstream(path).put('\0');
      }
    }
    EXPECT_EQ(has_graphics_device(dev), c.expected) << testing::PrintToString(c.entries);
    std::filesystem::remove_all(dev);
  }
  EXPECT_FALSE(has_graphics_device("/nonexistent-device-dir"));
}

}  // namespace
}  // namespace bq::app::shell
