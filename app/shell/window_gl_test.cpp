/*
 * Checks device detection against made-up device directories, and the GL settings by changing this
 * process's own environment. The first test builds a new directory for each case and removes it
 * afterwards. The second saves the variables before clearing them and puts them back at the end,
 * so tests that run later find what was there before.
 */
#include "app/shell/window_gl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/files.h"

namespace bq::app::shell {
namespace {

TEST(WindowGl, AGraphicsDeviceIsADrmNodeOrAnNvidiaDevice) {
  struct Case {
    std::vector<std::string> entries;  // a trailing "/" makes a directory
    bool expected;
  };
  // Entries are created in the order listed, so "dri/" has to come before "dri/card0": ofstream
  // makes no parent directory. "dri/by-path/" covers a name in dri/ that matches neither prefix.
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
        // A regular file will do, since has_graphics_device compares names and not file types.
        std::ofstream(path).put('\0');
      }
    }
    EXPECT_EQ(has_graphics_device(dev), c.expected) << testing::PrintToString(c.entries);
    std::filesystem::remove_all(dev);
  }
  EXPECT_FALSE(has_graphics_device("/nonexistent-device-dir"));
}

// Without a graphics device every variable is set, except one the user has
// set already; with one, none is.
TEST(WindowGl, WithoutAGraphicsDeviceTheWindowSideIsToldToLeaveGlAlone) {
  const char* const names[] = {"GDK_GL", "WEBKIT_WEB_RENDER_DEVICE_FILE",
                               "WEBKIT_DISABLE_DMABUF_RENDERER"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // nullopt keeps "was not set" apart from "was set to an empty string", so the loop at the end
    // knows when to unset.
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  const auto value_of = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
  };

  leave_gl_unset(true);
  for (const char* name : names) EXPECT_EQ(value_of(name), "(unset)") << name;

  // Differs from the "disable" of the settings table, so an overwrite would show.
  setenv("GDK_GL", "gles", 1);
  leave_gl_unset(false);
  EXPECT_EQ(value_of("GDK_GL"), "gles");
  EXPECT_EQ(value_of("WEBKIT_WEB_RENDER_DEVICE_FILE"), "/dev/null");
  EXPECT_EQ(value_of("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");

  // The two WEBKIT variables still hold their values from the call above; GDK_GL alone is open to
  // be written again.
  unsetenv("GDK_GL");
  leave_gl_unset(false);
  EXPECT_EQ(value_of("GDK_GL"), "disable");

  for (const auto& [name, value] : saved) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace
}  // namespace bq::app::shell
