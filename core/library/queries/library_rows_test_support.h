// Row builders for tests over any connection that holds the library schema:
// books, reading state, folders, memberships and tags with the fewest columns
// the queries read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::queries::test_support {

// The book's path is "books/<uuid>.epub"; updated_at equals added_at.
void insert_book(db::Connection& conn, std::string_view uuid, std::string_view title,
                 int64_t added_at, int64_t size, bool pinned,
                 std::optional<std::string_view> author);
void insert_read(db::Connection& conn, std::string_view book_uuid, int64_t last_read_at);
void insert_folder(db::Connection& conn, std::string_view uuid, std::string_view name,
                   int64_t created_at);
void insert_membership(db::Connection& conn, std::string_view book_uuid,
                       std::string_view folder_uuid);
// The tag's uuid is "tag-<book>-<name>", its normalised name the lower case.
void insert_tag(db::Connection& conn, std::string_view book_uuid, std::string_view name);

// Fails the test, with the statement and the error, unless `sql` runs.
void exec_sql(db::Connection& conn, std::string_view sql);
// The single integer `sql` selects; -1, failing the test, when there is none.
int64_t count_sql(db::Connection& conn, std::string_view sql);

}  // namespace bq::library::queries::test_support
