// A fresh in-memory library and a scoped time zone for the reading tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::reading::test_support {

// Sets TZ for the process (and tzset) while alive; restores the old value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override;

  void exec(std::string_view sql);
  int64_t integer(std::string_view sql);
  std::string text(std::string_view sql);
  void add_book(std::string_view uuid, std::string_view title = "Book");

  db::Connection conn_;
};

}  // namespace bq::library::reading::test_support
