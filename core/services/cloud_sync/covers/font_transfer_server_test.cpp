// A user font imported on one device reaches the other through lighttpd in
// normal runs: its file as a content object, its record through the log.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/utils/sha256.h"
#include "testing/sync/lighttpd_devices.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using FontTransferOnServer = testing::LighttpdDevicesTest;

TEST_F(FontTransferOnServer, AFontFileReachesTheOtherDeviceThroughLighttpd) {
  Device& a = *a_;
  Device& b = *b_;
  const std::string bytes(200000, 'f');
  fs::create_directories(a.dir / "UserFonts");
  std::ofstream(a.dir / "UserFonts" / "stored.ttf", std::ios::binary) << bytes;
  const std::string sha = *sha256_file(a.dir / "UserFonts" / "stored.ttf");
  a.exec(fmt::format(
      "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
      "file_extension, file_size, imported_at, sha256, created_at, updated_at) VALUES('f1', "
      "'Mine.ttf', 'stored.ttf', 'Mine', 'ttf', {}, 1, '{}', 1, 1)",
      bytes.size(), sha));

  auto pushed = a.run();
  ASSERT_TRUE(pushed) << pushed.error().chain();
  EXPECT_EQ(a.text("SELECT file_sync_status FROM user_fonts"), "uploaded");
  // The record arrives on the first run, its file on the next.
  for (int i = 0; i < 2; ++i) {
    auto pulled = b.run();
    ASSERT_TRUE(pulled) << pulled.error().chain();
  }
  EXPECT_EQ(b.text("SELECT file_sync_status FROM user_fonts WHERE uuid='f1'"), "uploaded");
  const std::string name = b.text("SELECT stored_filename FROM user_fonts WHERE uuid='f1'");
  EXPECT_EQ(sha256_file(b.dir / "UserFonts" / name).value_or(""), sha);
  EXPECT_FALSE(fs::exists(b.dir / "UserFonts" / (name + ".download")));
}

}  // namespace
}  // namespace bq::cloud_sync
