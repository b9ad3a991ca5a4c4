// What the remote store still holds for a deleted book that its remote
// delete must remove: the object ids this device recorded for the book's
// uploaded files and those carried by pending delete requests, and the
// per-book collections of the older record layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"

namespace bq::sync::local_state {

struct RemoteObjectIds {
  // In the order found, without duplicates.
  std::vector<std::string> cloud_object_ids;
  // (collection name, book uuid), always the same ten collections.
  std::vector<std::pair<std::string, std::string>> collections;
};

// The id without surrounding space, query or fragment, when it has one of
// the forms a remote delete removes; nothing otherwise. Content objects of
// books are not among them: only the log's garbage collection removes those.
std::optional<std::string> normalize_remote_object_id(std::optional<std::string_view> candidate);

Result<RemoteObjectIds> collect_remote_object_ids(db::Connection& conn, std::string_view book_uuid);

}  // namespace bq::sync::local_state
