/*
 * Checks the report text by formatting known fields into a workspace and comparing or parsing the
 * JSON that comes out, and checks the file work in a scratch directory. The text tests start from
 * one set of base fields and change what the case needs. The directory tests share a fixture that
 * clears its directory before and after each test but leaves creating it to the test. The
 * operating system version is read from small files put there in place of the system's own.
 */
#include "core/services/diagnostics/crash_report.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/services/diagnostics/os_version.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::diagnostics {
namespace {

namespace fs = std::filesystem;

// The workspace holds several hundred kilobytes of buffers (two of 196,608 bytes for the backtrace
// alone), so it lives on the heap and not on the stack. The returned count marks the end of the
// report; no NUL after it is promised.
std::string format(const CrashReportFields& fields) {
  auto workspace = std::make_unique<CrashReportWorkspace>();
  const size_t n = format_crash_report(fields, *workspace);
  return std::string(workspace->report, n);
}

// The views point at string literals, which live as long as the program, so the returned copy
// stays valid. A test that swaps in a std::string has to keep it alive until formatting is done.
CrashReportFields base_fields() {
  CrashReportFields f;
  f.seconds = 1700000000;
  f.app_version = "1.9.3";
  f.device_model = "x86_64";
  f.os_version = "Test OS (kernel 6.9.1)";
  f.message = "boom";
  f.location = "src/main.cpp:10:5";
  f.backtrace = "#0 0x1 bq+0x10\n";
  return f;
}

TEST(CrashReport, KeysInByteOrderCompactWithOccurredAtAsText) {
  EXPECT_EQ(format(base_fields()),
            R"x({"appVersion":"1.9.3","deviceModel":"x86_64","id":"linux-1700000000",)x"
            R"x("occurredAt":"1700000000","osVersion":"Test OS (kernel 6.9.1)",)x"
            R"x("payload":{"backtrace":"#0 0x1 bq+0x10\n","location":"src/main.cpp:10:5"},)x"
            R"x("platform":"linux","summary":"Panic: boom"})x");
  CrashReportFields epoch = base_fields();
  // Zero must print the digit 0 and not an empty number, in the id and in the quoted time alike.
  epoch.seconds = 0;
  const auto parsed = nlohmann::json::parse(format(epoch));
  EXPECT_EQ(parsed["id"], "linux-0");
  EXPECT_EQ(parsed["occurredAt"], "0");
}

TEST(CrashReport, SummaryAndPayloadAreRedactedAndCut) {
  const std::string long_ascii(200, 'x');
  // Each α is one character but two bytes. A cut that counted bytes would keep about 76 letters,
  // not the 153 expected below.
  const std::string long_greek = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xCE\xB1";  // α
    return s;
  }();
  const std::string long_trace(40000, 'b');
  // `backtrace_chars` is the length after redaction and the cut: "at /home/ana/lib" becomes "at
  // [home]/lib", 3 + 6 + 4 = 13. The summary limit of 160 includes "Panic: ", which leaves 153
  // characters for a long message.
  struct Case {
    std::string name;
    std::string message;
    std::string location;
    std::string backtrace;
    HomeRedaction homes;
    std::string summary;
    std::string expect_location;
    size_t backtrace_chars;
  };
  const std::vector<Case> cases = {
      {"no text", "", "a:1:1", "t", {}, "Panic: Panic", "a:1:1", 1},
      {"home",
       "open /home/ana/books/a.epub",
       "/home/ana/src/x.cpp:1:2",
       "at /home/ana/lib",
       {"/home/ana", ""},
       "Panic: open [home]/books/a.epub",
       "[home]/src/x.cpp:1:2",
       13},
      {"empty home replaces nothing",
       "/home/ana/x",
       "l",
       "t",
       {"", ""},
       "Panic: /home/ana/x",
       "l",
       1},
      {"profile after home",
       "C:/Users/ana and /home/ana",
       "l",
       "t",
       {"/home/ana", "C:/Users/ana"},
       "Panic: [home] and [home]",
       "l",
       1},
      {"ascii cut",
       long_ascii,
       "l",
       long_trace,
       {},
       "Panic: " + long_ascii.substr(0, 153),
       "l",
       32000},
      {"cut by characters",
       long_greek,
       "l",
       "t",
       {},
       "Panic: " + long_greek.substr(0, 153 * 2),
       "l",
       1},
  };
  for (const Case& c : cases) {
    CrashReportFields f = base_fields();
    f.message = c.message;
    f.location = c.location;
    f.backtrace = c.backtrace;
    f.homes = c.homes;
    const auto report = nlohmann::json::parse(format(f));
    EXPECT_EQ(report["summary"], c.summary) << c.name;
    EXPECT_LE(utf8_length(report["summary"].get<std::string>()), kCrashSummaryChars) << c.name;
    EXPECT_EQ(report["payload"]["location"], c.expect_location) << c.name;
    EXPECT_EQ(utf8_length(report["payload"]["backtrace"].get<std::string>()), c.backtrace_chars)
        << c.name;
  }
  EXPECT_EQ(redact_home_directory("/home/ana/x /home/ana", {"/home/ana", ""}), "[home]/x [home]");
}

// Messages of 0 to 299 pseudo-random bytes bring in control characters and broken UTF-8. The
// generator starts from a fixed number, so a round that fails will fail again on the next run. One
// workspace serves every round, so what an earlier report left in it must not show in a later one.
TEST(CrashReport, AnyBytesInTheMessageAndBacktraceStillGiveValidJson) {
  auto workspace = std::make_unique<CrashReportWorkspace>();
  uint64_t x = 88172645463325252ull;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int k = 0; k < round % 300; ++k) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      bytes.push_back(static_cast<char>(x));
    }
    CrashReportFields f = base_fields();
    f.message = bytes;
    f.backtrace = bytes;
    f.location = bytes;
    // A home of "/" turns each slash from one byte into the six of "[home]", so the text grows
    // during redaction.
    f.homes = {"/", ""};
    const size_t n = format_crash_report(f, *workspace);
    // With exceptions switched off, bad input gives a discarded value, so the assertion can name
    // the round. The parser also rejects invalid UTF-8, so raw bytes passed through would be
    // noticed here.
    const auto report =
        nlohmann::json::parse(std::string_view(workspace->report, n), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << round;
    EXPECT_LE(utf8_length(report["summary"].get<std::string>()), kCrashSummaryChars);
  }
}

class CrashDirTest : public ::testing::Test {
 protected:
  // The directory is named after the running test, so two tests do not meet in it. It is cleared
  // but not created, which lets the write test show that missing parents are made.
  void SetUp() override {
    dir_ =
        fs::path(::testing::TempDir()) /
        ("crash_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The directory must already exist. The stream is a temporary that closes at the end of its
  // statement, so the write cannot change the time set after it.
  void touch(const std::string& name, time_t mtime) {
    std::ofstream(dir_ / name) << "{}";
    const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimes((dir_ / name).c_str(), times), 0);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(CrashDirTest, WritingCreatesTheDirectoryAndASecondReportOfTheSameSecondReplacesTheFirst) {
  const fs::path nested = dir_ / "a" / "crash_reports";
  write_crash_report_file(nested.c_str(), "linux-5", "first", 5);
  write_crash_report_file(nested.c_str(), "linux-5", "second", 6);
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(nested)) listed.push_back(e.path().filename());
  // A single name also shows that neither write left its staged file behind.
  EXPECT_EQ(listed, std::vector<std::string>{"linux-5.json"});
  auto bytes = read_file_bytes(nested / "linux-5.json");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "second");
}

TEST_F(CrashDirTest, PruningKeepsTheTenNewestReportsAndNothingElseIsTouched) {
  fs::create_directories(dir_);
  // The times run from 1000 to 1010, so linux-100 is the oldest and has to go: 10 reports and 3
  // other files make 13.
  for (int i = 0; i < 11; ++i) touch("linux-" + std::to_string(100 + i) + ".json", 1000 + i);
  // Time 1 is older than the reports, so these would be deleted first if they were taken for
  // reports. "x.JSON" differs in case, and ".json" has no extension because its only dot comes
  // first.
  touch("notes.txt", 1);
  touch("x.JSON", 1);
  touch(".json", 1);
  prune_crash_reports(dir_.c_str());
  const auto left = names();
  EXPECT_EQ(left.size(), 13u);
  EXPECT_EQ(std::count(left.begin(), left.end(), "linux-100.json"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "notes.txt"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), "x.JSON"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".json"), 1);
}

TEST(CrashReportId, OnlyShortPlainIdsPass) {
  struct Case {
    std::string id;
    bool valid;
  };
  // 96 characters pass and 97 do not. Refusing "/" and "." keeps an id from naming another
  // directory or bringing its own extension.
  const std::vector<Case> cases = {{"linux-1700000000", true},
                                   {std::string(96, 'a'), true},
                                   {"a_B-9", true},
                                   {"", false},
                                   {std::string(97, 'a'), false},
                                   {"a/b", false},
                                   {"a.b", false},
                                   {"a b", false},
                                   {"caf\xC3\xA9", false}};
  for (const Case& c : cases) EXPECT_EQ(is_valid_crash_report_id(c.id), c.valid) << c.id;
}

TEST_F(CrashDirTest, OsVersionTakesThePrettyNameAndTheKernel) {
  fs::create_directories(dir_);
  auto file = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir_ / name, std::ios::binary) << body;
    return dir_ / name;
  };
  const auto quoted = file("quoted", "NAME=x\r\nPRETTY_NAME=\"Debian GNU/Linux 12\"\r\n");
  const auto none = file("none", "NAME=Debian\n");
  const auto fallback = file("fallback", "PRETTY_NAME='Fallback OS'\n");
  const auto empty = file("empty", "PRETTY_NAME=\"\"\nPRETTY_NAME=Later\n");
  const auto kernel = file("kernel", "6.9.1\n");
  const auto invalid = file("invalid", "PRETTY_NAME=\xFF\n");
  const fs::path missing = dir_ / "missing";
  struct Case {
    OsReleaseFiles files;
    std::string expected;
  };
  // The second file is used when the first is missing or not valid UTF-8. A readable first file
  // without a name gives "Linux" instead, and an empty name counts as the answer even when a later
  // line has one. Without a kernel file the bracket is left out.
  const std::vector<Case> cases = {
      {{quoted, fallback, kernel}, "Debian GNU/Linux 12 (kernel 6.9.1)"},
      {{none, fallback, kernel}, "Linux (kernel 6.9.1)"},
      {{missing, fallback, kernel}, "Fallback OS (kernel 6.9.1)"},
      {{invalid, fallback, kernel}, "Fallback OS (kernel 6.9.1)"},
      {{empty, fallback, kernel}, "Linux (kernel 6.9.1)"},
      {{quoted, fallback, missing}, "Debian GNU/Linux 12"},
      {{missing, missing, missing}, "Linux"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_os_version(c.files), c.expected);
}

}  // namespace
}  // namespace bq::diagnostics
