/*
 * Checks the process parsing, the search below a root, the size arithmetic and the choice of
 * bound. The first four tests use made-up text and lists, so their results do not depend on the
 * machine; the last reads real files and a child it forks and reaps.
 */
#include "app/shell/web_process_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bq::app::shell {
namespace {

TEST(WebProcessBoundTest, FixedOnLargeMachinesAQuarterOnSmallOnesAndTestsMayLowerIt) {
  struct Case {
    std::uint64_t ram_mb;
    std::optional<std::string> override;
    std::uint32_t expected;
  };
  // 8 GiB is where the quarter exactly meets the cap of 2048, and "64" and "63" stand on either
  // side of the lowest override. "99999999999" does not fit 32 bits, so it is refused rather than
  // cut.
  const std::vector<Case> cases = {
      {23 * 1024, std::nullopt, kWebProcessBoundMb},
      {8 * 1024, std::nullopt, kWebProcessBoundMb},
      {4 * 1024, std::nullopt, 1024},
      {1024, std::nullopt, kWebProcessBoundFloorMb},
      {0, std::nullopt, kWebProcessBoundMb},  // the machine's size unknown
      {23 * 1024, "400", 400},
      {23 * 1024, "64", 64},
      // Not a bound: the product's own stands.
      {23 * 1024, "63", kWebProcessBoundMb},
      {23 * 1024, "", kWebProcessBoundMb},
      {23 * 1024, "400MB", kWebProcessBoundMb},
      {23 * 1024, "-400", kWebProcessBoundMb},
      {23 * 1024, " 400", kWebProcessBoundMb},
      {23 * 1024, "99999999999", kWebProcessBoundMb},
  };
  for (const Case& c : cases) {
    // The view points into the string held by `cases`, which outlives the call.
    const auto override = c.override ? std::optional<std::string_view>(*c.override) : std::nullopt;
    EXPECT_EQ(web_process_bound_mb(c.ram_mb, override), c.expected)
        << c.ram_mb << " MiB, override " << c.override.value_or("(none)");
  }
}

TEST(WebProcessMemoryTest, ProcessLinesAreReadWhateverTheNameHolds) {
  struct Case {
    std::string line;
    std::optional<ProcessEntry> expected;
  };
  // "12 (cut" has no closing parenthesis followed by a space, and "12 (name) S" ends before a
  // parent, so neither makes an entry.
  const std::vector<Case> cases = {
      {"4242 (WebKitWebProces) S 4100 4100 4100 0 -1 4194560 24048",
       ProcessEntry{4242, 4100, "WebKitWebProces"}},
      {"7 (a) b (c) R 1 7 7 0", ProcessEntry{7, 1, "a) b (c"}},
      {"9 (two words) S 3 9", ProcessEntry{9, 3, "two words"}},
      {"", std::nullopt},
      {"12 (cut", std::nullopt},
      {"x (name) S 1 2", std::nullopt},
      {"12 (name) S", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_process_stat(c.line);
    // Stops the test on a mismatch, so that past the `continue` both optionals hold a value and
    // may be dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->pid, c.expected->pid) << c.line;
    EXPECT_EQ(got->parent, c.expected->parent) << c.line;
    EXPECT_EQ(got->name, c.expected->name) << c.line;
  }
}

TEST(WebProcessMemoryTest, OnlyTheEnginesContentProcessesBelowTheProgramAreFound) {
  const std::vector<ProcessEntry> processes = {
      {1, 0, "init"},
      {100, 1, "brindlequay"},
      {101, 100, "WebKitWebProces"},  // a child
      {102, 100, "WebKitNetworkPr"},  // not a content process
      {103, 100, "bwrap"},
      {104, 103, "bwrap"},
      {105, 104, "WebKitWebProces"},  // under the sandbox's launcher
      {200, 1, "WebKitWebProces"},    // another program's
      {300, 1, "brindlequay"},
      {301, 300, "WebKitWebProces"},  // another instance's
      {400, 401, "WebKitWebProces"},  // a loop in the chain read
      {401, 400, "x"},
  };
  // 105 climbs through 104 and 103 to 100. 200 stops at 1, 301 passes 300 on its way to 1, and 400
  // and 401 point at each other until the limit of 12 steps, the length of the list, ends the
  // climb.
  EXPECT_EQ(web_processes_below(100, processes), (std::vector<int>{101, 105}));
  EXPECT_TRUE(web_processes_below(999, processes).empty());
}

TEST(WebProcessMemoryTest, ThePrivateSizeLeavesOutSharedPagesAndTheLargestPastTheBoundIsKilled) {
  // 300000 - 44000 leaves 256000 pages of 4096 bytes, which is exactly 1000 MiB.
  EXPECT_EQ(private_mb_of_statm("600000 300000 44000 5 0 123 0\n", 4096), 1000u);
  EXPECT_EQ(private_mb_of_statm("10 5 5 0 0 0 0", 4096), 0u);
  EXPECT_EQ(private_mb_of_statm("", 4096), std::nullopt);  // a process gone
  EXPECT_EQ(private_mb_of_statm("10 5 6 0 0 0 0", 4096), std::nullopt);
  const std::vector<ProcessSize> sizes = {{11, 300}, {12, 2500}, {13, 2100}};
  // Asserted first, as the next line dereferences the result.
  ASSERT_TRUE(largest_past(sizes, 2048));
  EXPECT_EQ(largest_past(sizes, 2048)->pid, 12);
  EXPECT_FALSE(largest_past(sizes, 2500)) << "at the bound is not past it";
  EXPECT_FALSE(largest_past({}, 64));
}

TEST(WebProcessMemoryTest, AFileThatOpensButFailsToReadReadsAsGone) {
  // A process ending between the opening and the reading of its /proc file
  // fails the read the way a directory does; neither may throw.
  const auto dir = std::filesystem::temp_directory_path();
  // A directory opens read-only but its read fails, which takes the path that clears the text; the
  // missing file below already fails at the opening.
  EXPECT_EQ(read_proc_file(dir), "");
  EXPECT_EQ(read_proc_file(dir / "no-such-file"), "");
  // Shows that the empty results above come from the failures and not from a reader that returns
  // nothing for every path.
  EXPECT_NE(read_proc_file("/proc/self/statm"), "");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves at once, without running the exit handlers or flushing the output buffers copied
  // from the test program.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child keeps its /proc entry, whose statm still reads as
  // zeros: the size would be 0 and not nullopt.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(process_private_mb(child), std::nullopt) << "a reaped process has no size";
}

}  // namespace
}  // namespace bq::app::shell
