// What the tests of the connection flows share: a library in memory behind
// the lock the flows take, a folder of the test's own for the connection's
// files, a store of secrets of the test's kind, and the stored sync
// settings read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/settings/settings_service.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync::connection::test_support {

// SetUp may run again within a test, for a fresh start between the cases
// of a table: it empties the library, the folder and the secrets.
template <class Secrets>
class ConnectionFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::initialize_library_schema(*conn));
    *library_.lock() = std::move(*conn);
    secrets_ = Secrets{};
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("bq-connection-flow-" + std::to_string(::getpid()) + "-" + test->test_suite_name() +
            "-" + test->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void exec(std::string_view sql) {
    auto guard = library_.lock();
    ASSERT_TRUE(guard->exec(sql)) << sql;
  }
  settings::CloudSyncSettings stored_settings() {
    auto guard = library_.lock();
    return *settings::read_cloud_sync_settings(settings::SettingsStore{*guard, secrets_});
  }

  PoisonedMutex<db::Connection> library_;
  Secrets secrets_;
  std::filesystem::path dir_;
};

}  // namespace bq::cloud_sync::connection::test_support
