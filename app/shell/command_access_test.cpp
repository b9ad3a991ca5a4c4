#include "app/shell/command_access.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(CommandAccess, GrantsTheShellCommandsToTheThreeLabelsOnly) {
  EXPECT_EQ(granted_shell_commands().size(), 116u);
  for (const char* label : {"main", "reader", "debug"}) {
    EXPECT_TRUE(check_command_access("plugin:window|show", true, label)) << label;
    EXPECT_TRUE(check_command_access("plugin:dialog|open", true, label)) << label;
    EXPECT_TRUE(check_command_access("plugin:window|is_fullscreen", true, label)) << label;
  }
  for (const char* label : {"Main", "reader-2", ""}) {
    EXPECT_FALSE(check_command_access("plugin:window|show", true, label)) << label;
  }
}

TEST(CommandAccess, RefusesUngrantedShellCommandsWithTheAclText) {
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
  EXPECT_TRUE(check_command_access("get_library_book_page", true, "anything"));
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

}  // namespace
}  // namespace bq::app::shell
