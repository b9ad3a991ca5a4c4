// A headless application with the library set up and small row builders.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_test_support.h"

namespace bq::app::testing {

class LibraryViewTest : public CommandTest {
 protected:
  // Registers the states and configures a sync account, so that every
  // synchronised edit leaves a row in cloud_sync_intents.
  void SetUp() override;

  void add_book(std::string_view uuid, std::string_view title, int64_t added_at,
                std::optional<std::string_view> author = std::nullopt, int64_t size = 0,
                bool pinned = false);
  void add_read(std::string_view book_uuid, int64_t last_read_at);
  void add_folder(std::string_view uuid, std::string_view name, int64_t created_at = 1);
  void file_book(std::string_view book_uuid, std::string_view folder_uuid);
};

}  // namespace bq::app::testing
