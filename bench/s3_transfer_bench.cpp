// Puts and gets one large file through the S3 client on the loopback S3
// server behind the signature and conditional-write middleware, and reports
// MB/s each way, the requests each transfer took and how far the peak
// resident memory rose during it.
//   bq_s3_transfer_bench [MEGABYTES...]   (default 100 200)
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/storage/counting_governor.h"
#include "core/utils/sha256.h"
#include "core/utils/uuid.h"
#include "testing/sync/s3_servers.h"

namespace fs = std::filesystem;
using namespace bq;

namespace {

using CountingGovernor = bq::sync::storage::CountingRequestGovernor;

// Peak resident set in KiB since the last reset.
long peak_rss_kib() {
  // The line reads like `VmHWM:   51200 kB`. Skipping 6 characters passes the label, and `strtol`
  // then skips the blanks and stops before the unit. The result is -1 if the file or the line is
  // not there.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
// The peak then starts again from the current resident set.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void write_random_file(const fs::path& path, size_t bytes) {
  // The fixed seed gives the same bytes on every run, and random words leave nothing for
  // compression to gain.
  std::mt19937_64 random(7);
  // 65,536 words of 8 bytes make 512 KiB, the most of the file that this function holds at a time.
  // The `min` below cuts the last write to the bytes that remain.
  std::vector<uint64_t> block(1 << 16);
  std::ofstream out(path, std::ios::binary);
  for (size_t written = 0; written < bytes; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(block.size() * 8, bytes - written)));
  }
}

struct Measure {
  double seconds = 0;
  int requests = 0;
  long peak_growth_kib = 0;
};

template <class F>
Measure measure(CountingGovernor& governor, F&& transfer) {
  // The peak is reset before the current size is read, so growth is counted from the state just
  // before the transfer. With 40,960 KiB before and a peak of 49,152, it is 8,192 KiB.
  reset_peak_rss();
  const long before = current_rss_kib();
  // The governor counts on from one transfer to the next, so only the difference belongs to this
  // one.
  const int requests_before = governor.requests;
  const auto start = std::chrono::steady_clock::now();
  transfer();
  Measure m;
  // The clock is read before `/proc`, which keeps that read out of the time.
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.requests = governor.requests - requests_before;
  m.peak_growth_kib = peak_rss_kib() - before;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes_mb;
  for (int i = 1; i < argc; ++i) sizes_mb.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes_mb.empty()) sizes_mb = {100, 200};

  const fs::path work = fs::temp_directory_path() / ("bq-s3-bench-" + new_uuid_string());
  fs::create_directories(work);
  int rc = 0;
  {
    // Server, governor and client live in this inner block, so they are gone before `remove_all`
    // deletes the directory the server works in.
    auto server = sync::testing::S3TestServer::start(work);
    if (!server) {
      std::fprintf(stderr, "cannot start the S3 server: %s\n", server.error().chain().c_str());
      return 1;
    }
    auto governor = std::make_shared<CountingGovernor>();
    auto client = sync::providers::s3::new_s3_client((*server)->connection("bench"), governor,
                                                     (*server)->http_options());
    // The probe runs before the first measurement, so its requests are not in any reported count.
    if (!client || !(*client)->probe_conditional_writes()) {
      std::fprintf(stderr, "cannot reach the S3 server\n");
      return 1;
    }
    for (const size_t mb : sizes_mb) {
      // Sizes are in units of 2^20 bytes: 100 becomes 104,857,600. The MB/s below use the same
      // unit.
      const size_t bytes = mb << 20;
      const fs::path source = work / "source.bin";
      const fs::path target = work / "target.bin";
      write_random_file(source, bytes);
      const std::string digest = sha256_file(source).value();
      const std::string path = fmt::format("Brindlequay/books/bench-{}.bin", mb);
      bool ok = true;
      const Measure put = measure(*governor, [&] {
        ok = ok &&
             (*client)->put_file(path, source, static_cast<int64_t>(bytes), digest).has_value();
      });
      // The get is sent even if the put failed, and `ok` keeps the earlier failure. Success needs
      // both a result without error and a true value in it.
      const Measure get = measure(*governor, [&] {
        auto got = (*client)->get_to_file(path, target, bq::sync::storage::kSizeUnknown);
        ok = ok && got && *got;
      });
      // Hashing happens outside both measurements. The size counts as ok only if the downloaded
      // file has the digest of the source.
      ok = ok && sha256_file(target).value_or("") == digest;
      std::printf(
          "size_mb=%zu ok=%d put_mb_s=%.1f put_requests=%d put_peak_growth_mb=%.1f "
          "get_mb_s=%.1f get_requests=%d get_peak_growth_mb=%.1f\n",
          mb, ok ? 1 : 0, static_cast<double>(mb) / put.seconds, put.requests,
          static_cast<double>(put.peak_growth_kib) / 1024.0, static_cast<double>(mb) / get.seconds,
          get.requests, static_cast<double>(get.peak_growth_kib) / 1024.0);
      // One failed size makes the exit code 1, but the remaining sizes still run.
      if (!ok) rc = 1;
      (void)(*client)->delete_object(path);
      // Removing both files here keeps the disk to one pair at a time.
      fs::remove(source);
      fs::remove(target);
    }
  }
  fs::remove_all(work);
  return rc;
}
