// A fresh in-memory library for the reading-profile tests, with writers of
// the rows the recorders read and readers of the evidence they write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::profile::test_support {

// A fixed clock keeps the decay results reproducible. It lies 73,600 seconds into its UTC day, so
// rows up to that much older still count for the same day in the weighing, and kNow - kDay falls
// on the day before.
inline constexpr int64_t kNow = 1'780'000'000;
inline constexpr int64_t kDay = 86400;

// Part of one stored evidence row, copied out so that it stays valid after the statement is gone.
// The book is empty for evidence that belongs to none.
struct EvidenceRow {
  std::string uuid;
  std::string source_type;
  std::optional<std::string> book_uuid;
  int64_t occurred_at = 0;
  std::string text_snapshot;
  std::string metadata_json;
  double base_weight = 0;
  double half_life_days = 0;
  bool active = false;
};

class ProfileTest : public queries::test_support::QueriesTest {
 public:
  void set_setting(std::string_view key, std::string_view value);

  using QueriesTest::add_book;
  // This overload would hide those of the base fixture; the using-declaration above keeps them
  // callable.
  void add_book(std::string_view uuid, std::string_view title = "Book",
                std::optional<std::string_view> author = std::nullopt);
  void add_note(std::string_view uuid, std::optional<std::string> title, std::string_view content,
                std::optional<std::string> book = std::nullopt, int64_t updated_at = kNow);
  void add_block(std::string_view note, std::string_view block, std::string_view type,
                 std::string_view payload, int64_t sort_order = 0, int64_t updated_at = kNow);
  void add_thread(std::string_view uuid, std::optional<std::string> book = std::nullopt);
  void add_message(std::string_view thread, std::string_view uuid, std::string_view role,
                   std::string_view content, std::string_view payload = "{}",
                   int64_t updated_at = kNow);
  // A row written as the recorders write it, active.
  void add_evidence(std::string_view source_type, std::string_view source_id,
                    std::optional<std::string> book, int64_t occurred_at, double base_weight,
                    double half_life_days = 180);
  void add_ai_snapshot(std::string_view key, std::string_view summary_json,
                       std::string_view input_hash, int64_t updated_at = kNow);

  // Finds retired rows as well, so a test can check the active flag after a source has been
  // removed. Empty when there is no such row.
  std::optional<EvidenceRow> evidence(std::string_view source_id);
  int64_t active_evidence();
};

}  // namespace bq::library::profile::test_support
