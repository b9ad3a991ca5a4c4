// The runners of the library AI tools. Each takes the library connection and
// the call's arguments (already checked against the tool's parameters) and
// answers the tool's output, or an error text when the call fails as a
// whole. Per-book failures of the batch writes are items of the output.
#pragma once

#include <string_view>

#include "core/ai/tool_schema.h"
#include "core/db/connection.h"

namespace bq::ai::tools {

Result<Json> run_list_book_tags(db::Connection& conn, Json arguments);
Result<Json> run_find_books_by_tag(db::Connection& conn, Json arguments);
Result<Json> run_set_book_tags(db::Connection& conn, Json arguments);
Result<Json> run_update_books(db::Connection& conn, Json arguments);

// The trimmed text of `object[key]` when it is a string that is not blank,
// else the error "missing " followed by the key.
Result<std::string> required_trimmed_string(const Json& object, std::string_view key);

// Shared by the batch writes. The whole-call checks of `updates`, in order:
// an array, not empty, at most 50, no book named twice (uuids trimmed).
Status check_batch_updates(const Json& arguments, std::string_view tool);
// The output object: the three counts by status and the items.
Json batch_output(Json items);
// The `book_uuid` a failed item reports: the update's own text, untrimmed.
Json failed_item_uuid(const Json& update);

}  // namespace bq::ai::tools
