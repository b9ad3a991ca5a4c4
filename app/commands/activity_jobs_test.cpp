/*
 * Runs a table of stored statuses through activity_job_display_status and compares the labels.
 */
#include "app/commands/activity_jobs.h"

#include <gtest/gtest.h>

namespace bq::app::commands {
namespace {

TEST(ActivityJobDisplayStatus, MapsTheKnownStatuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"done", "Success"},
      {"error", "Error"},
      {"ERROR", "Error"},
      {"eRrOr", "Error"},
      {"queued", "Queued"},
      {"failed", "Failed"},
      {"processing", "Processing"},
      {"Done", "Done"},
      {"Queued", "Queued"},
      {"canceled", "canceled"},
      {"", ""},
  };
  // The table covers the case rule both ways: "eRrOr" is relabelled but "Done" is kept, since only
  // "error" is matched in any case. raw_status and title must come back unchanged.
  for (const auto& [stored, label] : cases) {
    ActivityJob job;
    job.status = stored;
    job.raw_status = stored;
    job.title = "T";
    const ActivityJob shown = activity_job_display_status(job);
    EXPECT_EQ(shown.status, label) << stored;
    EXPECT_EQ(shown.raw_status, stored);
    EXPECT_EQ(shown.title, "T");
  }
}

}  // namespace
}  // namespace bq::app::commands
