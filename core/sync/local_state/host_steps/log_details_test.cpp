/*
 * Tests which sync log entries are passed on to a sink and how a failed queue task is turned into
 * JSON. The forwarding cases use a sink that records what it receives, so a dropped entry shows as
 * an empty list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/sync/local_state/host_steps/log_forwarding.h"
#include "core/sync/local_state/host_steps/queue_failure.h"

namespace bq::sync::local_state {
namespace {

struct Host {
  std::vector<std::string> kept;
};

// Records the level before refusing, so a refused entry has still reached the sink. The unnamed
// bool is the full-logging flag.
Status keep(Host& host, bool, CloudSyncLogEntry entry) {
  host.kept.push_back(entry.level);
  if (entry.message == "refuse") return fail("log is full");
  return {};
}

TEST(LogForwardingTest, WithoutFullLoggingOnlyExactErrorLinesReachTheSink) {
  const std::tuple<bool, const char*, bool> cases[] = {
      {false, "error", true},    {false, "Error", false}, {false, "warn", false},
      {false, "warning", false}, {false, "info", false},  {true, "info", true},
      {true, "warn", true},
  };
  for (const auto& [full, level, kept] : cases) {
    SCOPED_TRACE(level);
    Host host;
    CloudSyncLogEntry entry;
    entry.level = level;
    EXPECT_TRUE(forward_cloud_sync_log_entry(host, keep, full, entry));
    EXPECT_EQ(host.kept.size(), kept ? 1u : 0u);
  }
  // The sink's failure must come back unchanged, not be swallowed as a dropped entry would be.
  Host host;
  CloudSyncLogEntry refused;
  refused.level = "error";
  refused.message = "refuse";
  auto status = forward_cloud_sync_log_entry(host, keep, false, refused);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "log is full");
}

TEST(QueueFailureTest, DescribesTheTaskWithNullForAMissingError) {
  db::CloudSyncQueueItem task;
  task.uuid = "q1";
  task.entity_type = "note";
  task.entity_uuid = "n1";
  task.operation = "delete";
  task.status = "failed";
  // A negative count is unusual on purpose: it must appear in the output as it is, without
  // clamping.
  task.attempt_count = -2;
  // nlohmann::json sorts object keys by default, so the expected text is alphabetical whatever the
  // order in the serializer.
  EXPECT_EQ(serialize_queue_failure(task).dump(),
            R"({"attempt_count":-2,"entity_type":"note","entity_uuid":"n1","last_error":null,)"
            R"("operation":"delete","status":"failed","uuid":"q1"})");
  task.last_error = "gone";
  EXPECT_EQ(serialize_queue_failure(task)["last_error"], "gone");
}

}  // namespace
}  // namespace bq::sync::local_state
