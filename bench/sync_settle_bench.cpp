// Runs to settle after a first sync, through lighttpd WebDAV: device A holds
// N books with a file and a manual cover each, a highlight and a reading
// place on the first A of them, recorded as the library records them, and
// follows the back end's next action (a run for "run_now", the work due
// within a minute made due between runs) until it asks for no run. Prints
// the runs and the time they took.
//
//   bq_sync_settle_bench [BOOKS:ANNOTATED...]   (default: 20:20 200:20 200:200)
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/sync/lighttpd_devices.h"

namespace {

namespace fs = std::filesystem;
using bq::cloud_sync::testing::Device;

void measure(int books, int annotated) {
  std::string tmpl = (fs::temp_directory_path() / "bq_sync_settle_bench_XXXXXX").string();
  const fs::path root = mkdtemp(tmpl.data());
  auto server = bq::sync::testing::WebDavTestServer::start(
                    bq::sync::testing::WebDavServerKind::kLighttpd, root / "server")
                    .value();
  {
    Device a(root / "a", "a",
             std::shared_ptr<bq::sync::storage::FileBackedStorageProvider>(
                 bq::sync::providers::webdav::new_webdav_client(
                     server->url(), server->user(), server->password(), std::nullopt,
                     bq::sync::storage::unrestricted_request_governor())));
    bq::cloud_sync::testing::add_annotated_books(a, books, annotated);
    std::string log;
    const auto start = std::chrono::steady_clock::now();
    const int runs = bq::cloud_sync::testing::runs_to_settle(a, 100, &log);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("{}{} books, {} annotated: settled after {} run(s) in {:.1f} s (next: {} {})\n", log,
               books, annotated, runs, seconds, a.last_claim.next_action.kind,
               a.last_claim.next_action.reason.value_or(""));
  }
  server.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<int, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t colon = arg.find(':');
    const int books = std::atoi(arg.substr(0, colon).c_str());
    sizes.emplace_back(books,
                       colon == std::string::npos ? books : std::atoi(arg.c_str() + colon + 1));
  }
  if (sizes.empty()) sizes = {{20, 20}, {200, 20}, {200, 200}};
  for (const auto& [books, annotated] : sizes) measure(books, annotated);
  return 0;
}
