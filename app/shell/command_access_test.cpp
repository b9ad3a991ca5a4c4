/*
 * Pins down the access rules from two sides: the verdicts given for sample commands, labels and
 * URLs, and the exact contents of the table behind them. Changing a grant therefore means updating
 * the counts here as well.
 */
#include "app/shell/command_access.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(CommandAccess, GrantsTheShellCommandsToTheThreeLabelsOnly) {
  // Counts distinct names: the two window queries granted twice count once each.
  EXPECT_EQ(granted_shell_commands().size(), 116u);
  for (const char* label : {"main", "reader", "debug"}) {
    EXPECT_TRUE(check_command_access("plugin:window|show", true, label)) << label;
    EXPECT_TRUE(check_command_access("plugin:dialog|open", true, label)) << label;
    EXPECT_TRUE(check_command_access("plugin:window|is_fullscreen", true, label)) << label;
  }
  // A different case, a longer label and an empty one all miss, because labels match whole.
  for (const char* label : {"Main", "reader-2", ""}) {
    EXPECT_FALSE(check_command_access("plugin:window|show", true, label)) << label;
  }
}

TEST(CommandAccess, RefusesUngrantedShellCommandsWithTheAclText) {
  // The samples cover ungranted commands of granted plugins, such as "plugin:window|hide", as well
  // as plugins with no grant at all, such as "shell".
  for (const char* command :
       {"plugin:window|hide", "plugin:window|maximize", "plugin:window|set_size", "plugin:app|exit",
        "plugin:shell|open", "plugin:window-state|save_window_state",
        "plugin:clipboard-manager|read_text"}) {
    auto st = check_command_access(command, true, "main");
    ASSERT_FALSE(st) << command;
    EXPECT_EQ(st.error().display(), std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST(CommandAccess, OwnCommandsPassFromAnyLocalWindowAndNeverFromRemotePages) {
  // The label "anything" has no grant, which shows that labels are not consulted for the program's
  // own commands on local pages.
  EXPECT_TRUE(check_command_access("get_library_book_page", true, "anything"));
  // A remote page loses that shortcut and falls through to the allowed table, which has no entry
  // for this command.
  EXPECT_FALSE(check_command_access("get_library_book_page", false, "main"));
  EXPECT_FALSE(check_command_access("plugin:window|show", false, "main"));
}

TEST(CommandAccess, OpenerScopeAdmitsMailTelephoneAndWebAddresses) {
  for (const char* url : {"mailto:a@b.c", "tel:+123", "http://x.org/a", "https://x.org"}) {
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "ftp://x.org", "javascript:alert(1)", "HTTP://x"}) {
    EXPECT_FALSE(opener_url_allowed(url)) << url;
  }
}

TEST(CommandAccess, TableHoldsOneEntryPerGrantedCommandOfEachGrant) {
  const CommandAccessRules& rules = command_access_rules();
  size_t entries = 0;
  for (const auto& [name, list] : rules.allowed) {
    entries += list.size();
    const size_t expected =
        name == "plugin:window|is_fullscreen" || name == "plugin:window|is_maximized" ? 2 : 1;
    EXPECT_EQ(list.size(), expected) << name;
    for (const CommandAccessEntry& e : list) {
      EXPECT_EQ(e.windows, (std::vector<std::string>{"debug", "main", "reader"})) << name;
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope);
    }
  }
  EXPECT_EQ(rules.allowed.size(), 116u);
  // 116 names plus one extra entry for each of the two queries granted twice.
  EXPECT_EQ(entries, 118u);
  EXPECT_TRUE(rules.denied.empty());
  EXPECT_FALSE(rules.own_commands_restricted);
  ASSERT_EQ(rules.plugin_scopes.size(), 1u);
  const PluginScope& opener = rules.plugin_scopes.at("opener");
  // Comparing the dumped text fixes the order of the patterns as well as their values.
  EXPECT_EQ(nlohmann::json(opener.allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(opener.deny.empty());
}

}  // namespace
}  // namespace bq::app::shell
