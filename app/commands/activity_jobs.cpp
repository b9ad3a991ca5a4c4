/*
 * Turns the stored status word of an activity entry into its display label and leaves the other
 * fields alone.
 */
#include "app/commands/activity_jobs.h"

#include <algorithm>
#include <cctype>

namespace bq::app::commands {

ActivityJob activity_job_display_status(ActivityJob job) {
  std::string lowered = job.status;
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (job.status == "done") {
    job.status = "Success";
  } else if (lowered == "error") {
    job.status = "Error";
  } else if (job.status == "queued") {
    job.status = "Queued";
  } else if (job.status == "failed") {
    job.status = "Failed";
  } else if (job.status == "processing") {
    job.status = "Processing";
  }
  return job;
}

}  // namespace bq::app::commands
