// The tag edits of the library core: add, replace the set, remove, list the
// distinct names, and rename a tag across the library. Each edit is one
// immediate transaction that queues every changed tag for upload and
// records the change of each touched book before it commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/domain/change_batch.h"

namespace bq::library::mutations {

Result<db::BookTag> add_book_tag(db::Connection& conn, std::string_view book_uuid,
                                 std::string_view name, int64_t now);
// The book's live tags afterwards, by name ignoring case, then uuid.
Result<std::vector<db::BookTag>> set_book_tags(db::Connection& conn, std::string_view book_uuid,
                                               const std::vector<std::string>& names, int64_t now);
// None when the book never had the tag.
Result<std::optional<db::BookTag>> remove_book_tag(db::Connection& conn, std::string_view book_uuid,
                                                   std::string_view name, int64_t now);
Result<std::vector<std::string>> list_distinct_tag_names(db::Connection& conn);

// The live rows of the new name afterwards, by normalised name, then book.
Result<std::vector<db::BookTag>> rename_book_tag(db::Connection& conn, std::string_view old_name,
                                                 std::string_view new_name, int64_t now);
// Renames the one live tag of one book to `name` (already normalised), as
// the rename above renames each book's tag: stamped, pending and queued. The
// caller makes sure no other tag of the book holds the name.
Status rename_one_book_tag(db::Connection& conn, const db::BookTag& tag,
                           const db::NormalizedTagName& name, int64_t now);
// With a batch naming the books that carried the old name.
Result<std::pair<std::vector<db::BookTag>, domain::CoreDomainChangeBatch>>
rename_book_tag_with_change_batch(db::Connection& conn, std::string_view old_name,
                                  std::string_view new_name, int64_t now);

}  // namespace bq::library::mutations
