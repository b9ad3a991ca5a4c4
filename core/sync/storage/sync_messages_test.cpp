/*
 * Checks the wording of the sync errors, the bound of the capability cache, the sharing of the
 * process-wide caches and the matching of maintenance reasons. The bound is tested on a local
 * cache, so its counts do not depend on other tests; the process-wide caches keep their entries
 * until the process ends.
 */
#include "core/sync/storage/sync_messages.h"

#include <gtest/gtest.h>

#include "core/sync/storage/sync_codes.h"

namespace bq::sync::storage {
namespace {

TEST(SyncMessages, CauseFollowsTheFixedText) {
  const Error cause("No such secret");
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {map_webdav_secret_read_error(cause), "WebDAV secret is unavailable: No such secret"},
      {map_webdav_secret_delete_error(cause), "WebDAV keyring delete failed: No such secret"},
      {decode_run_result_error(cause), "decode completed cloud sync run result: No such secret"},
      {invalid_text_book_catalog_error(cause),
       "invalid cloud text book catalog payload: No such secret"},
      {s3_promote_unsupported(),
       "S3 has no atomic rename; use v3 immutable objects and conditional heads"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // rfind from position 0 can match only at the start, so this pins the opening sentence and
  // leaves the rest of the message free.
  EXPECT_EQ(icloud_unavailable_error().display().rfind(
                "iCloud provider is not available in this desktop build. ", 0),
            0u);
}

TEST(CapabilityCache, TheBoundEmptiesTheCacheBeforeANewVerdict) {
  CapabilityCache cache("cache poisoned", 64);
  // Keys k0 to k63 fill the cache exactly to its bound without a clear. Even numbers store true,
  // so k3 starts as false and the later store really changes it.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(cache.store("k" + std::to_string(i), i % 2 == 0));
  EXPECT_EQ(cache.size().value(), 64u);
  // A verdict for a key already held replaces it in place.
  ASSERT_TRUE(cache.store("k3", true));
  EXPECT_EQ(cache.size().value(), 64u);
  EXPECT_EQ(cache.lookup("k3").value(), true);
  // k64 is the 65th distinct key: the 64 held verdicts go first, which leaves a size of 1 and no
  // k0.
  ASSERT_TRUE(cache.store("k64", false));
  EXPECT_EQ(cache.size().value(), 1u);
  EXPECT_EQ(cache.lookup("k64").value(), false);
  EXPECT_EQ(cache.lookup("k0").value(), std::nullopt);
}

TEST(CapabilityCache, ProcessCaches) {
  EXPECT_EQ(&s3_capability_cache(), &s3_capability_cache());
  ASSERT_TRUE(cas_capability_cache().store("webdav-key", true));
  EXPECT_EQ(cas_capability_cache().lookup("webdav-key").value(), true);
  // With "webdav-key" this makes 101 keys, well past 64, and the first must survive because this
  // cache has no bound.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(cas_capability_cache().store(std::to_string(i), true));
  EXPECT_EQ(cas_capability_cache().lookup("webdav-key").value(), true);
}

TEST(SyncCodes, MaintenanceReasons) {
  EXPECT_TRUE(is_maintenance_reason(" orphan_gc "));
  EXPECT_TRUE(is_maintenance_reason("cloudkit_reconcile"));
  EXPECT_FALSE(is_maintenance_reason("Retention"));
  EXPECT_FALSE(is_maintenance_reason("background_scan"));
  EXPECT_FALSE(is_maintenance_reason(std::nullopt));
}

}  // namespace
}  // namespace bq::sync::storage
