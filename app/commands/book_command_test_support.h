// The fixture of the book command tests: the managed states of set-up, SQL
// on the main connection, and the change notices the commands published.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_test_support.h"
#include "app/state/change_events.h"

namespace bq::app::testing {

class BookCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    app_->take_events();
  }

  void sql(std::string_view statement) {
    auto guard = lock_connection(state_->main_db);
    ASSERT_TRUE(guard);
    auto st = (*guard)->exec(statement);
    ASSERT_TRUE(st) << statement << ": " << st.error().chain();
  }

  std::optional<std::string> value(std::string_view query) {
    auto guard = lock_connection(state_->main_db);
    EXPECT_TRUE(guard);
    auto v = db::query_optional<std::optional<std::string>>(**guard, query,
                                                            &db::Statement::optional_text);
    EXPECT_TRUE(v) << query;
    return v && *v ? **v : std::nullopt;
  }

  void add_book(std::string_view uuid, std::string_view path = "") {
    sql("INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES('" + std::string(uuid) +
        "', 'T', '" + std::string(path) + "', 1, 1)");
  }

  // The `changes` of every core-domain notice published since the last call.
  std::vector<nlohmann::json> notices() {
    std::vector<nlohmann::json> out;
    for (const auto& event : app_->take_events()) {
      if (event.event == kCoreDomainChangesEvent) {
        out.push_back(nlohmann::json(event.payload).at("changes"));
      }
    }
    return out;
  }
};

}  // namespace bq::app::testing
