/*
 * Pins what a newly built cloud activity holds, down to its exact JSON text, and which message key
 * each status word selects. The first test hands in a fixed time so the whole text can be
 * compared. The second runs each status through the mapping alone and then through a new activity,
 * so the standalone function and the two fields filled from it cannot drift apart.
 */
#include "core/sync/records/activity/activity_item.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

TEST(CloudActivityTest, ANewActivityCarriesTheRunningDefaults) {
  // The passed 1234 comes back as updated_at; members without a value are still written, as null.
  const CloudSyncActivity a =
      new_cloud_activity_at("book_upload", "uploading", "file-1", "book-1", 1234);
  EXPECT_EQ(json::write(a),
            R"({"kind":"book_upload","entity_uuid":"file-1","book_uuid":"book-1",)"
            R"("status":"uploading","severity":"info","requires_user_action":false,)"
            R"("indicator_state":"syncing","detail":"activity.cloud.status_uploading",)"
            R"("user_message_key":"activity.cloud.status_uploading","attempt_count":0,)"
            R"("locked_at":null,"next_attempt_at":null,"last_error":null,"updated_at":1234,)"
            R"("completed_at":null})");
  // No time is passed here, so only a lower bound can be checked: a zero updated_at would fail it.
  const CloudSyncActivity group =
      new_cloud_activity("metadata", "uploading", "activity-group-metadata", std::nullopt);
  EXPECT_FALSE(group.book_uuid);
  EXPECT_GT(group.updated_at, 1'600'000'000);
}

TEST(CloudActivityTest, StatusWordsMapToTheirMessageKeysExactly) {
  // Several words share a key, as queued and ready do with pending. Matching is exact, so
  // "Uploading" and " done" get the same fallback key as "failed".
  const std::pair<const char*, const char*> cases[] = {
      {"uploading", "activity.cloud.status_uploading"},
      {"downloading", "activity.cloud.status_downloading"},
      {"restoring", "activity.cloud.status_restoring"},
      {"running", "activity.cloud.status_running"},
      {"pending", "activity.cloud.status_pending"},
      {"queued", "activity.cloud.status_pending"},
      {"ready", "activity.cloud.status_pending"},
      {"uploaded", "activity.cloud.status_uploaded"},
      {"submitted", "activity.cloud.status_uploaded"},
      {"synced", "activity.cloud.status_uploaded"},
      {"done", "activity.cloud.status_uploaded"},
      {"failed", "activity.cloud.syncing"},
      {"Uploading", "activity.cloud.syncing"},
      {" done", "activity.cloud.syncing"},
      {"", "activity.cloud.syncing"},
  };
  for (const auto& [status, key] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(activity_status_message_key(status), key);
    const CloudSyncActivity a = new_cloud_activity_at("note", status, "n", std::nullopt, 0);
    EXPECT_EQ(a.detail, key);
    EXPECT_EQ(a.user_message_key, key);
  }
}

}  // namespace
}  // namespace bq::sync::records
