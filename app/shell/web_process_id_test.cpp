/*
 * Checks the two line parsers on fixed text, the /proc reader on the test's own process, and the
 * module search on a directory tree made for the run. The last two depend on the system: one needs
 * a spinning thread to gain CPU time, the other writes under the temporary directory and removes
 * it at the end.
 */
#include "app/shell/web_process_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bq::app::shell {
namespace {

// In the first row 1234 + 56 makes 1290. In the second, counting from the first ")" would shift
// the fields by two and give 0 instead of 7. The doubled space leaves field 14 empty, which is
// refused rather than read as zero.
TEST(WebProcessCpuTest, UserAndSystemTimesAreReadWhateverTheNameHolds) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> ticks;
  };
  const std::vector<Case> cases = {
      {"4242 (WebKitWebProces) S 4100 4100 4100 0 -1 4194560 24048 0 0 0 1234 56 0 0 20 0 30",
       1290},
      // A name with spaces and ") " in it: the fields count from the last.
      {"7 (a) b (c) R 1 7 7 0 -1 0 0 0 0 0 3 4 0 0", 7},
      // The times are the last fields given.
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 3 4", 7},
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 3", std::nullopt},
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 3 -4 0", std::nullopt},
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 3 4x 0", std::nullopt},
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0  4 0", std::nullopt},
      {"", std::nullopt},
      {"12 (cut", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cpu_ticks_of_stat(c.line), c.ticks) << c.line;
}

// 18446744073709551615 is the largest 64-bit value and is taken; one more is refused, not wrapped
// round.
TEST(WebProcessCpuTest, TheRunQueueWaitIsTheSecondOfASchedstatLinesThreeNumbers) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> ns;
  };
  const std::vector<Case> cases = {
      {"261914894 77236294 1313\n", 77236294},
      {"0 18446744073709551615 1", 18446744073709551615u},
      {"5 6 7", 6},
      {"5 6", std::nullopt},
      {"5 6 7 8", std::nullopt},
      {"5  6 7", std::nullopt},
      {"5 -6 7", std::nullopt},
      {"5 6x 7", std::nullopt},
      {"5 18446744073709551616 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(run_queue_ns_of_schedstat(c.line), c.ns) << c.line;
}

TEST(WebProcessCpuTest, AThreadOtherThanTheMainOneCountsForTheProcessOnly) {
  std::atomic<bool> stop{false};
  const auto before = process_cpu_times(static_cast<int>(getpid()));
  ASSERT_TRUE(before);
  std::thread spinner([&] {
    while (!stop.load()) {
    }
  });
  // Waits, mostly asleep, for the spinning thread's time to show in the
  // process's, however loaded the machine.
  const auto others = [&](const CpuTimes& now) {
    // What the threads other than the main one have used since `before`: the process's gain less
    // the main thread's.
    return (now.process - before->process) - (now.thread - before->thread);
  };
  std::optional<CpuTimes> after;
  for (;;) {
    after = process_cpu_times(static_cast<int>(getpid()));
    // No deadline: the loop ends once the other threads have gained 300 ms, or when a reading
    // fails.
    if (!after || others(*after) >= std::chrono::milliseconds(300)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stopped and joined before the ASSERT below, which returns on failure: destroying a thread
  // still joinable ends the program.
  stop = true;
  spinner.join();
  ASSERT_TRUE(after);
  EXPECT_LT(after->thread - before->thread, others(*after));
  EXPECT_FALSE(process_cpu_times(0));
  EXPECT_FALSE(process_cpu_times(-1));
}

TEST(WebProcessModuleTest, TheInstalledModuleIsFoundBeforeTheBuildsAndADirectoryWithoutItIsNot) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("bq-web-process-module-" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left, since a stale module file
  // would upset the first search.
  std::filesystem::remove_all(root);
  const auto installed = root / "usr" / "lib" / "brindlequay" / "web-process";
  const auto other = root / "other";
  std::filesystem::create_directories(installed);
  std::filesystem::create_directories(other);
  const auto dirs = web_process_module_dirs(root / "usr" / "bin" / "brindlequay");
  ASSERT_FALSE(dirs.empty());
  // Looks at the front alone: a build directory may follow it, depending on how the program was
  // compiled.
  EXPECT_EQ(dirs.front(), installed);
  EXPECT_FALSE(find_web_process_module_dir({installed, other}));
  // The later candidate gets the file first, which shows that the search passes over a directory
  // without it; adding it to the earlier one then shows that order decides.
  std::ofstream(other / kWebProcessModuleFileName) << "x";
  EXPECT_EQ(find_web_process_module_dir({installed, other}), other);
  std::ofstream(installed / kWebProcessModuleFileName) << "x";
  EXPECT_EQ(find_web_process_module_dir({installed, other}), installed);
  // A directory named as the module is no module.
  std::filesystem::create_directories(root / "dir" / kWebProcessModuleFileName);
  EXPECT_FALSE(find_web_process_module_dir({root / "dir"}));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace bq::app::shell
