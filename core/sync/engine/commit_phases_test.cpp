/*
 * Drives frozen commits against an in-memory object store and checks what ends up in the store, in
 * the journal and in the outcome. A commit is frozen from generated notes, sometimes saved to the
 * journal first, and handed to drive_frozen_commit; a fault-injecting wrapper around the store
 * counts calls and refuses or cuts chosen ones. Two SQL triggers copy the journal's row writes
 * into a trace table, so that the order of steps can be compared as well as the final phase.
 * Resumed runs use either a commit edited to look interrupted or one loaded back from the journal.
 */
#include "core/sync/engine/commit_phases.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/phases_test_support.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using local_state::test_support::FileDatabaseTest;
using records::CloudFileBackedV3KnownHead;
using storage::FaultAction;
using storage::FaultInjectingProvider;
using storage::MemoryProviderOptions;
using storage::MemoryStorageProvider;
using testing::freeze_commit;
using testing::note_records;

namespace fb = domain::file_backed;

// Enough notes of 2 KB for two transactions of at most 1 MiB.
constexpr int kTwoTransactionsOfNotes = 600;

// The contexts built by context() share one state store, so the journal outlives a single drive.
// Tests that loop over cases therefore use a new commit id in each pass or delete the journal rows
// first.
class CommitPhasesTest : public FileDatabaseTest {
 protected:
  // The triggers are in place before a test can save a commit, so the trace misses no journal
  // write.
  void SetUp() override {
    FileDatabaseTest::SetUp();
    // Every journal write, in order, as the commit's journal row records it.
    exec("CREATE TABLE journal_trace(id INTEGER PRIMARY KEY, phase TEXT, stored INTEGER)");
    // The phase comes from the row's column and the count from its JSON payload, so a trace entry
    // shows both as they stood after that one write.
    exec(
        "CREATE TRIGGER trace_insert AFTER INSERT ON cloud_sync_remote_commits BEGIN INSERT INTO "
        "journal_trace(phase, stored) VALUES(NEW.phase, json_extract(NEW.payload_json, "
        "'$.stored_transaction_count')); END");
    // A commit's row is inserted once and rewritten later, so inserts and updates both need a
    // trigger to give a full sequence.
    exec(
        "CREATE TRIGGER trace_update AFTER UPDATE ON cloud_sync_remote_commits BEGIN INSERT INTO "
        "journal_trace(phase, stored) VALUES(NEW.phase, json_extract(NEW.payload_json, "
        "'$.stored_transaction_count')); END");
    // The store opens the same database file by path. The triggers belong to the schema and not to
    // the connection that created them, so they fire for the store's writes too.
    store_ = std::shared_ptr<FileBackedV3StateStore>(
        std::move(FileBackedV3StateStore::open(database_path(), "webdav:alice").value()));
  }
  // Lets go of the store before the base class tears down the database that the store has open.
  void TearDown() override {
    store_.reset();
    FileDatabaseTest::TearDown();
  }

  // Tests that count put_immutable calls turn refuse_missing_parent off, so that only scripted
  // refusals can cause a repeated upload.
  std::shared_ptr<MemoryStorageProvider> memory(bool conditional_writes,
                                                bool refuse_missing_parent = true) {
    MemoryProviderOptions options;
    options.conditional_writes = conditional_writes;
    options.refuse_missing_parent = refuse_missing_parent;
    return std::make_shared<MemoryStorageProvider>(options);
  }
  // `cas` tells the engine which protocol to use, while the provider has its own
  // conditional_writes option; a test has to give both the same value. The defaults "w" and "e"
  // are the writer and epoch that appear in the literal object paths below.
  EngineContext context(std::shared_ptr<storage::FileBackedStorageProvider> provider, bool cas,
                        std::string writer = "w") {
    return EngineContext{std::move(writer), "e", std::move(provider), store_, cas};
  }
  // Returns the entries since the previous call, such as "transactions_stored:1", and empties the
  // table. Tests call it once before a drive to discard the entry left by save_frozen_commit.
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    auto stmt = conn_.prepare("SELECT phase || ':' || stored FROM journal_trace ORDER BY id");
    while (*stmt->step()) out.push_back(*stmt->text(0));
    exec("DELETE FROM journal_trace");
    return out;
  }
  // A commit without a row gives an empty optional, which compares unequal to any phase name, so a
  // lost row fails the expectation.
  std::optional<std::string> journal_phase(const std::string& commit_id) {
    return text("SELECT phase FROM cloud_sync_remote_commits WHERE commit_id = '" + commit_id +
                "'");
  }
  static std::vector<std::string> paths_under(const MemoryStorageProvider& provider,
                                              std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& path : provider.object_paths()) {
      if (path.starts_with(prefix)) out.push_back(path);
    }
    return out;
  }

  std::shared_ptr<FileBackedV3StateStore> store_;
};

TEST_F(CommitPhasesTest, DrivesACommitThroughEveryPhaseWithAndWithoutConditionalReplaces) {
  // Each pass has a new, empty provider and its own commit id, so the second pass also begins with
  // no head and publishes generation 1.
  for (const bool cas : {true, false}) {
    SCOPED_TRACE(cas ? "compare-and-swap" : "anchors");
    auto provider = memory(cas);
    const EngineContext ctx = context(provider, cas);
    // 600 notes of 2048 bytes are 1,228,800 bytes of text, more than the 1,048,576 that one
    // transaction may hold, hence the two transactions.
    const auto commit = freeze_commit(ctx, cas ? "c-cas" : "c-anchors",
                                      note_records(kTwoTransactionsOfNotes, "n", 2048), {});
    ASSERT_EQ(commit.transactions.size(), 2u);
    ASSERT_TRUE(store_->save_frozen_commit(commit));
    trace();

    auto outcome = drive_frozen_commit(ctx, commit, false);
    ASSERT_TRUE(outcome) << outcome.error().chain();

    // Each transaction is journalled before its upload with the old count and after it with the
    // raised one: 0 then 1, 1 then 2. A stop between the two leaves a row saying that the upload
    // may have happened.
    EXPECT_EQ(trace(), (std::vector<std::string>{"transaction_uploading:0", "transactions_stored:1",
                                                 "transaction_uploading:1", "transactions_stored:2",
                                                 "head_publishing:2", "generation_publishing:2",
                                                 "completed:2"}));
    EXPECT_EQ(journal_phase(commit.commit_id), "completed");
    // Two transactions and one anchor; then either the head replace or the
    // generation listing that checks the anchor won.
    EXPECT_EQ(outcome->remote_request_count, 4);
    EXPECT_EQ(outcome->commit_id, commit.commit_id);
    ASSERT_EQ(outcome->content_receipts.size(), 2u);
    for (const auto& frozen : commit.transactions) {
      const auto stored = provider->object(frozen.reference.path);
      ASSERT_TRUE(stored) << frozen.reference.path;
      EXPECT_EQ(stored->bytes, records::encode_transaction(frozen.transaction));
    }
    // The head document exists only with conditional replaces. Without them the anchor alone
    // carries the head, and the outcome names the same path with metadata that has no etag.
    const auto head_object = provider->object("Brindlequay/v3/heads/w.json");
    EXPECT_EQ(head_object.has_value(), cas);
    if (head_object) EXPECT_EQ(head_object->bytes, records::writer_head_to_json(commit.head));
    EXPECT_EQ(outcome->head.metadata.path, "Brindlequay/v3/heads/w.json");
    EXPECT_EQ(outcome->head.metadata.etag.has_value(), cas);

    const auto anchors = paths_under(*provider, "Brindlequay/v3/head-generations/w/e/");
    ASSERT_EQ(anchors.size(), 1u);
    // The name starts with the zero-padded generation, here 1 as the commit was frozen with no
    // earlier head.
    EXPECT_TRUE(anchors[0].starts_with(
        "Brindlequay/v3/head-generations/w/e/00000000000000000001-committed-"));
    ASSERT_TRUE(outcome->head.generation_metadata);
    EXPECT_EQ(outcome->head.generation_metadata->path, anchors[0]);
    EXPECT_FALSE(outcome->long_tail);
  }
}

// Covers a stop between the start of an upload and the journalling of its result, when the journal
// alone cannot tell whether the object arrived.
TEST_F(CommitPhasesTest, ResumeReadsAnInFlightTransactionBackBeforeUploadingIt) {
  struct Case {
    const char* name;
    bool stored_intact;
    int uploads;
  };
  // `uploads` counts transaction uploads alone. With the anchor added, the intact case makes 0 + 1
  // = 1 put_immutable call and the damaged one 1 + 1 = 2.
  for (const Case& c : {Case{"intact", true, 0}, Case{"damaged", false, 1}}) {
    SCOPED_TRACE(c.name);
    auto inner = memory(true, false);
    auto provider =
        std::make_shared<FaultInjectingProvider>(inner, std::vector<storage::StorageFault>{});
    const EngineContext ctx = context(provider, true);
    auto commit = freeze_commit(ctx, std::string("c-") + c.name, note_records(3, c.name), {});
    // Phase and index together mark transaction 0 as in flight, as the journal would hold it after
    // an interrupted upload.
    commit.phase = std::string(kPhaseTransactionUploading);
    commit.inflight_transaction_index = 0;
    ASSERT_TRUE(store_->save_frozen_commit(commit));
    const auto& reference = commit.transactions[0].reference;
    std::string bytes = records::encode_transaction(commit.transactions[0].transaction);
    // Changing the last byte keeps the length, so a comparison of sizes would not notice the
    // damage.
    if (!c.stored_intact) bytes.back() = ' ';
    // Written through the inner provider, so that the wrapper's call count covers the driver's own
    // uploads only.
    ASSERT_TRUE(inner->put_immutable(reference.path, bytes));
    trace();

    auto outcome = drive_frozen_commit(ctx, commit, true);
    ASSERT_TRUE(outcome) << outcome.error().chain();
    // The anchor is the only other immutable upload.
    EXPECT_EQ(provider->calls("put_immutable"), c.uploads + 1);
    EXPECT_EQ(inner->object(reference.path)->bytes,
              records::encode_transaction(commit.transactions[0].transaction));
    const auto phases = trace();
    ASSERT_FALSE(phases.empty());
    // An intact object is counted as stored at once, without a second uploading entry. A damaged
    // one goes back through the uploading phase with the count still at 0.
    EXPECT_EQ(phases.front(),
              c.stored_intact ? "transactions_stored:1" : "transaction_uploading:0");
    EXPECT_EQ(journal_phase(commit.commit_id), "completed");
  }
}

TEST_F(CommitPhasesTest, AStoredCountCoveringEveryTransactionGoesStraightToTheHead) {
  auto inner = memory(true, false);
  auto provider =
      std::make_shared<FaultInjectingProvider>(inner, std::vector<storage::StorageFault>{});
  const EngineContext ctx = context(provider, true);
  auto commit = freeze_commit(ctx, "c-stored", note_records(2, "s"), {});
  // The commit holds a single transaction, so a count of 1 leaves nothing to upload and the first
  // journal write is already "head_publishing:1".
  commit.stored_transaction_count = commit.transactions.size();
  commit.phase = std::string(kPhaseTransactionsStored);
  trace();
  auto outcome = drive_frozen_commit(ctx, commit, true);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(trace().front(), "head_publishing:1");
  // The journalled count is taken as proof: the transaction is not read back, and the one
  // immutable upload is the anchor.
  EXPECT_EQ(provider->calls("get"), 0);
  EXPECT_EQ(provider->calls("put_immutable"), 1);
}

TEST_F(CommitPhasesTest, MissingParentCollectionsAreCreatedOnceAndTheUploadRepeatedOnce) {
  const fb::ParentCollectionMissing missing{"Brindlequay/v3/transactions/w"};
  struct Case {
    const char* name;
    int refusals;
    bool succeeds;
  };
  // With one refusal the repeated upload is call 2 and succeeds. With two, call 2 is refused as
  // well and the driver gives up without a third.
  for (const Case& c : {Case{"one refusal", 1, true}, Case{"two refusals", 2, false}}) {
    SCOPED_TRACE(c.name);
    auto inner = memory(true, false);
    std::vector<storage::StorageFault> script;
    for (int i = 1; i <= c.refusals; ++i) {
      script.push_back({"put_immutable", i, FaultAction::Fail, missing, {}});
    }
    auto provider = std::make_shared<FaultInjectingProvider>(inner, script);
    // The context has no state store, so these commits are driven without a journal.
    const EngineContext ctx{"w", "e", provider, nullptr, true};
    const auto commit = freeze_commit(ctx, "c-parents", note_records(1, c.name), {});
    auto outcome = drive_frozen_commit(ctx, commit, false);
    // One level at a time, never the object's own path.
    EXPECT_EQ(provider->calls("ensure_collection"), 4);
    if (c.succeeds) {
      ASSERT_TRUE(outcome) << outcome.error().chain();
    } else {
      ASSERT_FALSE(outcome);
      // The provider's error reaches the caller wrapped, so the typed cause is searched for in the
      // chain.
      const auto* cause = records::find_remote_error_cause(outcome.error());
      ASSERT_NE(cause, nullptr);
      EXPECT_TRUE(std::holds_alternative<fb::ParentCollectionMissing>(*cause));
      EXPECT_EQ(provider->calls("put_immutable"), 2);
    }
  }
}

TEST_F(CommitPhasesTest, ALostHeadRaceRebasesOntoTheWinnerAndKeepsBothCommits) {
  auto provider = memory(true);
  const EngineContext ctx = context(provider, true);
  const auto first = freeze_commit(ctx, "c-first", note_records(2, "a"), {});
  // The second commit was frozen on the same (absent) head as the first.
  const auto second = freeze_commit(ctx, "c-second", note_records(2, "b"), {});
  ASSERT_TRUE(drive_frozen_commit(ctx, first, false));
  ASSERT_TRUE(store_->save_frozen_commit(second));
  trace();

  auto outcome = drive_frozen_commit(ctx, second, false);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  const auto phases = trace();
  // The first entry belongs to the attempt made on the absent head, the second to the attempt made
  // after rebasing onto c-first.
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "head_publishing:1"), 2);
  const auto& head = outcome->head.head;
  // c-first published generation 1, so the rebased head is generation 2. Its notes tail holds one
  // transaction from each commit.
  EXPECT_EQ(head.generation, 2);
  EXPECT_TRUE(log::writer_head_contains_commit(head, "c-first"));
  EXPECT_EQ(head.last_commit_id, "c-second");
  EXPECT_EQ(head.scopes.entries.at(CloudSyncScope::Notes).tail.size(), 2u);
  EXPECT_EQ(provider->object("Brindlequay/v3/heads/w.json")->bytes,
            records::writer_head_to_json(head));
}

TEST_F(CommitPhasesTest, FourLostHeadRacesDeferTheCommitInTheJournal) {
  auto inner = memory(true);
  auto provider =
      std::make_shared<FaultInjectingProvider>(inner, std::vector<storage::StorageFault>{});
  const EngineContext ctx = context(provider, true);
  ASSERT_TRUE(
      drive_frozen_commit(ctx, freeze_commit(ctx, "c-winner", note_records(1, "a"), {}), false));
  const auto loser = freeze_commit(ctx, "c-loser", note_records(1, "b"), {});
  const fb::PreconditionFailed refused{"Brindlequay/v3/heads/w.json"};
  // Before each refusal another process of the writer publishes a head of
  // its own: every attempt loses a real race.
  const EngineContext rival{"w", "e", inner, nullptr, true};
  int rivals = 0;
  // Each rival commit is frozen on the head stored at that moment, so it really wins. An ASSERT in
  // here leaves only the lambda, not the test.
  const auto rival_commits = [&] {
    auto stored = fetch_writer_head(rival, "w");
    ASSERT_TRUE(stored && *stored);
    const std::string id = fmt::format("c-rival-{}", ++rivals);
    ASSERT_TRUE(
        drive_frozen_commit(rival, freeze_commit(rival, id, note_records(1, id), **stored), false));
  };
  // Fault positions count calls from the provider's creation, so the winner's own head write has
  // to be added. The rivals write through the inner provider and do not shift the count.
  const int earlier = provider->calls("update_head");
  for (int i = 1; i <= 4; ++i) {
    provider->add_fault(
        {"update_head", earlier + i, FaultAction::Fail, refused, {}, rival_commits});
  }
  auto outcome = drive_frozen_commit(ctx, loser, false);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(rivals, 4);
  // Lost races are no fault of the server's: the commit waits silently.
  EXPECT_EQ(outcome.error().code, "cloud_commit_conflict_deferred");
  const auto* cause = records::find_remote_error_cause(outcome.error());
  ASSERT_NE(cause, nullptr);
  EXPECT_TRUE(std::holds_alternative<fb::PreconditionFailed>(*cause));
  EXPECT_EQ(provider->calls("update_head") - earlier, 4);
  EXPECT_EQ(journal_phase("c-loser"), "conflict_deferred");
  // Loading from the store and not reusing `loser` checks that the deferred row holds all that a
  // later run needs.
  auto pending = store_->load_frozen_commits("w", "e");
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ((*pending)->commit_id, "c-loser");

  // The next run publishes it against the head it journalled.
  auto resumed = drive_frozen_commit(ctx, **pending, true);
  ASSERT_TRUE(resumed) << resumed.error().chain();
  EXPECT_TRUE(log::writer_head_contains_commit(resumed->head.head, "c-winner"));
  EXPECT_TRUE(log::writer_head_contains_commit(resumed->head.head, "c-loser"));
}

// A server (or a proxy before it) that refuses the conditional write of the
// head while the head it names is the one stored, or refuses to create the
// first head while none is stored, is told apart from a race: the commit
// waits in the journal as after lost races, and its failure says that the
// server refuses the condition. Once the server takes conditional writes
// again the journalled commit is published.
TEST_F(CommitPhasesTest, AHeadRefusedWhileNothingChangedIsTheServersRefusalNotARace) {
  for (const bool first_head : {false, true}) {
    SCOPED_TRACE(first_head ? "the first head" : "a later head");
    // Both passes use the id c-refused in one database, so rows of the first pass would otherwise
    // be found in the second.
    exec("DELETE FROM cloud_sync_remote_commits");
    auto inner = memory(true);
    auto provider =
        std::make_shared<FaultInjectingProvider>(inner, std::vector<storage::StorageFault>{});
    const EngineContext ctx = context(provider, true);
    if (!first_head) {
      ASSERT_TRUE(drive_frozen_commit(ctx, freeze_commit(ctx, "c-before", note_records(1, "a"), {}),
                                      false));
    }
    const auto stored_before = inner->object("Brindlequay/v3/heads/w.json");
    // The commit is frozen on the head that is stored, or on none when none is, so its condition
    // is true and a refusal cannot come from a stale base.
    auto base = fetch_writer_head(ctx, "w");
    ASSERT_TRUE(base);
    const auto commit = freeze_commit(ctx, "c-refused", note_records(1, "b"), *base);
    const fb::PreconditionFailed refused{"Brindlequay/v3/heads/w.json"};
    const int earlier = provider->calls("update_head");
    for (int i = 1; i <= 4; ++i) {
      // Unlike in the race test, no callback publishes a rival head, so the driver finds the
      // stored head unchanged after each refusal.
      provider->add_fault({"update_head", earlier + i, FaultAction::Fail, refused, {}});
    }
    auto outcome = drive_frozen_commit(ctx, commit, false);
    ASSERT_FALSE(outcome);
    // The journal phase is the same as after lost races; the error code is what separates the two
    // situations.
    EXPECT_EQ(outcome.error().code, "conditional_write_refused") << outcome.error().chain();
    EXPECT_EQ(provider->calls("update_head") - earlier, 4);
    // The rows of the commit go back as after lost races, no attempt spent.
    EXPECT_EQ(local_state::push_outcome_of(outcome.error()), local_state::PushOutcome::kDeferred);
    EXPECT_EQ(journal_phase("c-refused"), "conflict_deferred");
    const auto stored_after = inner->object("Brindlequay/v3/heads/w.json");
    EXPECT_EQ(stored_after.has_value(), stored_before.has_value());
    if (stored_after) EXPECT_EQ(stored_after->bytes, stored_before->bytes);

    auto pending = store_->load_frozen_commits("w", "e");
    ASSERT_TRUE(pending && *pending);
    // The four faults are used up by now, so the next head write goes through.
    auto resumed = drive_frozen_commit(ctx, **pending, true);
    ASSERT_TRUE(resumed) << resumed.error().chain();
    EXPECT_TRUE(log::writer_head_contains_commit(resumed->head.head, "c-refused"));
  }
}

// A new transaction's upload answered 412 (a refused create-only write, or
// the status of a plain one) names no record another writer could have
// made: the transaction stored already by an upload whose answer was lost
// counts as stored; with nothing at its path the failure says that the
// server refuses the write.
TEST_F(CommitPhasesTest, ATransactionUploadAnswered412IsCheckedAgainstWhatIsStored) {
  const fb::PreconditionFailed refused_condition{"Brindlequay/v3/transactions/w/t"};
  domain::CloudRemoteError refused_status;
  refused_status.kind = domain::CloudRemoteErrorKind::PreconditionFailed;
  refused_status.provider = "webdav";
  refused_status.operation = "put";
  refused_status.http_status = 412;
  struct Case {
    const char* name;
    // A refusal can arrive as a typed store error or as a bare HTTP status, and the driver has to
    // treat both alike.
    std::variant<domain::FileBackedStoreError, domain::CloudRemoteError, Error> refusal;
    bool stored_before;
  };
  for (const Case& c :
       {Case{"a refused condition, nothing stored", refused_condition, false},
        Case{"a plain write answered 412, nothing stored", refused_status, false},
        Case{"a refused condition, the same bytes stored", refused_condition, true},
        Case{"a plain write answered 412, the same bytes stored", refused_status, true}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cloud_sync_remote_commits");
    auto inner = memory(true, false);
    // Only call 1, the transaction's upload, is refused; the anchor's upload in the successful
    // cases is a later call.
    auto provider = std::make_shared<FaultInjectingProvider>(
        inner,
        std::vector<storage::StorageFault>{{"put_immutable", 1, FaultAction::Fail, c.refusal, {}}});
    const EngineContext ctx = context(provider, true);
    const auto commit = freeze_commit(ctx, "c-log", note_records(1, "a"), {});
    ASSERT_EQ(commit.transactions.size(), 1u);
    const auto& transaction = commit.transactions[0];
    if (c.stored_before) {
      ASSERT_TRUE(inner->put_immutable(transaction.reference.path,
                                       records::encode_transaction(transaction.transaction)));
    }
    auto outcome = drive_frozen_commit(ctx, commit, false);
    if (c.stored_before) {
      ASSERT_TRUE(outcome) << outcome.error().chain();
      EXPECT_TRUE(log::writer_head_contains_commit(outcome->head.head, "c-log"));
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().code, "conditional_write_refused") << outcome.error().chain();
      EXPECT_FALSE(inner->object("Brindlequay/v3/heads/w.json"));
      // The row stays in the uploading phase and the head is not written, so no published head
      // names a transaction that is not stored.
      EXPECT_EQ(journal_phase("c-log"), "transaction_uploading");
    }
  }
}

TEST_F(CommitPhasesTest, AHeadWriteWhoseAnswerWasLostIsFoundPublished) {
  auto inner = memory(true, false);
  // A cut differs from a failure in that the write takes effect and only its answer is lost.
  auto provider = std::make_shared<FaultInjectingProvider>(
      inner, std::vector<storage::StorageFault>{
                 {"update_head", 1, FaultAction::Cut, fb::RemoteFailure{}, {}}});
  const EngineContext ctx = context(provider, true);
  const auto commit = freeze_commit(ctx, "c-cut", note_records(1, "a"), {});
  auto outcome = drive_frozen_commit(ctx, commit, false);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // A single head write shows that the driver looked for its head before trying again. The equal
  // digest shows that it did not rebase onto its own commit.
  EXPECT_EQ(provider->calls("update_head"), 1);
  EXPECT_EQ(outcome->head.head.content_sha256, commit.head.content_sha256);
}

TEST_F(CommitPhasesTest, TwoDevicesOfOneWriterWithoutConditionalReplacesForkAndMerge) {
  auto provider = memory(false);
  const EngineContext ctx = context(provider, false);
  // Both commits are frozen with no base, so each starts out as generation 1 and neither lists the
  // other as a parent.
  const auto first = freeze_commit(ctx, "c-one", note_records(2, "one"), {});
  const auto second = freeze_commit(ctx, "c-two", note_records(2, "two"), {});
  ASSERT_TRUE(drive_frozen_commit(ctx, first, false));
  auto outcome = drive_frozen_commit(ctx, second, false);
  ASSERT_TRUE(outcome) << outcome.error().chain();

  EXPECT_FALSE(provider->object("Brindlequay/v3/heads/w.json"));
  // Both generation-1 anchors stay; the loser published one generation above
  // the fork that descends from both.
  const auto anchors = paths_under(*provider, "Brindlequay/v3/head-generations/w/e/");
  // Two anchors of generation 1 and one of generation 2, which merges them.
  ASSERT_EQ(anchors.size(), 3u);
  auto listed = list_head_generations(ctx, {}, false, std::nullopt, nullptr);
  ASSERT_TRUE(listed) << listed.error().chain();
  // The listing leaves out both generation-1 heads because the merged head names them as parents,
  // so a reader sees one head and not a fork.
  ASSERT_EQ(listed->size(), 1u);
  const auto& head = listed->front().head;
  EXPECT_EQ(head.generation, 2);
  EXPECT_EQ(head.parent_generation_sha256s.size(), 2u);
  EXPECT_TRUE(log::writer_head_contains_commit(head, "c-one"));
  EXPECT_TRUE(log::writer_head_contains_commit(head, "c-two"));
  EXPECT_EQ(head.scopes.entries.at(CloudSyncScope::Notes).tail.size(), 2u);
  EXPECT_EQ(journal_phase("c-two"), "completed");
}

// The empty record list builds no projection. That is an error when a reference is expected, and
// zero uploads when none is.
TEST_F(CommitPhasesTest, AProjectionExpectedButNotBuiltIsAMismatch) {
  auto provider = memory(true);
  const EngineContext ctx = context(provider, true);
  records::CloudFileBackedV3BookProjectionRef expected;
  expected.source_kind = "transaction";
  expected.source_sha256 = std::string(64, 'a');
  auto uploaded =
      verify_book_projection_receipt(ctx, expected, "transaction", std::string(64, 'a'), 10, 5, {});
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().display(), "v3 book projection reference mismatch");
  auto none = verify_book_projection_receipt(ctx, std::nullopt, "transaction", std::string(64, 'a'),
                                             10, 5, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

TEST_F(CommitPhasesTest, ACommitOfAnotherEpochIsRefusedBeforeAnyRequest) {
  auto inner = memory(true);
  auto provider =
      std::make_shared<FaultInjectingProvider>(inner, std::vector<storage::StorageFault>{});
  const EngineContext ctx = context(provider, true);
  const auto commit = freeze_commit(ctx, "c-epoch", note_records(1, "a"), {});
  EngineContext other = ctx;
  // Only the epoch differs from the commit's. The call count without a name covers every
  // operation, so zero means that the check comes before any remote access.
  other.writer_epoch = "e2";
  EXPECT_FALSE(drive_frozen_commit(other, commit, false));
  EXPECT_EQ(provider->calls(), 0);
}

}  // namespace
}  // namespace bq::sync::engine
