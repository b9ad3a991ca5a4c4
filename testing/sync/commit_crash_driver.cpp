// A process that commits synthetic notes through the engine against a
// WebDAV server and may end itself at a crash point, so that a test can
// resume what it left in its journal in a new process.
//
//   bq_commit_crash_driver URL USER PASSWORD DATA_DB ACCOUNT WRITER EPOCH NOTES BYTES
//       [request:OPERATION:NTH | journal:PHASE:NTH]
//
// The notes are those of testing::note_entries, so a repeat commits the
// same records.
//
// Exits 0 when the commit completed, 86 at the crash point, 1 on an error.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/phases_test_support.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/request_governor.h"
#include "testing/sync/crash_provider.h"

namespace {

using namespace bq;
using namespace bq::sync;

int run(const std::vector<std::string>& args) {
  if (args.size() < 9) {
    std::fprintf(stderr, "usage: see the comment at the top of commit_crash_driver.cpp\n");
    return 2;
  }
  std::optional<testing::CrashAfterRequest> request_crash;
  std::optional<std::pair<std::string, int>> journal_crash;
  if (args.size() > 9) {
    const std::string& point = args[9];
    const size_t first = point.find(':');
    const size_t last = point.rfind(':');
    const std::string kind = point.substr(0, first);
    const std::string name = point.substr(first + 1, last - first - 1);
    const int nth = std::stoi(point.substr(last + 1));
    if (kind == "request") request_crash = testing::CrashAfterRequest{name, nth};
    if (kind == "journal") journal_crash = std::make_pair(name, nth);
  }

  std::shared_ptr<storage::FileBackedStorageProvider> webdav = providers::webdav::new_webdav_client(
      args[0], args[1], args[2], std::nullopt, storage::unrestricted_request_governor());
  auto provider = std::make_shared<testing::CrashingProvider>(webdav, request_crash);

  auto conn = db::Connection::open(args[3]);
  if (!conn || !conn->set_busy_timeout_ms(10000)) {
    std::fprintf(stderr, "cannot open %s\n", args[3].c_str());
    return 1;
  }
  if (journal_crash) {
    auto armed =
        testing::crash_after_journal_phase(*conn, journal_crash->first, journal_crash->second);
    if (!armed) {
      std::fprintf(stderr, "%s\n", armed.error().chain().c_str());
      return 1;
    }
  }
  auto store = std::make_shared<engine::FileBackedV3StateStore>(std::move(*conn), args[4]);
  auto engine = engine::FileBackedV3Store::open(args[5], args[6], provider, store);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().chain().c_str());
    return 1;
  }
  auto committed = engine->commit_note_changes(
      engine::testing::note_entries(std::stoi(args[7]), static_cast<size_t>(std::stoul(args[8]))));
  if (!committed) {
    std::fprintf(stderr, "%s\n", committed.error().chain().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
