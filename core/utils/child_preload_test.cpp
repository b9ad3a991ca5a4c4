/*
 * Checks the list merging with a table of cases, then both setters against the test process's real
 * environment. The records behind the setters last as long as the process, so each environment
 * test puts its starting value in place before its first setter call, and the two tests use
 * different variables. Another test of the same setter in the same process would still see the
 * value recorded first.
 */
#include "core/utils/child_preload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "testing/scoped_env.h"

namespace bq {
namespace {

TEST(PreloadListWith, AddsWhatIsMissingAfterWhatIsThere) {
  struct Case {
    std::string current;
    std::vector<std::string> libraries;
    std::string expected;
  };
  const Case cases[] = {
      {"", {"liba.so.1"}, "liba.so.1"},
      {"", {"liba.so.1", "libb.so.2"}, "liba.so.1:libb.so.2"},
      {"libuser.so", {"liba.so.1"}, "libuser.so:liba.so.1"},
      // Either separator the loader takes; a trailing one is not doubled.
      {"libx.so liba.so.1", {"liba.so.1"}, "libx.so liba.so.1"},
      {"libx.so:", {"liba.so.1"}, "libx.so:liba.so.1"},
      {"liba.so.1:libx.so", {"liba.so.1", "libb.so.2"}, "liba.so.1:libx.so:libb.so.2"},
      // A name that only contains another is not that library.
      {"libaa.so.1", {"liba.so.1"}, "libaa.so.1:liba.so.1"},
      {"libx.so", {}, "libx.so"},
      {"libx.so", {""}, "libx.so"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(preload_list_with(c.current, c.libraries), c.expected) << c.current;
}

TEST(PreloadInChildren, OtherProgramsGetTheEnvironmentTheProgramStartedWith) {
  const test_support::ScopedEnv unset("LD_PRELOAD", nullptr);

  const std::vector<std::string> engine = {"libc.so.6"};
  preload_in_children(engine);
  // The second call finds the name already listed and leaves the record alone. Had it recorded
  // again, preload_as_started would give "libc.so.6" instead of nullopt.
  preload_in_children(engine);
  EXPECT_STREQ(std::getenv("LD_PRELOAD"), "libc.so.6");
  EXPECT_EQ(preload_as_started(), std::nullopt);

  const std::vector<std::string> others = environment_for_other_programs();
  EXPECT_EQ(std::find_if(others.begin(), others.end(),
                         [](const std::string& e) { return e.starts_with("LD_PRELOAD="); }),
            others.end());
  // The rest of the environment must pass through; this needs PATH to be set where the test runs.
  EXPECT_NE(std::find_if(others.begin(), others.end(),
                         [](const std::string& e) { return e.starts_with("PATH="); }),
            others.end());
}

TEST(TempDirInChildren, TheProgramAndOtherProgramsKeepTheSystemsTemporaryFolder) {
  const test_support::ScopedEnv started("TMPDIR", "/var/tmp/user");

  temp_dir_in_children("/data/webview/tmp");
  temp_dir_in_children("/data/webview/tmp");
  EXPECT_STREQ(std::getenv("TMPDIR"), "/data/webview/tmp");
  EXPECT_EQ(system_temp_dir(), "/var/tmp/user");

  const std::vector<std::string> others = environment_for_other_programs();
  // Exactly one entry: the live one is dropped and the recorded one appended, so the program never
  // gets two TMPDIR values.
  EXPECT_EQ(std::count(others.begin(), others.end(), "TMPDIR=/var/tmp/user"), 1);
  EXPECT_EQ(std::count(others.begin(), others.end(), "TMPDIR=/data/webview/tmp"), 0);
}

}  // namespace
}  // namespace bq
