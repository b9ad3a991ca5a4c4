// Two devices that synchronise through one server of the test's own (a
// lighttpd WebDAV server here), all under a fresh temporary directory that is
// removed after the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/request_governor.h"
#include "testing/sync/webdav_servers.h"

namespace bq::cloud_sync::testing {

// Two devices on one server of the test's own, under a fresh temporary
// directory that is removed after the test.
class ServerDevicesTest : public ::testing::Test {
 protected:
  // Starts the server, its files under `dir`.
  virtual Status start_server(const std::filesystem::path& dir) = 0;
  virtual void stop_server() = 0;
  // A provider of its own for each device.
  virtual std::shared_ptr<sync::storage::FileBackedStorageProvider> provider() = 0;

  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "bq_sync_pass_server_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "server");
    auto started = start_server(root_ / "server");
    ASSERT_TRUE(started) << started.error().chain();
    a_ = std::make_unique<Device>(root_ / "a", "a", provider());
    b_ = std::make_unique<Device>(root_ / "b", "b", provider());
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    stop_server();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root_;
  std::unique_ptr<Device> a_;
  std::unique_ptr<Device> b_;
};

class LighttpdDevicesTest : public ServerDevicesTest {
 protected:
  // The WebDAV server the devices share; lighttpd unless a test says.
  virtual sync::testing::WebDavServerKind server_kind() const {
    return sync::testing::WebDavServerKind::kLighttpd;
  }
  Status start_server(const std::filesystem::path& dir) override {
    server_ = BQ_TRY(sync::testing::WebDavTestServer::start(server_kind(), dir));
    return {};
  }
  void stop_server() override { server_.reset(); }
  std::shared_ptr<sync::storage::FileBackedStorageProvider> provider() override {
    return std::shared_ptr<sync::storage::FileBackedStorageProvider>(
        sync::providers::webdav::new_webdav_client(server_->url(), server_->user(),
                                                   server_->password(), std::nullopt,
                                                   sync::storage::unrestricted_request_governor()));
  }

  std::unique_ptr<sync::testing::WebDavTestServer> server_;
};

}  // namespace bq::cloud_sync::testing
