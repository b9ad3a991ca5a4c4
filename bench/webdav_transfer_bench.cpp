// File uploads and downloads of the WebDAV provider against lighttpd on
// loopback: MB/s each way for a 100 MB file, the requests each transfer
// sent, and the growth of peak memory over
// a 200 MB upload and download.
//   bq_webdav_transfer_bench [ROUNDS]   (default 5)
// The files and the server live in a folder under TMPDIR (use /dev/shm).
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sync/providers/webdav/webdav_client.h"
#include "core/utils/sha256.h"
#include "testing/sync/webdav_servers.h"

namespace fs = std::filesystem;
using namespace bq;
using sync::providers::webdav::WebDavClient;

namespace {

// Peak resident memory of this process so far, in KiB.
int64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmHWM:   5120 kB". The 6 skips the label, and strtoll passes over the
    // blanks and stops at the unit, which gives 5120. The kernel's mark never falls when memory is
    // freed, so two readings differ only by what went beyond the earlier peak.
    if (line.starts_with("VmHWM:")) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Counts the requests the client sends: one "headers_start" each.
class CountingGovernor final : public sync::storage::CloudRequestGovernor {
 public:
  // An empty Status is success, so the governor never holds a request back and the timings contain
  // no waiting on its account.
  Status check_not_blocked(std::string_view) override { return {}; }
  void observe_response(std::string_view, uint16_t, std::optional<uint64_t>,
                        const std::optional<std::string>&) override {}
  void record_failure(const domain::CloudRemoteError&) override {}
  void record_transport_event(const sync::storage::TransportEvent& event) override {
    // The count is never reset; timed() takes the difference of two readings.
    if (event.phase == "headers_start") ++requests;
  }
  std::atomic<size_t> requests{0};
};

// Written in 1 MiB blocks, so making it raises no peak memory.
void write_file(const fs::path& path, int megabytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, '\0');
  for (int mb = 0; mb < megabytes; ++mb) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      // The block number fills the upper half and the offset the lower, so no two words of a file
      // start from the same value. Multiplying by an odd number modulo 2^64 keeps them distinct,
      // so blocks that came back swapped or repeated would change the file's hash.
      const uint64_t word = (uint64_t(mb) << 32 | i) * 0x9E3779B97F4A7C15ull;
      std::memcpy(block.data() + i, &word, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

struct Transfer {
  double seconds = 0;
  size_t requests = 0;
};

// Counts as well as times `run`: a counter going from 7 to 9 means two requests. This holds only
// while nothing else sends through the same governor.
template <class F>
Transfer timed(const CountingGovernor& governor, F&& run) {
  const size_t before = governor.requests;
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), governor.requests - before};
}

// Does not return, so the code after each check can use the result without testing it again.
[[noreturn]] void die(const std::string& what, const Error& error) {
  fmt::print(stderr, "{}: {}\n", what, error.chain());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so "abc", "0" and "-3" all mean one round. The rate
  // lists below are then never empty, which their front(), back() and median need.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pattern = (fs::temp_directory_path() / "bq_webdav_bench_XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so `pattern` must be a writable string and is
  // the folder's path only after this call.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  int status = 0;
  {
    auto server = sync::testing::WebDavTestServer::start(sync::testing::WebDavServerKind::kLighttpd,
                                                         dir / "server");
    if (!server) die("start lighttpd", server.error());
    // Shared with the client, so that timed() reads the same counter the client's requests raise.
    auto governor = std::make_shared<CountingGovernor>();
    auto client = sync::providers::webdav::new_webdav_client(
        (*server)->url(), (*server)->user(), (*server)->password(), std::nullopt, governor);
    const std::string folder = "Brindlequay/v3/objects/books";
    // MKCOL does not create missing parents, so the folders are made from the top down.
    if (auto made = client->ensure_collection("Brindlequay"); !made) die("mkcol", made.error());
    if (auto made = client->ensure_collection("Brindlequay/v3"); !made) die("mkcol", made.error());
    if (auto made = client->ensure_collection("Brindlequay/v3/objects"); !made) {
      die("mkcol", made.error());
    }
    if (auto made = client->ensure_collection(folder); !made) die("mkcol", made.error());

    // Peak memory over 200 MB each way, both files made beforehand.
    const fs::path big = dir / "big.bin";
    write_file(big, 200);
    const std::string big_hash = *sha256_file(big);
    // Taken after the file is written and hashed, and before the 100 MB rounds, so that the growth
    // belongs to these two transfers alone.
    const int64_t rss_before = peak_rss_kib();
    if (auto up = client->put_file(folder + "/big", big, 200ll << 20, ""); !up) {
      die("put 200 MB", up.error());
    }
    // There are two ways to fail: the call itself, or a call that succeeds with false because the
    // file is not there.
    if (auto down =
            client->get_to_file(folder + "/big", dir / "big.back", bq::sync::storage::kSizeUnknown);
        !down || !*down) {
      die("get 200 MB", down ? Error("not found") : down.error());
    }
    // Read before the returned file is hashed, which would otherwise count towards the peak.
    const int64_t rss_after = peak_rss_kib();
    // A difference sets the exit status but does not stop the run; the speeds are still measured.
    if (*sha256_file(dir / "big.back") != big_hash) {
      fmt::print(stderr, "200 MB file came back different\n");
      status = 1;
    }
    fs::remove(big);
    fs::remove(dir / "big.back");

    const fs::path source = dir / "file.bin";
    constexpr int kMegabytes = 100;
    write_file(source, kMegabytes);
    // The upload checks the file's SHA-256 before sending, as in a sync run.
    const std::string source_hash = *sha256_file(source);
    // The file is 100 MiB, which is 104.8576 million bytes, so a transfer of half a second counts
    // as about 210 MB/s.
    const double mb = kMegabytes * 1048576.0 / 1e6;
    std::vector<double> up_rates;
    std::vector<double> down_rates;
    size_t up_requests = 0;
    size_t down_requests = 0;
    for (int round = 0; round < rounds; ++round) {
      // Each round uploads to a name of its own, so no put replaces an earlier file.
      const std::string path = fmt::format("{}/bench-{}", folder, round);
      const Transfer up = timed(*governor, [&] {
        if (auto r = client->put_file(path, source, int64_t{kMegabytes} << 20, source_hash); !r) {
          die("put", r.error());
        }
      });
      const fs::path back = dir / fmt::format("back-{}", round);
      const Transfer down = timed(*governor, [&] {
        if (auto r = client->get_to_file(path, back, bq::sync::storage::kSizeUnknown); !r || !*r) {
          die("get", r ? Error("not found") : r.error());
        }
      });
      fs::remove(back);
      up_rates.push_back(mb / up.seconds);
      down_rates.push_back(mb / down.seconds);
      // The highest count of all rounds is kept, so a single round that needed more requests shows
      // in the report.
      up_requests = std::max(up_requests, up.requests);
      down_requests = std::max(down_requests, down.requests);
    }
    // Once sorted, the ends are the slowest and fastest rounds and the middle is the median: index
    // 2 of five. For an even number of rounds it is the upper of the two middle ones.
    std::sort(up_rates.begin(), up_rates.end());
    std::sort(down_rates.begin(), down_rates.end());
    fmt::print(
        "100 MB put: median {:.0f} MB/s (min {:.0f}, max {:.0f}) over {} rounds, {} "
        "request(s) per transfer\n",
        up_rates[up_rates.size() / 2], up_rates.front(), up_rates.back(), rounds, up_requests);
    fmt::print(
        "100 MB get: median {:.0f} MB/s (min {:.0f}, max {:.0f}) over {} rounds, {} "
        "request(s) per transfer\n",
        down_rates[down_rates.size() / 2], down_rates.front(), down_rates.back(), rounds,
        down_requests);
    fmt::print("200 MB put and get: peak memory {} KiB before, {} KiB after, growth {:.1f} MB\n",
               rss_before, rss_after, (rss_after - rss_before) * 1024.0 / 1e6);
  }
  // The server and client went out of scope with the block above, so the folder is removed after
  // them.
  fs::remove_all(dir);
  return status;
}
