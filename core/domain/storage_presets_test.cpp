/*
 * Pins down the exact results of the storage helpers: the preset table and its lookup, connection
 * identities and account ids, the ETag test, and path and scope splitting. Most checks compare
 * whole strings, JSON texts or error messages, so a change in key order, wording or separator
 * shows up here as a failure. The cases share no state except the small builder for S3 settings,
 * which varies endpoint and region and holds the rest fixed.
 */
#include "core/domain/storage_presets.h"

#include <gtest/gtest.h>

#include "core/domain/s3_connection.h"
#include "core/domain/storage_paths.h"

namespace bq::domain {
namespace {

// The prefix ends in a slash on purpose: the identity test expects it back as "backups", which
// shows that the prefix is normalised as well as the endpoint.
S3ConnectionConfig s3(std::string endpoint, std::string region = "us-east-1") {
  return S3ConnectionConfig{std::move(endpoint), "books", std::move(region), "backups/", true};
}

TEST(StoragePresets, TableOrderAndLookup) {
  const auto presets = cloud_sync_provider_presets();
  std::vector<std::string> ids;
  for (const auto& p : presets) ids.push_back(json::write(p.id));
  // The ids carry quotes because each was written as a JSON value. The order is that of the table,
  // not of the enum, where S3 comes first.
  EXPECT_EQ(ids, (std::vector<std::string>{"\"i_cloud\"", "\"one_drive\"", "\"google_drive\"",
                                           "\"webdav\"", "\"s3\""}));
  EXPECT_EQ(json::write(presets.back()),
            "{\"id\":\"s3\",\"title\":\"S3\",\"auth_provider\":\"user_cloud_storage\","
            "\"database_provider\":\"user_cloud_storage\",\"document_provider\":\"s3\","
            "\"requires_external_auth\":false,\"implemented\":true,\"apple_only\":false,"
            "\"storage_capabilities\":{\"app_folder\":false,\"user_selected_root\":true,"
            "\"etag_compare_and_swap\":true,\"atomic_rename\":false,\"delta_listing\":false,"
            "\"range_download\":false,\"max_object_size_bytes\":5368709120,"
            "\"recommended_chunk_size_bytes\":null}}");
  EXPECT_EQ(json::write(presets.front().storage_capabilities), "null");
  EXPECT_TRUE(is_cloud_sync_provider_implemented("i_cloud"));
  EXPECT_TRUE(is_cloud_sync_provider_implemented("webdav"));
  EXPECT_FALSE(is_cloud_sync_provider_implemented("dropbox"));
  // The lookup takes the wire name "s3", so the variant name "S3" counts as unknown.
  EXPECT_FALSE(is_cloud_sync_provider_implemented("S3"));
}

TEST(StoragePresets, BudgetLevelNames) {
  EXPECT_EQ(json::read_text<CloudSyncBudgetLevel>("\"unlimited\"").value(),
            CloudSyncBudgetLevel::Unlimited);
  auto bad = json::read_value<CloudSyncBudgetLevel>(nlohmann::json("max"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "unknown variant `max`, expected one of `low`, `medium`, `high`, `unlimited`");
}

TEST(StoragePresets, S3IdentityIgnoresRegionAndTrailingSlash) {
  const auto a = s3_connection_identity(s3("https://s3.example.com/"));
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(*a, "[\"https://s3.example.com\",\"books\",\"backups\"]");
  // The region is checked nowhere in the identity: eu-west-2 and us-east-1 give the same text, so
  // both settings name one connection.
  EXPECT_EQ(s3_connection_identity(s3("https://s3.example.com", "eu-west-2")).value(), *a);
  EXPECT_EQ(s3_connection_identity(s3("http://s3.example.com")).error().display(),
            "S3 endpoint must use HTTPS");
  EXPECT_EQ(s3_connection_identity(s3("https://s3.example.com/path")).error().display(),
            "S3 endpoint must be an origin without credentials, path or query");
}

TEST(StoragePresets, S3ConnectionRecordChecksCredentialsAfterConfig) {
  S3ConnectionInput input{s3(" https://s3.example.com/ "), "AKIA", "   ", std::nullopt};
  EXPECT_EQ(build_s3_connection_record(input).error().display(), "S3 credentials are required");
  // The secret is still blank here, so this input has two faults, and the endpoint error must be
  // the one reported.
  input.config.endpoint = "ftp://x";
  EXPECT_EQ(build_s3_connection_record(input).error().display(), "S3 endpoint must use HTTPS");
  input = {s3("https://s3.example.com"), "AKIA\x01", "secret", std::nullopt};
  EXPECT_EQ(build_s3_connection_record(input).error().display(), "Invalid S3 credentials");
  input = {s3("https://s3.example.com/"), " AKIA ", "secret", std::string("tok")};
  auto ok = build_s3_connection_record(input);
  ASSERT_TRUE(ok) << ok.error().display();
  // Only the endpoint is normalised; the access key keeps its surrounding spaces.
  EXPECT_EQ(ok->config.endpoint, "https://s3.example.com");
  EXPECT_EQ(ok->access_key_id, " AKIA ");
}

TEST(StoragePresets, WebDavKeysAndAccountIds) {
  // A missing username drops its separator too, giving one bar rather than two.
  EXPECT_EQ(webdav_capability_cache_key({"https://dav.example", std::nullopt, "/books"}),
            "https://dav.example|/books");
  EXPECT_EQ(webdav_capability_cache_key({"https://dav.example", "ann", "/books"}),
            "https://dav.example|ann|/books");
  WebDavConnectionStatus status{true, true, " https://dav.example ", "  ", " ann ", std::nullopt};
  // Values are trimmed, and blank or absent ones are left out. The username comes last here,
  // whereas the cache key puts it before the root path.
  EXPECT_EQ(webdav_account_id(status), "https://dav.example|ann");
  status.root_path = " /books ";
  EXPECT_EQ(webdav_account_id(status), "https://dav.example|/books|ann");
  status.configured = false;
  EXPECT_EQ(webdav_account_id(status), std::nullopt);
}

TEST(StoragePresets, ResponseEtagDiffers) {
  struct Case {
    HttpResponseHead response;
    bool expected;
  };
  // The last case differs from "v1" but holds non-ASCII bytes, so it counts as unreadable and
  // gives false, as a missing header does.
  const std::vector<Case> cases = {
      {{200, {{"ETag", "\"v2\""}}}, true},
      {{204, {{"etag", "\"v2\""}}}, true},
      {{200, {{"ETag", "\"v1\""}}}, false},
      {{304, {{"ETag", "\"v2\""}}}, false},
      {{200, {}}, false},
      {{200, {{"ETag", "\"v\xC3\xA9\""}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(response_etag_differs("\"v1\"", c.response), c.expected)
        << c.response.status << " "
        << (c.response.headers.empty() ? "" : c.response.headers[0].second);
  }
}

TEST(StoragePaths, OneDriveScopesAndComponents) {
  // Slashes, even doubled ones, and the tilde stay as they are; é becomes its two UTF-8 bytes, C3
  // A9.
  EXPECT_EQ(encode_onedrive_item_path("/Apps/My Books//é~.epub"), "/Apps/My%20Books//%C3%A9~.epub");
  EXPECT_TRUE(split_granted_scopes(std::string("   ")).empty());
  EXPECT_TRUE(split_granted_scopes(std::nullopt).empty());
  EXPECT_EQ(split_granted_scopes(std::string(" Files.ReadWrite\u3000offline_access ")),
            (std::vector<std::string>{"Files.ReadWrite", "offline_access"}));
  // The "." component vanishes while ".." is kept unresolved, and the invalid byte FF turns into
  // U+FFFD, written EF BF BD.
  EXPECT_EQ(path_component_texts("/covers/./a/../b\xFF"),
            (std::vector<std::string>{"/", "covers", "a", "..", "b\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace bq::domain
