// A 1 GiB catalogue download, side by side with `curl -o` of the same URL
// from a static tree served by `python3 -m http.server` on loopback: the
// time of each, the growth of this process's resident memory while the
// download streams, and the hash of the file read back from disk.
//   bq_catalog_download_bench [MIB]   (1024 by default)
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/services/online_library/client.h"
#include "core/services/online_library/staging.h"
#include "core/utils/sha256.h"

// Makes a file of the wanted size, serves it from a child python3 process and fetches it first
// with curl, then in this process with download_publication. The steps depend on their order: the
// file is complete before the server starts, and the server has answered once before either timing
// begins. Memory is read from this process's own status, so curl and the server, being processes
// of their own, don't count in it.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The field is matched with its colon at the start of a line; stol then skips the blanks and stops
// at the unit, so "VmRSS:   5120 kB" gives 5120. Without such a line the result is 0.
long rss_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const fs::path work = fs::temp_directory_path() / fmt::format("catalog-bench-{}", ::getpid());
  fs::create_directories(work / "tree");
  fs::create_directories(work / "data" / "src" / "incoming");
  {
    // The stream closes at the end of this block, which flushes the last bytes before the server
    // can hand the file out.
    std::ofstream out(work / "tree" / "book.epub", std::ios::binary);
    std::string block(1 << 20, 'b');
    for (uint64_t i = 0; i < mib; ++i) out.write(block.data(), block.size());
  }
  // Ports run from 20000 to 39999, taken from the process id so that runs side by side seldom
  // meet: id 45123 gives 25123.
  const int port = 20000 + ::getpid() % 20000;
  const std::string port_text = std::to_string(port);
  const std::string tree = (work / "tree").string();
  const char* server_argv[] = {"python3",         "-m",         "http.server",
                               port_text.c_str(), "--bind",     "127.0.0.1",
                               "--directory",     tree.c_str(), nullptr};
  pid_t server = 0;
  posix_spawnp(&server, "python3", nullptr, nullptr, const_cast<char**>(server_argv), environ);
  const std::string url = fmt::format("http://127.0.0.1:{}/book.epub", port);
  // Curl fails while nothing listens yet, hence up to 100 tries, 100 ms apart. The try that
  // succeeds reads the whole file, so neither timed download is the first to read it.
  for (int i = 0; i < 100; ++i) {
    if (std::system(fmt::format("curl -s -o /dev/null {}", url).c_str()) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  auto start = Clock::now();
  std::system(fmt::format("curl -s -o {} {}", (work / "curl.epub").string(), url).c_str());
  const double curl_seconds = seconds_since(start);
  fs::remove(work / "curl.epub");

  auto client = *bq::online_library::build_online_library_client({});
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const long rss_before = rss_kib("VmRSS:");
  start = Clock::now();
  auto download = bq::online_library::download_publication(*client, url, nullptr, cancel, "epub",
                                                           work / "data" / "src" / "incoming");
  const double ours_seconds = seconds_since(start);
  // Read before the hashing below, whose memory would otherwise count towards the peak.
  const long rss_peak = rss_kib("VmHWM:");
  if (!download) {
    fmt::print(stderr, "download failed: {}\n", bq::domain::display(download.error()));
    return 1;
  }
  start = Clock::now();
  auto digest = bq::sha256_file(download->file());
  const double hash_seconds = seconds_since(start);

  const double mb = static_cast<double>(mib);
  // The ratio is curl's time over ours, so above 1 means download_publication was faster: 4 s
  // against 5 s prints 0.80.
  fmt::print(
      "{} MiB  curl -o: {:.2f} s ({:.0f} MiB/s)  download_publication: {:.2f} s ({:.0f} MiB/s)"
      "  ratio {:.2f}\n",
      mib, curl_seconds, mb / curl_seconds, ours_seconds, mb / ours_seconds,
      curl_seconds / ours_seconds);
  fmt::print("resident memory: {} KiB before, peak {} KiB (growth {} KiB)\n", rss_before, rss_peak,
             rss_peak - rss_before);
  fmt::print("sha256 from disk: {:.2f} s ({})\n", hash_seconds,
             digest ? digest->substr(0, 16) : "?");
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(work);
  return 0;
}
