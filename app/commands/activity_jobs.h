// One entry of the activity list (book import and indexing jobs) and the
// display label of its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::app::commands {

struct ActivityJob {
  std::string kind;
  std::string book_uuid;
  std::string title;
  // Holds the stored word until activity_job_display_status swaps in a label. A second pass
  // changes nothing more: "queued" becomes "Queued", which is then kept.
  std::string status;
  std::string detail;
  std::optional<std::string> error_kind;
  std::optional<std::string> failure_code;
  std::optional<std::string> user_message_key;
  std::optional<std::string> error_detail;
  // activity_job_display_status does not set this field, so the stored word survives the
  // relabelling; code that fills an entry sets it separately from status.
  std::string raw_status;
  // These three start at 0, so an entry that was given no value looks the same as one holding 0;
  // the optional numbers below can tell the two apart.
  int64_t queued_at = 0;
  int64_t queue_position = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> attempt_count;
  std::optional<int64_t> max_attempts;
  std::optional<int64_t> next_attempt_at;
};
// A field added to the struct is not part of the JSON record until it is listed here too. The
// optional fields are the ones marked null_when_absent.
BQ_JSON_RECORD(ActivityJob, "ActivityJob", field("kind", &ActivityJob::kind),
               field("book_uuid", &ActivityJob::book_uuid), field("title", &ActivityJob::title),
               field("status", &ActivityJob::status), field("detail", &ActivityJob::detail),
               field("error_kind", &ActivityJob::error_kind, null_when_absent),
               field("failure_code", &ActivityJob::failure_code, null_when_absent),
               field("user_message_key", &ActivityJob::user_message_key, null_when_absent),
               field("error_detail", &ActivityJob::error_detail, null_when_absent),
               field("raw_status", &ActivityJob::raw_status),
               field("queued_at", &ActivityJob::queued_at),
               field("queue_position", &ActivityJob::queue_position),
               field("updated_at", &ActivityJob::updated_at),
               field("attempt_count", &ActivityJob::attempt_count, null_when_absent),
               field("max_attempts", &ActivityJob::max_attempts, null_when_absent),
               field("next_attempt_at", &ActivityJob::next_attempt_at, null_when_absent))

// "done" → "Success", "error" in any case → "Error", "queued" → "Queued",
// "failed" → "Failed", "processing" → "Processing"; anything else is kept.
ActivityJob activity_job_display_status(ActivityJob job);

}  // namespace bq::app::commands
