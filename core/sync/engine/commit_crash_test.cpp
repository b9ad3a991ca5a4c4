// Commits interrupted at every step, on the real WebDAV servers a user may
// sync through: lighttpd (conditional head replaces) and rclone (none, so
// heads are published as generation anchors). A driver process commits and
// ends itself right after a chosen journal write or request; this process
// then resumes the journalled commit and checks that nothing was lost or
// written twice.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/phases_test_support.h"
#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/uuid.h"
#include "testing/sync/crash_provider.h"
#include "testing/sync/webdav_servers.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the driver inherits this process's environment.
extern char** environ;

namespace bq::sync::engine {
namespace {

namespace fs = std::filesystem;
using sync::testing::WebDavServerKind;
using sync::testing::WebDavTestServer;

// Account, writer and epoch are passed to the driver and used again on resuming. They have to be
// the same on both sides, or the resuming engine would look for the journalled commit under
// another key.
constexpr const char* kAccount = "webdav:crash";
constexpr const char* kWriter = "device-a";
constexpr const char* kEpoch = "epoch-1";
// 600 notes of 2 KB: two transactions.
constexpr int kNotes = 600;
// Together this is 600 × 2048 = 1,228,800 bytes of note text. The checks expect two transactions
// from it, and the crash points that count uploads rely on that too, so a change of either
// constant has to keep the split.
constexpr int kNoteBytes = 2048;

// The name becomes part of the test's name and of its working directory.
struct Server {
  WebDavServerKind kind;
  const char* name;
};

// The point is the driver's last argument, in the form KIND:NAME:NTH. An NTH of 2 means that the
// process ends at the second occurrence of that phase or request.
struct CrashPoint {
  const char* name;
  std::string point;
  // The phase the journal holds after the crash.
  std::string phase;
  // The head document is written only with conditional replaces.
  bool needs_head_document = false;
};

class CommitCrashTest : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    // The random part keeps runs that share the temporary directory apart.
    work_ = fs::temp_directory_path() /
            fmt::format("bq-commit-crash-{}-{}", GetParam().name, new_uuid_string());
    fs::create_directories(work_);
  }
  void TearDown() override {
    // The server goes before the directory it works in is removed. The error_code overload keeps a
    // failed removal from throwing out of the teardown.
    server_.reset();
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  void start_server(const std::string& name) {
    // Any earlier server is dropped first. Each name gets its own directory, so every crash point
    // starts from an empty server and new databases.
    server_.reset();
    auto started = WebDavTestServer::start(GetParam().kind, work_ / name / "server");
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
    data_db_ = work_ / name / "data.db";
    make_database(data_db_);
    // The second database belongs to the reading engine, which must not find the writer's journal
    // or other local state in it.
    reader_db_ = work_ / name / "reader.db";
    make_database(reader_db_);
  }
  static void make_database(const fs::path& path) {
    auto conn = db::Connection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::set_wal_journal_mode(*conn));
    ASSERT_TRUE(db::initialize_library_schema(*conn));
  }

  // Runs the driver to the crash point (or to the end) and returns its exit
  // status.
  int run_driver(const std::string& point) {
    // The arguments are positional and must keep the order the driver reads them in: ten fixed
    // ones, then the optional crash point.
    std::vector<std::string> args{BQ_COMMIT_CRASH_DRIVER,
                                  server_->url(),
                                  server_->user(),
                                  server_->password(),
                                  data_db_.string(),
                                  kAccount,
                                  kWriter,
                                  kEpoch,
                                  std::to_string(kNotes),
                                  std::to_string(kNoteBytes)};
    if (!point.empty()) args.push_back(point);
    // The pointers refer to the strings in args, so they are taken only once args is complete; a
    // later push_back could move the strings. posix_spawn needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A driver killed by a signal gives -1 as well, so it cannot pass for a normal exit with 0 or
    // for the crash code.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  EngineContext context(const std::string& writer) {
    std::shared_ptr<storage::FileBackedStorageProvider> provider =
        providers::webdav::new_webdav_client(server_->url(), server_->user(), server_->password(),
                                             std::nullopt,
                                             storage::unrestricted_request_governor());
    // The probe's answer decides how heads are published: as a head document replaced
    // conditionally, or as generation anchors alone.
    auto cas = provider->probe_conditional_writes();
    EXPECT_TRUE(cas);
    // The journal opened here is the committing writer's, whichever writer is asked for; a pure
    // reader has to drop the store.
    auto store = FileBackedV3StateStore::open(data_db_, kAccount);
    EXPECT_TRUE(store);
    return EngineContext{writer, kEpoch, provider,
                         std::shared_ptr<FileBackedV3StateStore>(std::move(*store)),
                         cas.value_or(false)};
  }

  std::vector<std::string> remote_paths(const EngineContext& ctx, const std::string& prefix) {
    auto listed = records::list_all_remote_paths(*ctx.provider, prefix);
    EXPECT_TRUE(listed) << listed.error().chain();
    std::vector<std::string> out;
    if (listed) {
      for (const auto& entry : *listed) out.push_back(entry.path);
    }
    return out;
  }

  // An engine of `writer` with the account's journal; its storage requests
  // are counted.
  FileBackedV3Store engine(const std::string& writer, const fs::path& data_db,
                           std::shared_ptr<storage::FaultInjectingProvider>* counted = nullptr) {
    // With an empty fault list the wrapper injects nothing and serves only to count calls.
    auto client = std::make_shared<storage::FaultInjectingProvider>(
        std::shared_ptr<storage::FileBackedStorageProvider>(providers::webdav::new_webdav_client(
            server_->url(), server_->user(), server_->password(), std::nullopt,
            storage::unrestricted_request_governor())),
        std::vector<storage::StorageFault>{});
    // The caller shares the provider with the engine, so it can read the counts after the engine
    // has worked.
    if (counted) *counted = client;
    auto store = FileBackedV3StateStore::open(data_db, kAccount);
    EXPECT_TRUE(store);
    return FileBackedV3Store::open(writer, kEpoch, client,
                                   std::shared_ptr<FileBackedV3StateStore>(std::move(*store)))
        .value();
  }

  // Resumes what the crashed driver left in a new engine and checks the
  // outcome.
  void resume_and_check(const std::string& pending_phase) {
    EngineContext ctx = context(kWriter);
    // Read before any engine resumes, so this is the state the driver left behind. An empty
    // pending_phase stands for a driver that ran to its end, in which case nothing may be pending.
    auto pending = ctx.state_store->load_frozen_commits(kWriter, kEpoch);
    ASSERT_TRUE(pending) << pending.error().chain();
    std::string commit_id;
    if (!pending_phase.empty()) {
      ASSERT_TRUE(*pending);
      commit_id = (*pending)->commit_id;
      EXPECT_EQ((*pending)->phase, pending_phase);
      // A new engine with the same writer, epoch and database has only the journal and the server
      // to go by, like an application started again after a crash.
      auto writer = engine(kWriter, data_db_);
      auto resumed = writer.resume_pending_commit();
      ASSERT_TRUE(resumed) << resumed.error().chain();
    } else {
      EXPECT_FALSE(*pending);
    }
    {
      auto conn = db::Connection::open(data_db_);
      ASSERT_TRUE(conn);
      // The ids are joined by commas, so a comma reveals a second commit. On an empty table
      // group_concat yields NULL, which the check for a value catches.
      auto ids = db::query_optional<std::string>(
          *conn, "SELECT group_concat(commit_id) FROM cloud_sync_remote_commits",
          &db::Statement::text);
      ASSERT_TRUE(ids && *ids);
      // One journalled commit, which the resume finished.
      ASSERT_EQ((**ids).find(','), std::string::npos) << **ids;
      // After an uninterrupted run no pending commit supplied the id, so it is taken from the
      // table for the checks below.
      if (commit_id.empty()) commit_id = **ids;
    }
    // The resumed commit must no longer be offered as pending, and its row must have reached the
    // final phase.
    auto again = ctx.state_store->load_frozen_commits(kWriter, kEpoch);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    auto conn = db::Connection::open(data_db_);
    ASSERT_TRUE(conn);
    auto phase = db::query_optional<std::string>(
        *conn, "SELECT phase FROM cloud_sync_remote_commits WHERE commit_id = ?1",
        &db::Statement::text, commit_id);
    ASSERT_TRUE(phase);
    EXPECT_EQ(*phase, std::optional<std::string>("completed"));

    // Another writer reads the head and every transaction it names.
    EngineContext reader = context("device-b");
    // Without a state store this reader depends on what is on the server, not on the writer's
    // journal.
    reader.state_store.reset();
    auto head = fetch_writer_head(reader, kWriter);
    ASSERT_TRUE(head) << head.error().chain();
    ASSERT_TRUE(*head);
    std::set<std::string> named;
    std::map<std::string, int> loaded;
    int with_commit = 0;
    for (const auto& [scope, entry] : (*head)->head.scopes.entries) {
      for (const auto& reference : entry.tail) {
        // insert reports false for a path already present, so a transaction named twice in the
        // head fails here.
        ASSERT_TRUE(named.insert(reference.path).second) << reference.path;
        if (reference.commit_id == commit_id) ++with_commit;
        auto transaction = read_transaction_document(*reader.provider, reference, &(*head)->head);
        ASSERT_TRUE(transaction) << transaction.error().chain();
        for (const auto& record : transaction->records) ++loaded[record.entity_uuid];
      }
    }
    // Both transactions of the commit have to be in the head; finding one would mean that half the
    // notes were lost.
    EXPECT_EQ(with_commit, 2);
    EXPECT_EQ(loaded.size(), static_cast<size_t>(kNotes));
    // The size check above catches missing notes, this one catches notes carried by two
    // transactions.
    for (const auto& [uuid, times] : loaded) EXPECT_EQ(times, 1) << uuid;
    const auto stored = remote_paths(reader, std::string(log::kTransactionsPrefix) + "/" + kWriter);
    // The stored documents must be exactly those the head names. A resume that uploaded a
    // transaction again under another path would leave an extra one here.
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), named);

    const auto anchors =
        remote_paths(reader, fmt::format("{}/{}/{}", log::kHeadGenerationsPrefix, kWriter, kEpoch));
    // A single anchor of generation 1 shows that the resume finished the interrupted generation
    // and did not add another.
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_NE(anchors[0].find("00000000000000000001-committed-"), std::string::npos);
    const auto heads = remote_paths(reader, std::string(log::kHeadsPrefix));
    // The head document exists only on a server with conditional replaces; elsewhere the anchor
    // alone carries the head.
    EXPECT_EQ(heads.size(), reader.etag_compare_and_swap ? 1u : 0u);

    // Committing the same records again writes nothing.
    std::shared_ptr<storage::FaultInjectingProvider> counted;
    auto writer = engine(kWriter, data_db_, &counted);
    // The entries are generated with the same count and size as the driver's notes, so the engine
    // should find nothing changed. The provider was new to this engine, so its counts cover this
    // attempt alone.
    auto repeated = writer.commit_note_changes(testing::note_entries(kNotes, kNoteBytes));
    ASSERT_TRUE(repeated) << repeated.error().chain();
    for (const char* write : {"put_immutable", "update_head", "put_conditional"}) {
      EXPECT_EQ(counted->calls(std::string(write)), 0) << write;
    }

    // Another writer's engine loads every note once.
    auto other = engine("device-b", reader_db_);
    // This engine starts from the empty reader database, so the notes it returns have to come from
    // the server.
    auto loaded_notes = other.load_note_entries(std::nullopt);
    ASSERT_TRUE(loaded_notes) << loaded_notes.error().chain();
    std::map<std::string, int> seen;
    for (const auto& note : loaded_notes->notes) ++seen[note.uuid];
    EXPECT_EQ(seen.size(), static_cast<size_t>(kNotes));
    for (const auto& [uuid, times] : seen) EXPECT_EQ(times, 1) << uuid;
  }

  fs::path work_;
  fs::path data_db_;
  fs::path reader_db_;
  std::unique_ptr<WebDavTestServer> server_;
};

TEST_P(CommitCrashTest, ACommitInterruptedAtAnyStepResumesWithoutLossOrRepeat) {
  const bool lighttpd = GetParam().kind == WebDavServerKind::kLighttpd;
  // A journal point ends the process right after the phase is written, so the expected phase
  // equals the one named. A request point ends it after the answer and before the next journal
  // write, so the journal still shows the phase before. The third put_immutable is the anchor,
  // because the two transactions take the first two.
  const std::vector<CrashPoint> points{
      {"after prepared", "journal:prepared:1", "prepared"},
      {"after the first upload began", "journal:transaction_uploading:1", "transaction_uploading"},
      {"after the second upload began", "journal:transaction_uploading:2", "transaction_uploading"},
      {"after the first transaction was stored", "journal:transactions_stored:1",
       "transactions_stored"},
      {"after head publishing began", "journal:head_publishing:1", "head_publishing"},
      {"after generation publishing began", "journal:generation_publishing:1",
       "generation_publishing"},
      // Requests answered, the next journal write never made.
      {"after the second transaction's upload", "request:put_immutable:2", "transaction_uploading"},
      {"after the head replace", "request:update_head:1", "head_publishing", true},
      {"after the anchor upload", "request:put_immutable:3", "generation_publishing"},
  };
  int n = 0;
  for (const CrashPoint& point : points) {
    // Without conditional replaces update_head is never called, so the driver would run to its end
    // and never reach this point.
    if (point.needs_head_document && !lighttpd) continue;
    SCOPED_TRACE(point.name);
    start_server(fmt::format("crash-{}", ++n));
    // An exit with 0 would mean that the point was never reached and the case tested nothing.
    ASSERT_EQ(run_driver(point.point), sync::testing::kCrashExitCode);
    resume_and_check(point.phase);
  }
}

TEST_P(CommitCrashTest, AnUninterruptedCommitLeavesNothingToResume) {
  start_server("plain");
  // The empty point adds no argument, so the driver commits to the end and reports success.
  ASSERT_EQ(run_driver(""), 0);
  resume_and_check("");
}

TEST_P(CommitCrashTest, TwoEnginesOfOneWriterBothEndInTheHead) {
  start_server("race");
  const bool lighttpd = GetParam().kind == WebDavServerKind::kLighttpd;
  EngineContext first = context(kWriter);
  EngineContext second = context(kWriter);
  // Only the second engine's requests go through the counter, so the numbers below are those of
  // the loser.
  auto counted = std::make_shared<storage::FaultInjectingProvider>(
      second.provider, std::vector<storage::StorageFault>{});
  second.provider = counted;
  // Both froze their commit on the same (absent) head.
  const auto a = testing::freeze_commit(first, "race-a", testing::note_records(3, "a"), {});
  const auto b = testing::freeze_commit(second, "race-b", testing::note_records(3, "b"), {});
  // The first commit is complete before the second is driven, so the second works from a base that
  // is out of date. This gives the conflict of a race in a fixed order.
  ASSERT_TRUE(drive_frozen_commit(first, a, false));
  auto outcome = drive_frozen_commit(second, b, false);
  ASSERT_TRUE(outcome) << outcome.error().chain();

  EngineContext reader = context("device-b");
  auto head = fetch_writer_head(reader, kWriter);
  ASSERT_TRUE(head && *head) << (head ? "no head" : head.error().chain());
  EXPECT_TRUE(log::writer_head_contains_commit((*head)->head, "race-a"));
  EXPECT_TRUE(log::writer_head_contains_commit((*head)->head, "race-b"));
  // One transaction from each commit: the loser's rebase must add to the winner's tail, not
  // replace it.
  EXPECT_EQ((*head)->head.scopes.entries.at(CloudSyncScope::Notes).tail.size(), 2u);
  // The winner made generation 1 and the head that holds both commits is generation 2, on either
  // kind of server.
  EXPECT_EQ((*head)->head.generation, 2);
  const auto anchors =
      remote_paths(reader, fmt::format("{}/{}/{}", log::kHeadGenerationsPrefix, kWriter, kEpoch));
  if (lighttpd) {
    // The loser's create-only head write was refused (412); it rebased and
    // replaced the winner's head.
    EXPECT_EQ(counted->calls("update_head"), 2);
    // One anchor for the winner's generation 1 and one for the rebased generation 2.
    EXPECT_EQ(anchors.size(), 2u);
  } else {
    // Both published generation 1; the loser saw the fork and published one
    // generation above it with both tips as parents.
    EXPECT_EQ(counted->calls("update_head"), 0);
    // Two anchors of generation 1, one from each engine, and the one of generation 2 that joins
    // them.
    EXPECT_EQ(anchors.size(), 3u);
    EXPECT_EQ((*head)->head.parent_generation_sha256s.size(), 2u);
  }
}

// The last argument names each instance after its server, so a failure shows which one it
// concerns.
INSTANTIATE_TEST_SUITE_P(Servers, CommitCrashTest,
                         ::testing::Values(Server{WebDavServerKind::kLighttpd, "lighttpd"},
                                           Server{WebDavServerKind::kRclone, "rclone"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bq::sync::engine
