// A stored note, written with every key in field order and an absent value
// as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::domain {

// An absent title, related book or deletion time is distinct from an empty string or zero.
struct NoteRecord {
  std::string uuid;
  std::optional<std::string> title;
  std::string content;
  std::string note_type;
  std::optional<std::string> related_book_uuid;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  // Compares every member, timestamps included, so two records that differ only in `updated_at`
  // are unequal.
  bool operator==(const NoteRecord&) const = default;
};
// A new member needs its own entry here to be part of the JSON, and `null_when_absent` if it is
// optional like the others.
BQ_JSON_RECORD(NoteRecord, "NoteRecord", field("uuid", &NoteRecord::uuid),
               field("title", &NoteRecord::title, null_when_absent),
               field("content", &NoteRecord::content), field("note_type", &NoteRecord::note_type),
               field("related_book_uuid", &NoteRecord::related_book_uuid, null_when_absent),
               field("created_at", &NoteRecord::created_at),
               field("updated_at", &NoteRecord::updated_at),
               field("deleted_at", &NoteRecord::deleted_at, null_when_absent))

}  // namespace bq::domain
