// A fresh in-memory library with the whole schema and small row builders
// for the query tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/setting_values.h"
#include "core/library/queries/library_page_cursor.h"
#include "core/library/queries/library_shelf_page.h"

namespace bq::library::queries::test_support {

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override;

  void exec(std::string_view sql);
  int64_t count(std::string_view sql);

  void add_book(std::string_view uuid, std::string_view title, int64_t added_at, int64_t size = 0,
                bool pinned = false, std::optional<std::string_view> author = std::nullopt);
  void add_read(std::string_view book_uuid, int64_t last_read_at);
  void add_folder(std::string_view uuid, std::string_view name, int64_t created_at);
  void file_book(std::string_view book_uuid, std::string_view folder_uuid);
  void tag_book(std::string_view book_uuid, std::string_view name);

  db::Connection conn_;
};

// The uuids of the books of a page, or of shelf entries, in their order.
inline std::vector<std::string> uuids(const LibraryBookPage& page) {
  std::vector<std::string> out;
  for (const auto& book : page.items) out.push_back(book.uuid);
  return out;
}
inline std::vector<std::string> uuids(const std::vector<ShelfEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(shelf_entry_uuid(entry));
  return out;
}
inline std::vector<std::string> uuids(const ShelfEntryPage& page) { return uuids(page.entries); }

// Every sort field with every direction.
struct SortCase {
  domain::LibrarySortField field;
  domain::LibrarySortOrder order;
};
std::vector<SortCase> all_sort_cases();
std::string sort_case_name(const SortCase& c);

}  // namespace bq::library::queries::test_support
