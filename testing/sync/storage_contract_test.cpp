// The same storage contract against every server a user may sync through:
// lighttpd's WebDAV (conditional writes honoured), rclone's WebDAV
// (conditional headers ignored), s3rver plain (conditional headers
// ignored) and s3rver behind our middleware (conditional writes enforced).
#include "testing/sync/storage_contract.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/utils/uuid.h"
#include "testing/sync/s3_servers.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::testing {
namespace {

enum class Store { kLighttpd, kRclone, kS3Plain, kS3Strict };

// The name becomes both part of the work folder's name and the test's name in GoogleTest, so it
// must be unique in the table and hold only letters, digits and underscores.
struct Case {
  Store store;
  std::string_view name;
  StorageTraits traits;
};

// A trait that is not named keeps its default from StorageTraits: the rclone entry changes
// conditional_writes alone, so has_rename and conditional_delete stay true for it. The designators
// must follow the order in which the struct declares its fields.
const Case kCases[] = {
    {Store::kLighttpd, "lighttpd", {.conditional_writes = true}},
    {Store::kRclone, "rclone", {.conditional_writes = false}},
    {Store::kS3Plain,
     "s3rver",
     {.conditional_writes = false,
      .conditional_writes_refused_when_unsupported = true,
      .has_rename = false,
      .conditional_delete = false}},
    {Store::kS3Strict,
     "s3rver_with_middleware",
     {.conditional_writes = true,
      .conditional_writes_refused_when_unsupported = true,
      .has_rename = false,
      .conditional_delete = false,
      .immutable_conflict_detected = true}},
};

std::filesystem::path fresh_dir(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("bq-contract-{}-{}", name, new_uuid_string());
  std::filesystem::create_directories(dir);
  return dir;
}

class StorageContract : public ::testing::TestWithParam<Case> {};

TEST_P(StorageContract, EveryOperationBehavesAsTheEngineExpects) {
  const Case& c = GetParam();
  const auto work = fresh_dir(c.name);
  // Both servers are declared before the provider, so when an ASSERT below leaves the test early,
  // the provider is destroyed first and never outlives the server it talks to. Just one of the two
  // servers is set in a run.
  std::unique_ptr<WebDavTestServer> webdav;
  std::unique_ptr<S3TestServer> s3;
  std::unique_ptr<storage::FileBackedStorageProvider> provider;
  auto governor = storage::unrestricted_request_governor();
  if (c.store == Store::kLighttpd || c.store == Store::kRclone) {
    auto started = WebDavTestServer::start(
        c.store == Store::kLighttpd ? WebDavServerKind::kLighttpd : WebDavServerKind::kRclone,
        work / "server");
    ASSERT_TRUE(started) << started.error().chain();
    webdav = std::move(*started);
    provider = providers::webdav::new_webdav_client(webdav->url(), webdav->user(),
                                                    webdav->password(), std::nullopt, governor);
  } else {
    S3ServerOptions options;
    // Only this option separates the two S3 cases; the same client code runs against both.
    options.plain = c.store == Store::kS3Plain;
    auto started = S3TestServer::start(work, options);
    ASSERT_TRUE(started) << started.error().chain();
    s3 = std::move(*started);
    auto client = providers::s3::new_s3_client(s3->connection(), governor, s3->http_options());
    ASSERT_TRUE(client) << client.error().chain();
    provider = std::move(*client);
  }
  run_storage_contract(*provider, c.traits, work / "scratch");
  // The order matters: the client goes while its server still runs, and the servers stop before
  // their files are deleted. The error code keeps a failed cleanup from throwing and failing a
  // test that has passed.
  provider.reset();
  webdav.reset();
  s3.reset();
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
}

INSTANTIATE_TEST_SUITE_P(Stores, StorageContract, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bq::sync::testing
