// The synchronised record of one reading-session slice: the reading of one
// session on one local calendar date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::domain {

// One session's reading on one local date. A session that runs past midnight therefore has a slice
// for each date, with the same session_uuid, so that field alone does not identify a record.
struct CloudReadingSessionSliceEntry {
  std::string uuid;
  std::string session_uuid;
  std::string book_uuid;
  std::string device_uuid;
  // "%Y-%m-%d", the reader's local date.
  std::string local_date;
  int64_t started_at = 0;
  int64_t read_seconds = 0;
  int64_t estimated_chars = 0;
  // Stored in the column `counts_as_session`.
  int64_t session_count = 0;
  // Fractions of the book, 0 to 1.
  std::optional<double> baseline_percentage;
  // No value is written as null, which keeps it apart from 0, the start of the book.
  std::optional<double> max_percentage;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  // Compares all members, updated_at included, so two records with the same reading but different
  // update times are unequal.
  bool operator==(const CloudReadingSessionSliceEntry&) const = default;
};

// A new member needs a field here as well, or it takes part in comparison without being read or
// written. The JSON key is session_count even though the column is named differently.
BQ_JSON_RECORD(CloudReadingSessionSliceEntry, "CloudReadingSessionSliceEntry",
               field("uuid", &CloudReadingSessionSliceEntry::uuid),
               field("session_uuid", &CloudReadingSessionSliceEntry::session_uuid),
               field("book_uuid", &CloudReadingSessionSliceEntry::book_uuid),
               field("device_uuid", &CloudReadingSessionSliceEntry::device_uuid),
               field("local_date", &CloudReadingSessionSliceEntry::local_date),
               field("started_at", &CloudReadingSessionSliceEntry::started_at),
               field("read_seconds", &CloudReadingSessionSliceEntry::read_seconds),
               field("estimated_chars", &CloudReadingSessionSliceEntry::estimated_chars, defaulted),
               field("session_count", &CloudReadingSessionSliceEntry::session_count),
               field("baseline_percentage", &CloudReadingSessionSliceEntry::baseline_percentage,
                     null_when_absent),
               field("max_percentage", &CloudReadingSessionSliceEntry::max_percentage,
                     null_when_absent),
               field("updated_at", &CloudReadingSessionSliceEntry::updated_at),
               field("deleted_at", &CloudReadingSessionSliceEntry::deleted_at, null_when_absent))

}  // namespace bq::domain
