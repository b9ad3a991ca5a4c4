/*
 * Checks how cloud activities enter and leave a CloudSyncActivityLog through the handle that
 * begin_cloud_sync_activity returns. A fake host supplies the log and stores each notice as one
 * string, so the tests can compare the entries in the list with the announcements made. An entry
 * ends by an explicit end call or when its handle goes out of scope.
 */
#include "core/services/cloud_sync/activity/activity_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::cloud_sync {
namespace {

using sync::records::new_cloud_activity_at;

struct FakeHost {
  CloudSyncActivityLog* log = nullptr;
  std::vector<std::string> notices;
  bool refuse_notices = false;
  CloudSyncActivityLog* cloud_activity_log() { return log; }
  Status emit_job_progress(std::string_view kind, std::string_view status, std::string_view detail,
                           std::string_view book_uuid, std::string_view title) {
    // Stored before the refusal below, so a refused notice still counts as an attempt.
    notices.push_back(fmt::format("{}/{}/{}/{}/{}", kind, status, detail, book_uuid, title));
    if (refuse_notices) return fail("no window");
    return {};
  }
};

std::vector<CloudSyncActivityItem> upload(std::string_view file) {
  return {new_cloud_activity_at("book_upload", "uploading", file, "book-1", 5)};
}

TEST(CloudSyncActivityLogTest, EqualActivitiesAreTwoEntriesAndEachEndsOnlyItself) {
  CloudSyncActivityLog log;
  FakeHost host{&log};
  auto first = begin_cloud_sync_activity(host, upload("f1"));
  auto second = begin_cloud_sync_activity(host, upload("f1"));
  auto third = begin_cloud_sync_activity(host, upload("f2"));
  ASSERT_TRUE(first && second && third);
  ASSERT_EQ(log.items().size(), 3u);
  end_cloud_sync_activity(*first);
  end_cloud_sync_activity(*first);  // a second end changes nothing
  const auto left = log.batches();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], second->batch());
  EXPECT_EQ(left[1], third->batch());
  // Three begins and one effective end make four; the repeated end announces nothing.
  EXPECT_EQ(host.notices.size(), 4u);
  EXPECT_EQ(host.notices.front(), "cloud_sync_activity/Changed///");
}

TEST(CloudSyncActivityLogTest, FailedWorkStillLeavesTheListAndIsAnnounced) {
  CloudSyncActivityLog log;
  FakeHost host{&log};
  host.refuse_notices = true;
  const auto work = [&]() -> Status {
    auto activity = begin_cloud_sync_activity(host, upload("f1"));
    EXPECT_EQ(log.items().size(), 1u);
    return fail("upload failed");
  };
  // Leaving the lambda destroys the handle, which ends the entry although no end was called. The
  // two notices are its begin and its end, both refused by the host.
  EXPECT_FALSE(work());
  EXPECT_TRUE(log.items().empty());
  EXPECT_EQ(host.notices.size(), 2u);
}

TEST(CloudSyncActivityLogTest, WithoutAListTheWorkRunsUnannounced) {
  FakeHost host;
  EXPECT_FALSE(begin_cloud_sync_activity(host, upload("f1")));
  EXPECT_TRUE(host.notices.empty());
}

}  // namespace
}  // namespace bq::cloud_sync
