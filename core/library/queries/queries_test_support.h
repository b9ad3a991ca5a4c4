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

// Every sort field with every direction.
struct SortCase {
  domain::LibrarySortField field;
  domain::LibrarySortOrder order;
};
std::vector<SortCase> all_sort_cases();
std::string sort_case_name(const SortCase& c);

}  // namespace bq::library::queries::test_support
