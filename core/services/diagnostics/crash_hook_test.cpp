// The hook in real processes: a child program that links it and fails in
// each way a crash happens, and the headless driver killed by SIGSEGV.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/utils/files.h"

namespace bq::diagnostics {
namespace {

namespace fs = std::filesystem;

// A started process and the test's ends of its two pipes. wait_status closes both, so a child is
// waited for once.
struct Child {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

// Starts `argv` with HOME set, its standard input and output piped.
Child start(const std::vector<std::string>& args, const std::string& home) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("USERPROFILE");
    // execv wants a null-terminated array of char pointers. They point into args, which outlives
    // them; exit status 127 marks a program that could not be started.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The test closed its own copy of the output's write end, so read_line meets end of file when
  // the child ends instead of blocking for good.
  return {pid, in[1], out[0]};
}

// Reads single bytes, so nothing after the newline is taken from the pipe. At end of file it
// returns what it has, perhaps nothing.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The child's input stays open until the child has ended, so a program that reads until end of
// input must be ended another way first, as by kill in the driver test.
int wait_status(const Child& child) {
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.to_child);
  ::close(child.from_child);
  return status;
}

// Takes every entry whatever its extension, so a staged file left behind would also fail the count
// in only_report. A missing directory gives an empty list.
std::vector<fs::path> reports(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

nlohmann::json only_report(const fs::path& dir) {
  const auto files = reports(dir);
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return {};
  EXPECT_EQ(files[0].extension(), ".json");
  auto bytes = read_file_bytes(files[0]);
  // Parsing without exceptions gives a discarded value for bad JSON, which the caller's is_object
  // check catches. The conversion to nlohmann::json sorts the keys.
  return nlohmann::ordered_json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
}

class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::path(::testing::TempDir()) /
        ("hook_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(CrashHookTest, EachKindOfCrashLeavesOneReportAndEndsByItsSignal) {
  struct Case {
    std::string kind;
    int signal;
    std::string summary_prefix;
  };
  // The null read has address 0, printed as "0x0". The thrown text contains HOME, which the report
  // replaces. abort() is a signal the process sends itself, so its message ends in the child's
  // process id and only the beginning is compared.
  const std::vector<Case> cases = {
      {"segv", SIGSEGV, "Panic: SIGSEGV at 0x0"},
      {"throw", SIGABRT, "Panic: cannot open [home]/books/a.epub"},
      {"noexcept", SIGABRT, "Panic: thrown through noexcept"},
      {"abort", SIGABRT, "Panic: SIGABRT from process "},
  };
  const std::string home = (root_ / "home").string();
  for (const Case& c : cases) {
    // A directory for each kind: ids count whole seconds, so two crashes within one second would
    // share a file name and the later would replace the earlier.
    const fs::path dir = root_ / c.kind / "crash_reports";
    const Child child = start({BQ_CRASH_CHILD, dir.string(), c.kind}, home);
    const int status = wait_status(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.kind << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.kind;
    const nlohmann::json report = only_report(dir);
    ASSERT_TRUE(report.is_object()) << c.kind;
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "deviceModel", "id", "occurredAt",
                                              "osVersion", "payload", "platform", "summary"}))
        << c.kind;
    EXPECT_EQ(report["deviceModel"], "x86_64");
    EXPECT_EQ(report["id"], "linux-" + report["occurredAt"].get<std::string>());
    EXPECT_TRUE(report["summary"].get<std::string>().starts_with(c.summary_prefix))
        << c.kind << ": " << report["summary"];
    const std::string trace = report["payload"]["backtrace"];
    EXPECT_NE(trace.find("#0 0x"), std::string::npos) << c.kind;
    EXPECT_EQ(trace.find(home), std::string::npos) << c.kind;
    // The location names a module and an offset.
    EXPECT_NE(report["payload"]["location"].get<std::string>().find("+0x"), std::string::npos)
        << c.kind << ": " << report["payload"]["location"];
  }
}

TEST_F(CrashHookTest, ASignalSentToTheDriverLeavesAReportThatItLists) {
  const fs::path data = root_ / "data";
  const Child child = start({BQ_INVOKE, "--data-dir", data.string(), "--cache-dir",
                             (root_ / "cache").string(), "--batch", "-"},
                            (root_ / "home").string());
  const std::string line = "list_crash_reports\n";
  ASSERT_EQ(::write(child.to_child, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The reply shows that the driver is running and taking commands before the signal is sent.
  EXPECT_EQ(read_line(child.from_child), "[]");
  ::kill(child.pid, SIGSEGV);
  const int status = wait_status(child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const Child again = start({BQ_INVOKE, "--data-dir", data.string(), "--cache-dir",
                             (root_ / "cache").string(), "list_crash_reports"},
                            (root_ / "home").string());
  const std::string reply = read_line(again.from_child);
  EXPECT_EQ(wait_status(again), 0);
  const auto list = nlohmann::json::parse(reply);
  ASSERT_EQ(list.size(), 1u) << reply;
  EXPECT_TRUE(list[0]["id"].get<std::string>().starts_with("linux-"));
  // kill() makes the test the sender, so its own process id appears in the message.
  EXPECT_EQ(list[0]["summary"], "Panic: SIGSEGV from process " + std::to_string(::getpid()));
  EXPECT_EQ(list[0]["appVersion"], "1.9.3");
}

}  // namespace
}  // namespace bq::diagnostics
