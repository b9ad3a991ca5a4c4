/*
 * Checks how a command line is split into options and book paths, which faults are refused and in
 * what words, and how a data directory becomes an instance's bus name. The tests call the
 * functions directly, so no program starts and no session bus is needed.
 */
#include "app/shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(RunArguments, OptionsAreTakenOutAndTheRestKeptInOrder) {
  const RunOptions o = parse_run_arguments(
      {"a.epub", "--data-dir", "/d", "--quit-after-load", "b.pdf", "--cache-dir", "/c", "a.epub"});
  EXPECT_EQ(o.data_dir, "/d");
  EXPECT_EQ(o.cache_dir, "/c");
  EXPECT_TRUE(o.quit_after_load);
  // The values "/d" and "/c" go with their options and must not turn up among the books; "a.epub"
  // given twice stays twice.
  EXPECT_EQ(o.args, (std::vector<std::string>{"a.epub", "b.pdf", "a.epub"}));
  // After "--" a name starting with a dash is a book; a lone dash is one too.
  EXPECT_EQ(parse_run_arguments({"--", "--help", "-"}).args,
            (std::vector<std::string>{"--help", "-"}));
  EXPECT_FALSE(parse_run_arguments({"--", "--help"}).help);
  // Asking for help anywhere among the books asks for help.
  EXPECT_FALSE(parse_run_arguments({"x.epub"}).help);
  for (const char* help : {"--help", "-h"}) {
    const RunOptions asked = parse_run_arguments({"x.epub", help});
    EXPECT_TRUE(asked.help) << help;
    EXPECT_EQ(asked.args, (std::vector<std::string>{"x.epub"})) << help;
  }
}

TEST(RunArguments, UnknownOptionsAndOptionsWithoutTheirValueAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string refused;
  };
  // An empty refusal stands for a command line that is accepted.
  const Case cases[] = {
      {{"x.epub"}, ""},
      {{"--frobnicate", "x.epub"}, "unrecognized option '--frobnicate'"},
      {{"x.epub", "-v"}, "unrecognized option '-v'"},
      {{"x.epub", "--config-dir"}, "option '--config-dir' requires an argument"},
      // The first fault is the one said.
      {{"--nope", "--data-dir"}, "unrecognized option '--nope'"},
  };
  for (const Case& c : cases) {
    const RunOptions o = parse_run_arguments(c.args);
    EXPECT_EQ(o.refused, c.refused) << c.args.front();
    // An accepted line gives -1, so the start goes on; a refused one gives 2, the exit status.
    EXPECT_EQ(answer_without_starting(o), c.refused.empty() ? -1 : 2) << c.args.front();
  }
  EXPECT_TRUE(parse_run_arguments({"--version"}).version);
}

TEST(InstanceId, TheDesktopsDataHasTheProgramsIdAndAnotherDirectoryItsOwn) {
  EXPECT_EQ(instance_application_id(""), "com.morvai.brindlequay");
  const std::string a = instance_application_id("/tmp/data-a");
  const std::string b = instance_application_id("/tmp/data-b");
  // A path holds characters an application id may not have, so GIO's own check decides whether the
  // derived name can be used on the bus.
  for (const std::string& id : {a, b}) {
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
    EXPECT_TRUE(id.starts_with("com.morvai.brindlequay.")) << id;
  }
  EXPECT_NE(a, b);
  // One directory, however it is written, is one instance.
  EXPECT_EQ(instance_application_id("/tmp/./data-a/"), instance_application_id("/tmp/data-a"));
}

}  // namespace
}  // namespace bq::app::shell
