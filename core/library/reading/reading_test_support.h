// A fresh in-memory library, a hand-driven monotonic clock and a scoped
// time zone for the reading tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/library/reading/reading_session_runtime.h"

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
  // Moves the runtime's monotonic clock forward.
  void advance(std::chrono::nanoseconds step) { *clock_ += step; }
  void advance_ms(int64_t ms) { advance(std::chrono::milliseconds(ms)); }

  db::Connection conn_;
  std::shared_ptr<MonotonicTime> clock_ = std::make_shared<MonotonicTime>();
  ReadingSessionRuntime runtime_{[clock = clock_] { return *clock; }};
};

}  // namespace bq::library::reading::test_support
