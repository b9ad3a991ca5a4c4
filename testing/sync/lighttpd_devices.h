// Two devices that synchronise through one lighttpd WebDAV server, all under
// a fresh temporary directory that is removed after the test.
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

class LighttpdDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "bq_sync_pass_server_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    auto server = sync::testing::WebDavTestServer::start(sync::testing::WebDavServerKind::kLighttpd,
                                                         root_ / "server");
    ASSERT_TRUE(server) << server.error().chain();
    server_ = std::move(*server);
    a_ = std::make_unique<Device>(root_ / "a", "a", provider());
    b_ = std::make_unique<Device>(root_ / "b", "b", provider());
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    server_.reset();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  std::shared_ptr<sync::storage::FileBackedStorageProvider> provider() {
    return std::shared_ptr<sync::storage::FileBackedStorageProvider>(
        sync::providers::webdav::new_webdav_client(server_->url(), server_->user(),
                                                   server_->password(), std::nullopt,
                                                   sync::storage::unrestricted_request_governor()));
  }

  std::filesystem::path root_;
  std::unique_ptr<sync::testing::WebDavTestServer> server_;
  std::unique_ptr<Device> a_;
  std::unique_ptr<Device> b_;
};

}  // namespace bq::cloud_sync::testing
