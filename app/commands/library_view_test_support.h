// A headless application with the library set up, small row builders and
// a view of the change notices the commands publish.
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

  void exec(std::string_view sql);
  int64_t count(std::string_view sql);

  void add_book(std::string_view uuid, std::string_view title, int64_t added_at,
                std::optional<std::string_view> author = std::nullopt, int64_t size = 0,
                bool pinned = false);
  void add_read(std::string_view book_uuid, int64_t last_read_at);
  void add_folder(std::string_view uuid, std::string_view name, int64_t created_at = 1);
  void file_book(std::string_view book_uuid, std::string_view folder_uuid);

  // The payloads' "changes" of every change notice published since the last call.
  std::vector<nlohmann::json> take_change_notices();

  // The reply, which must have succeeded, as JSON.
  nlohmann::json ok(const std::string& name, nlohmann::json payload = nlohmann::json::object());
  // The error text of a reply that must have failed.
  std::string error(const std::string& name, nlohmann::json payload = nlohmann::json::object());
};

}  // namespace bq::app::testing
