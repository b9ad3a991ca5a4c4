// The tag and folder records of the shelf as they are synchronised: every
// key written in field order, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::domain {

// Holds one book_uuid, so a tag name used on two books takes two records.
struct BookTagRecord {
  std::string uuid;
  std::string book_uuid;
  std::string name;
  std::string normalized_name;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  // Compares every member, timestamps included: two records that differ only in updated_at are
  // unequal.
  bool operator==(const BookTagRecord&) const = default;
};
// The order of these calls is the order of the written keys. A new member joins the comparison
// above by itself, but is written only once it has a field entry here.
BQ_JSON_RECORD(BookTagRecord, "BookTagRecord", field("uuid", &BookTagRecord::uuid),
               field("book_uuid", &BookTagRecord::book_uuid), field("name", &BookTagRecord::name),
               field("normalized_name", &BookTagRecord::normalized_name),
               field("created_at", &BookTagRecord::created_at),
               field("updated_at", &BookTagRecord::updated_at),
               field("deleted_at", &BookTagRecord::deleted_at, null_when_absent))

struct BookFolderRecord {
  std::string uuid;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const BookFolderRecord&) const = default;
};
// A folder with no colour, icon or deletion time is written like
// {"uuid":"f1","name":"A","color":null,"icon":null,"created_at":1,"updated_at":2,"deleted_at":null}.
BQ_JSON_RECORD(BookFolderRecord, "BookFolderRecord", field("uuid", &BookFolderRecord::uuid),
               field("name", &BookFolderRecord::name),
               field("color", &BookFolderRecord::color, null_when_absent),
               field("icon", &BookFolderRecord::icon, null_when_absent),
               field("created_at", &BookFolderRecord::created_at),
               field("updated_at", &BookFolderRecord::updated_at),
               field("deleted_at", &BookFolderRecord::deleted_at, null_when_absent))

}  // namespace bq::domain
