// The fixture of the book tests: a fresh library with a configured sync
// provider (from the mutation tests) and builders of highlights, bookmarks,
// notes and excerpt blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::books::test_support {

class BooksTest : public mutations::test_support::MutationsTest {
 protected:
  void SetUp() override;

  void add_highlight(std::string_view uuid, std::string_view book_uuid, std::string_view cfi_range,
                     int64_t created_at, std::string_view color = "yellow",
                     std::string_view style = "highlight",
                     std::optional<int64_t> deleted_at = std::nullopt);
  void add_note(std::string_view uuid, std::optional<std::string_view> book_uuid,
                bool deleted = false);
  // A 'book_excerpt' block quoting the highlight from the book.
  void add_excerpt(std::string_view block_uuid, std::string_view note_uuid,
                   std::optional<std::string_view> highlight_uuid,
                   std::optional<std::string_view> book_uuid, bool deleted = false);
  std::optional<std::string> opt_text(std::string_view sql);
};

}  // namespace bq::library::books::test_support
