// The column migration list: columns that tables created by older versions
// lack, and the eight that no creation statement declares.
#pragma once

#include <span>
#include <string_view>

namespace bq::db {

struct ColumnMigration {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};

// Rows 1 to 31 of the list, in the order the bootstrap applies them.
std::span<const ColumnMigration> column_migrations();

}  // namespace bq::db
