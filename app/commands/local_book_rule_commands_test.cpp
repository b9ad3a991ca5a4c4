/*
 * Walks the local book rules through one sequence: sync off, sync on, a rule set and listed, then
 * bad arguments. The steps share one database, so their order matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;
using testing::error_code;

class LocalBookRuleCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // The spaces around Ann are deliberate: the listing below expects the author trimmed.
    exec("INSERT INTO books (uuid, title, author, path) VALUES ('b1', 'Keeper', ' Ann ', 'x')");
  }
};

TEST_F(LocalBookRuleCommandsTest, RulesFollowTheSyncSwitch) {
  // With sync off, asking without excluded gives null, while trying to set a rule is an error.
  EXPECT_TRUE(ok("local_book_rule", {{"kind", "book"}, {"value", "b1"}}).is_null());
  EXPECT_EQ(
      error_code(call("local_book_rule", {{"kind", "book"}, {"value", "b1"}, {"excluded", true}})),
      "cloud_sync_disabled");
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.enabled', '1')");
  // An explicit null counts as a question too; with sync on and no rule yet the answer is false.
  EXPECT_EQ(ok("local_book_rule", {{"kind", "book"}, {"value", "b1"}, {"excluded", nullptr}}),
            false);
  EXPECT_EQ(ok("local_book_rule", {{"kind", "book"}, {"value", "b1"}, {"excluded", true}}), true);
  EXPECT_EQ(ok("list_local_book_rules"),
            json::parse(R"([{"kind":"book","value":"b1","title":"Keeper","author":"Ann"}])"));
  // Kinds are case-sensitive, so "Book" is refused.
  EXPECT_EQ(error("local_book_rule", {{"kind", "Book"}, {"value", "b1"}, {"excluded", true}}),
            "unknown book exclusion kind");
  EXPECT_NE(error("local_book_rule", {{"kind", "book"}}).find("value"), std::string::npos);
  EXPECT_NE(error("local_book_rule", {{"kind", "book"}, {"value", "b1"}, {"excluded", "yes"}})
                .find("excluded"),
            std::string::npos);
}

}  // namespace
}  // namespace bq::app::commands
