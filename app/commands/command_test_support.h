// A headless application with a fresh data directory, and a way to call a
// command through the dispatcher and wait for its reply.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ipc/headless_app_handle.h"
#include "app/ipc/invoke_request.h"
#include "app/state/app_state.h"

namespace bq::app::testing {

struct CallResult {
  bool dispatched = false;
  bool ok = false;
  std::string json;
  // Set for a reply of raw bytes.
  std::optional<std::vector<std::uint8_t>> bytes;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Dispatches as the main thread does and pumps the main queue until the
  // reply arrives.
  CallResult call(const std::string& name, nlohmann::json payload = nlohmann::json::object(),
                  std::string webview_label = "main");
  CallResult call_request(InvokeRequest request);
  // Dispatches as the main thread does and returns at once; the reply's
  // command name and success are added to `replies` on the main queue.
  using Replies = std::vector<std::pair<std::string, bool>>;
  bool dispatch_only(const std::string& name, nlohmann::json payload,
                     std::shared_ptr<Replies> replies);

  // Registers AppState (and the shell's import state) as set-up does;
  // without `search_index` the full-text index is left out.
  void manage_states(bool search_index = true);

  // Statements on the main database, which must succeed; count() reads the
  // one integer that `sql` selects.
  void exec(std::string_view sql);
  int64_t count(std::string_view sql);

  // The reply, which must have succeeded, as JSON.
  nlohmann::json ok(const std::string& name, nlohmann::json payload = nlohmann::json::object());
  // The message of a reply that must have failed.
  std::string error(const std::string& name, nlohmann::json payload = nlohmann::json::object());
  // Stores one setting through update_setting, which must succeed.
  void set(const std::string& key, const std::string& value);

  // A call that must fail with an error text containing `part`.
  struct ErrorCase {
    std::string command;
    nlohmann::json payload;
    std::string part;
  };
  void expect_errors_containing(const std::vector<ErrorCase>& cases);

  // The payloads' "changes" of every change notice published since the last call.
  std::vector<nlohmann::json> take_change_notices();

  // The saves so far recorded their workspaces in the data directory, where
  // the next start finds one that a kill left, and every record went with
  // its workspace.
  void expect_save_workspaces_recorded_and_gone();

  std::filesystem::path dir_;
  std::unique_ptr<HeadlessAppHandle> app_;
  std::shared_ptr<AppState> state_;
};

// Fails the test when a successful reply of `command` departs from the
// shape its command table entry describes (none described: no check).
// CommandTest::call checks every reply it gets.
void expect_described_reply(std::string_view command, std::string_view json);

// The message and the code of an error reply ({"code","message",...});
// empty when the reply is not one.
std::string error_text(const CallResult& reply);
std::string error_code(const CallResult& reply);
// The whole body of an error reply with `code`, `message` and `fields`.
std::string error_json(std::string_view code, std::string_view message,
                       const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());

}  // namespace bq::app::testing
