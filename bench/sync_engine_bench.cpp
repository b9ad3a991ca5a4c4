// The commit engine of the remote log against lighttpd's WebDAV server
// (heads published by compare-and-swap), with the account's journal and
// remote snapshot in a data.db of its own:
//   - one one-note commit on top of 1,000, 10,000 and 100,000 synced notes:
//     time per commit and the bytes this process wrote (data.db, its
//     journal and WAL) for it;
//   - the initial push of 10,000 notes: time, storage requests and bytes
//     written locally;
//   - a load of 5 writers x 10,000 records, cold and then from the stored
//     snapshot with nothing changed: time and requests.
//   bq_sync_engine_bench [SIZES...]   (default 1000 10000 100000)
// Bytes written are the `wchar` of /proc/self/io: the network goes through
// send(), so they are the local file writes.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/uuid.h"
#include "testing/sync/webdav_servers.h"

namespace fs = std::filesystem;
using namespace bq;
using sync::engine::FileBackedV3Store;
using sync::engine::NotesScopeEntries;
using Clock = std::chrono::steady_clock;

namespace {

// Measures the commit engine end to end against a local server that each scenario starts for
// itself. A scenario opens an account, which pairs a request-counting provider with a database
// file, then opens an engine on it and commits or loads through that engine. Costs are taken as
// differences: a counter or clock is read before the step and again after it. The byte counter
// covers the whole process since its start, so a single reading means little, and it reads as 0
// where the proc file can't be opened.
int64_t written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The uuid is made from the prefix and the index, so calls with another prefix or a range that
// doesn't overlap produce new notes, while repeating both produces the same uuids. The content is
// one letter repeated to the wanted size, chosen by index: note 27 is filled with b.
NotesScopeEntries notes(const std::string& prefix, int64_t first, int64_t count, size_t bytes) {
  NotesScopeEntries entries;
  entries.notes.reserve(static_cast<size_t>(count));
  for (int64_t i = first; i < first + count; ++i) {
    domain::CloudNoteEntry n;
    n.uuid = fmt::format("{}-{:012d}", prefix, i);
    n.title = fmt::format("Note {}", i);
    n.content = std::string(bytes, static_cast<char>('a' + i % 26));
    n.note_type = "plain";
    n.created_at = 1'700'000'000 + i;
    n.updated_at = 1'700'000'000 + i;
    n.device_id = "bench";
    entries.notes.push_back(std::move(n));
  }
  return entries;
}

// What engines opened for one participant have in common. The request count belongs to the
// provider and keeps growing across engines, so a caller that wants one step must subtract.
struct Account {
  std::shared_ptr<sync::storage::FaultInjectingProvider> counting;
  fs::path data_db;
};

// A provider for the server that counts requests, and a fresh data.db.
Result<Account> open_account(const sync::testing::WebDavTestServer& server, const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path data_db = dir / "data.db";
  {
    // The connection is closed at the end of this block, once the schema exists, and the journal
    // later opens the file by its path.
    auto conn = BQ_TRY(db::Connection::open(data_db));
    BQ_CHECK(db::initialize_library_schema(conn));
  }
  std::shared_ptr<sync::storage::FileBackedStorageProvider> client =
      sync::providers::webdav::new_webdav_client(server.url(), server.user(), server.password(),
                                                 std::nullopt,
                                                 sync::storage::unrestricted_request_governor());
  // The fault list is empty, so the wrapper is here just for its call count.
  auto counting = std::make_shared<sync::storage::FaultInjectingProvider>(
      client, std::vector<sync::storage::StorageFault>{});
  return Account{counting, data_db};
}

// The journal is keyed by the writer's name inside the account's database. Opening the same
// account and writer again therefore finds the state the earlier engine stored, which the second
// load depends on.
Result<FileBackedV3Store> open_engine(const Account& account, const std::string& writer) {
  std::shared_ptr<sync::engine::FileBackedV3StateStore> journal =
      BQ_TRY(sync::engine::FileBackedV3StateStore::open(account.data_db, "bench:" + writer));
  return FileBackedV3Store::open(writer, "epoch-1", account.counting, std::move(journal));
}

// Pushes `total` notes in batches, as a first sync would.
Status push_notes(FileBackedV3Store& engine, const std::string& prefix, int64_t total,
                  size_t bytes) {
  // A total of 100,000 becomes ten commits, and one of 1,000 a single commit of 1,000, since the
  // last batch is cut to what remains.
  constexpr int64_t kBatch = 10'000;
  for (int64_t first = 0; first < total; first += kBatch) {
    BQ_CHECK(
        engine.commit_note_changes(notes(prefix, first, std::min(kBatch, total - first), bytes)));
  }
  return {};
}

// Each size gets a server directory and a database of its own, so the notes of one size don't add
// to the next. The preparing push is finished before anything is measured.
Status one_note_commits(const fs::path& work, int64_t synced) {
  auto server = BQ_TRY(sync::testing::WebDavTestServer::start(
      sync::testing::WebDavServerKind::kLighttpd, work / fmt::format("dav-{}", synced)));
  const Account account = BQ_TRY(open_account(*server, work / fmt::format("one-{}", synced)));
  FileBackedV3Store engine = BQ_TRY(open_engine(account, "writer-a"));
  BQ_CHECK(push_notes(engine, "synced", synced, 200));
  // An odd number, so that index kCommits / 2 = 2 is the true median once the values are sorted.
  constexpr int kCommits = 5;
  std::vector<double> times;
  std::vector<int64_t> bytes;
  for (int i = 0; i < kCommits; ++i) {
    const int64_t before = written_bytes();
    const auto start = Clock::now();
    // The prefix differs from that of the synced notes, so each round adds a new note instead of
    // changing one. Round i therefore runs on top of synced + i notes.
    BQ_CHECK(engine.commit_note_changes(notes("extra", i, 1, 2000)));
    // The time is taken before the byte counter is read again, which keeps reading the proc file
    // out of it.
    times.push_back(seconds_since(start) * 1000);
    bytes.push_back(written_bytes() - before);
  }
  // Times and bytes are sorted separately, so the two medians may come from different commits.
  std::sort(times.begin(), times.end());
  std::sort(bytes.begin(), bytes.end());
  fmt::print(
      "one-note commit, {:>7} synced notes: median {:8.1f} ms (min {:.1f}, max {:.1f}), "
      "{:>11} bytes written locally (median)\n",
      synced, times[kCommits / 2], times.front(), times.back(), bytes[kCommits / 2]);
  std::fflush(stdout);
  return {};
}

Status initial_push(const fs::path& work) {
  auto server = BQ_TRY(sync::testing::WebDavTestServer::start(
      sync::testing::WebDavServerKind::kLighttpd, work / "dav-push"));
  const Account account = BQ_TRY(open_account(*server, work / "push"));
  FileBackedV3Store engine = BQ_TRY(open_engine(account, "writer-a"));
  const int64_t before = written_bytes();
  const auto start = Clock::now();
  // A single commit carries all the notes, about 20 MB of content. The request count printed below
  // starts with the provider, so it would include requests made while opening the engine.
  BQ_CHECK(engine.commit_note_changes(notes("pushed", 0, 10'000, 2000)));
  fmt::print(
      "initial push of 10,000 notes of 2 KB: {:.2f} s, {} requests, {} bytes written "
      "locally\n",
      seconds_since(start), account.counting->calls(), written_bytes() - before);
  std::fflush(stdout);
  return {};
}

Status five_writer_load(const fs::path& work) {
  auto server = BQ_TRY(sync::testing::WebDavTestServer::start(
      sync::testing::WebDavServerKind::kLighttpd, work / "dav-load"));
  // The writers share the server but have separate databases, and the prefixes w0 to w4 keep their
  // note uuids distinct, which gives the reader 50,000 records to load.
  for (int w = 0; w < 5; ++w) {
    const Account writer = BQ_TRY(open_account(*server, work / fmt::format("writer-{}", w)));
    FileBackedV3Store engine = BQ_TRY(open_engine(writer, fmt::format("writer-{}", w)));
    BQ_CHECK(push_notes(engine, fmt::format("w{}", w), 10'000, 200));
  }
  const Account reader = BQ_TRY(open_account(*server, work / "reader"));
  {
    // The block ends the cold engine's life before another is opened on the same database.
    FileBackedV3Store engine = BQ_TRY(open_engine(reader, "reader"));
    const int before = reader.counting->calls();
    const auto start = Clock::now();
    BQ_CHECK(engine.load_remote_state());
    fmt::print("load of 5 writers x 10,000 records, cold:          {:.2f} s, {} requests\n",
               seconds_since(start), reader.counting->calls() - before);
  }
  // The same reader account is used again on purpose: a fresh one would have no stored snapshot
  // and would repeat the cold load.
  FileBackedV3Store engine = BQ_TRY(open_engine(reader, "reader"));
  const int before = reader.counting->calls();
  const auto start = Clock::now();
  BQ_CHECK(engine.load_remote_state());
  fmt::print("load of 5 writers x 10,000 records, from snapshot: {:.2f} s, {} requests\n",
             seconds_since(start), reader.counting->calls() - before);
  std::fflush(stdout);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoll(argv[i]));
  // The sizes apply to the one-note commits; the other two scenarios have fixed amounts.
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000};
  const fs::path work = fs::temp_directory_path() / ("bq-sync-engine-bench-" + new_uuid_string());
  auto report = [](const Status& s) {
    if (!s) fmt::print(stderr, "failed: {}\n", s.error().chain());
    return s.has_value();
  };
  bool ok = report(initial_push(work));
  // The call stands to the left of && so that it runs even after an earlier failure. With ok
  // first, one failure would skip the remaining scenarios.
  ok = report(five_writer_load(work)) && ok;
  for (int64_t synced : sizes) ok = report(one_note_commits(work, synced)) && ok;
  std::error_code ec;
  // With an error code the removal doesn't throw, and a leftover directory doesn't change the exit
  // status.
  fs::remove_all(work, ec);
  return ok ? 0 : 1;
}
