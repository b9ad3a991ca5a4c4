/*
 * Checks the device's stable id against small files in a temporary directory, and the profile's
 * name against an in-memory library.
 */
#include "core/services/cloud_sync/run/local_device_profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/db/schema.h"
#include "core/sync/local_state/devices.h"

namespace bq::cloud_sync {
namespace {

class LocalDeviceProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bq-device-profile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes in binary mode so that blanks and line ends reach the reader unchanged, and returns the
  // path as the string the readers take.
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(LocalDeviceProfileTest, StableIdComesFromTheFirstMachineIdThatIsNotBlank) {
  const std::string blank = write("blank", " \n");
  const std::string second = write("second", "  abc123\n");
  const std::string missing = (dir_ / "missing").string();
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> want;
  };
  // A blank and a missing file are both passed over in favour of the next path. With no usable
  // file, or no paths at all, there is no id.
  const std::vector<Case> cases = {
      {{second}, "linux:abc123"},
      {{blank, second}, "linux:abc123"},
      {{missing, second}, "linux:abc123"},
      {{missing, blank}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The views point into the strings of `c.paths`, which live as long as the table.
    std::vector<std::string_view> views(c.paths.begin(), c.paths.end());
    EXPECT_EQ(read_stable_device_id(views), c.want);
  }
}

TEST_F(LocalDeviceProfileTest, NameIsTheStoredOneUnlessBlank) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(db::initialize_library_schema(*conn));
  const std::string id = write("id", "m1\n");
  const std::string_view paths[] = {id};

  // No profile has been saved yet, so the name is the default one.
  auto fresh = build_local_device_profile(*conn, "1.2.3", paths);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(fresh->name, "PC");
  EXPECT_EQ(fresh->platform, "linux");
  EXPECT_EQ(fresh->model, "PC");
  EXPECT_EQ(fresh->app_version, "1.2.3");
  EXPECT_EQ(fresh->stable_id, "linux:m1");

  sync::local_state::DeviceProfile stored;
  stored.name = " Study ";
  ASSERT_TRUE(sync::local_state::save_device_profile(*conn, stored));
  auto named = build_local_device_profile(*conn, "1.2.3", paths);
  ASSERT_TRUE(named);
  // build_local_device_profile copies the stored name as it is, so the blanks are already gone
  // when it gets the profile back.
  EXPECT_EQ(named->name, "Study");
}

}  // namespace
}  // namespace bq::cloud_sync
