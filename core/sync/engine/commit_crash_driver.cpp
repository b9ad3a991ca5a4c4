// A process that commits synthetic notes through the commit driver against
// a WebDAV server and may end itself at a crash point, so that a test can
// resume what it left in its journal in a new process.
//
//   bq_commit_crash_driver URL USER PASSWORD DATA_DB ACCOUNT WRITER EPOCH COMMIT_ID NOTES BYTES
//       [request:OPERATION:NTH | journal:PHASE:NTH]
//
// Exits 0 when the commit completed, 86 at the crash point, 1 on an error.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/phases_test_support.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/request_governor.h"
#include "testing/sync/crash_provider.h"

namespace {

using namespace bq;
using namespace bq::sync;

int run(const std::vector<std::string>& args) {
  if (args.size() < 10) {
    std::fprintf(stderr, "usage: see the comment at the top of commit_crash_driver.cpp\n");
    return 2;
  }
  std::optional<testing::CrashAfterRequest> request_crash;
  std::optional<std::pair<std::string, int>> journal_crash;
  if (args.size() > 10) {
    const std::string& point = args[10];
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
  auto cas = provider->probe_conditional_writes();
  if (!cas) {
    std::fprintf(stderr, "%s\n", cas.error().chain().c_str());
    return 1;
  }
  const engine::EngineContext context{args[5], args[6], provider, store, *cas};
  auto base = engine::fetch_writer_head(context, context.writer_id);
  if (!base) {
    std::fprintf(stderr, "%s\n", base.error().chain().c_str());
    return 1;
  }
  const auto commit = engine::testing::freeze_commit(
      context, args[7],
      engine::testing::note_records(std::stoi(args[8]), args[7],
                                    static_cast<size_t>(std::stoul(args[9]))),
      *base, static_cast<int64_t>(unix_now_secs()));
  // The scope commit journals the frozen commit before its first write.
  if (auto saved = store->save_frozen_commit(commit); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().chain().c_str());
    return 1;
  }
  auto outcome = engine::drive_frozen_commit(context, commit, false);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().chain().c_str());
    return 1;
  }
  std::printf("%s\n", fmt::format(R"({{"commit_id":"{}","transactions":{},"requests":{}}})",
                                  outcome->commit_id, outcome->content_receipts.size(),
                                  outcome->remote_request_count)
                          .c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
