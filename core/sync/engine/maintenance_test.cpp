/*
 * Tests folding, retirement and debt deletion on an in-memory log, partly through whole
 * maintenance runs and partly by calling single steps. The fixture's commits store a transaction,
 * publish a head with its anchor and keep that head in `own_`, which the tests hand to the step
 * they call. Results are checked in the stored objects, in the recorded debt and, for some tests,
 * in the engine's state or the local database. After a run in which the engine publishes a head
 * itself, `own_` has to be refreshed before the next commit.
 */
#include "core/sync/engine/maintenance.h"

#include <gtest/gtest.h>

#include "core/sync/engine/checkpoint_debts.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/own_log_test_support.h"

namespace bq::sync::engine {
namespace {

using records::CloudSyncScope;
using testing::kWriter;

// The parameter tells whether heads are replaced by compare and swap; with false they are
// published as anchors only.
class FoldAndCollect : public testing::OwnLogTest, public ::testing::WithParamInterface<bool> {};

// From the eighth tail reference to the deletion of what the checkpoint
// superseded: the transactions stay while the newest two generations still
// name them and are deleted, with their debt, once two more commits have
// pushed those generations out.
TEST_P(FoldAndCollect, TheEighthReferenceIsFoldedAndItsTransactionsGoTwoCommitsLater) {
  start(/*compare_and_swap=*/GetParam());
  std::vector<std::string> folded;
  for (int i = 1; i <= 7; ++i) folded.push_back(commit_note("n" + std::to_string(i)));
  EXPECT_TRUE(list_due_checkpoint_scopes(*engine_, now_, false).value().empty());
  folded.push_back(commit_note("n8"));
  const auto due = list_due_checkpoint_scopes(*engine_, now_, false).value();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].scope, CloudSyncScope::Notes);

  const auto maintained = engine_->run_v3_maintenance();
  ASSERT_TRUE(maintained) << maintained.error().chain();
  // Without this the next commit would build on generation 8 again and produce a second generation
  // 9 beside the checkpoint's head.
  adopt_engine_head();
  // Each call returns a copy made under the lock, so `own`, and the reference `notes` into it,
  // stay unchanged while the engine moves on.
  const auto state = [&] { return *engine_->database_state().lock(); };
  const auto own = state().own_head.value();
  const auto& notes = own.head.scopes.entries.at(CloudSyncScope::Notes);
  ASSERT_TRUE(notes.checkpoint);
  EXPECT_TRUE(notes.tail.empty());
  EXPECT_EQ(notes.checkpoint->through_sequence, 8);
  EXPECT_EQ(notes.watermark, 8);
  // The empty head is generation 0, the eight commits are 1 to 8, and the checkpoint's head is 9.
  EXPECT_EQ(own.head.generation, 9);
  const auto checkpoint = memory_->object(notes.checkpoint->path);
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(records::checkpoint_from_json(checkpoint->bytes).value().records.size(), 8u);
  EXPECT_EQ(state().known_heads.at(kWriter).head.content_sha256, own.head.content_sha256);
  EXPECT_TRUE(store_->load_remote_snapshot().value());
  // The anchors of generations 0 to 7 went first; the transactions are
  // still named by generation 8 and wait in the debt.
  EXPECT_EQ(paths_under("Brindlequay/v3/head-generations").size(), 2u);
  // The eight retired anchors sort before the transactions and use up the limit of 8, so this run
  // does not even reach the transactions.
  for (const auto& path : folded) {
    EXPECT_TRUE(stored(path)) << path;
    EXPECT_TRUE(std::ranges::count(gc_debt(), path)) << path;
  }

  std::vector<std::string> kept;
  // After n9 the newest generations are 9 and 10. The debt is the anchor of 8 plus eight
  // transactions, nine paths, of which the run deletes the anchor and seven transactions. After
  // n10 the anchor of 9 and the last transaction follow, which empties the debt.
  for (int i = 9; i <= 10; ++i) {
    kept.push_back(commit_note("n" + std::to_string(i)));
    const auto again = engine_->run_v3_maintenance();
    ASSERT_TRUE(again) << again.error().chain();
    adopt_engine_head();
  }
  for (const auto& path : folded) EXPECT_FALSE(stored(path)) << path;
  // These two are in the tail of the current head and were never recorded as debt.
  for (const auto& path : kept) EXPECT_TRUE(stored(path)) << path;
  EXPECT_TRUE(stored(notes.checkpoint->path));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_maintenance_debt WHERE debt_kind = "
                    "'file_backed_v3_gc:w'"),
            0);
  EXPECT_EQ(paths_under("Brindlequay/v3/head-generations").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(HeadsByCompareAndSwapOrByAnchors, FoldAndCollect,
                         ::testing::Values(true, false));

class GarbageDeletion : public testing::OwnLogTest {};

TEST_F(GarbageDeletion, PathsStillNamedOrClaimedAreAcknowledgedTheRestDeleted) {
  start();
  const std::string named = commit_note("a");
  // No head names this path; only the publication claim added below keeps it.
  const std::string claimed =
      "Brindlequay/v3/checkpoints/notes/w/" + std::string(64, 'c') + ".json";
  const std::string loose = "Brindlequay/v3/transactions/w/loose.json";
  ASSERT_TRUE(memory_->put_immutable(claimed, "{}"));
  ASSERT_TRUE(memory_->put_immutable(loose, "{}"));
  ASSERT_TRUE(store_->add_publication_claim(kWriter, std::string(64, 'c'), {claimed}, now_));
  ASSERT_TRUE(store_->record_gc_paths(kWriter, {named, claimed, loose}, now_));

  ASSERT_TRUE(delete_gc_debt_paths(context(), own_, now_));
  EXPECT_TRUE(stored(named));
  EXPECT_TRUE(stored(claimed));
  EXPECT_FALSE(stored(loose));
  // All three paths leave the debt, though only one object was deleted.
  EXPECT_TRUE(gc_debt().empty());
}

TEST_F(GarbageDeletion, APathOnlyARecentGenerationNamesWaitsInTheDebt) {
  start();
  const std::string folded = commit_note("a");
  // The next generation no longer lists the transaction, as after a fold.
  auto next = next_head({});
  // `next_head` carries the old tails over and has already computed the digest, so the digest must
  // be refreshed after the scope is erased.
  next.scopes.entries.erase(CloudSyncScope::Notes);
  records::refresh_writer_head_digest(next);
  publish(next);
  ASSERT_TRUE(store_->record_gc_paths(kWriter, {folded}, now_));
  ASSERT_TRUE(delete_gc_debt_paths(context(), own_, now_));
  // Generations 1 and 2 are the newest two here, and 1 still lists the transaction.
  EXPECT_TRUE(stored(folded));
  EXPECT_EQ(gc_debt(), std::vector<std::string>{folded});
  // Two generations later no kept anchor names it any more.
  for (int i = 0; i < 2; ++i) publish(next_head({}));
  // The newest are now 3 and 4. Retiring 0 to 2 adds three anchors, so the debt holds four paths
  // and one call can handle them all.
  ASSERT_TRUE(retire_old_generations(context(), own_, now_));
  ASSERT_TRUE(delete_gc_debt_paths(context(), own_, now_));
  EXPECT_FALSE(stored(folded));
  EXPECT_EQ(std::ranges::count(gc_debt(), folded), 0);
}

TEST_F(GarbageDeletion, OneCallHandlesTheFirstEightPathsAndAsksForAnotherRun) {
  start();
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    // Two digits make path order equal to numeric order; unpadded, 10 would sort before 2 and the
    // first eight would be others.
    paths.push_back(fmt::format("Brindlequay/v3/transactions/w/{:02}.json", i));
    ASSERT_TRUE(memory_->put_immutable(paths.back(), "{}"));
  }
  ASSERT_TRUE(store_->record_gc_paths(kWriter, paths, now_));
  // Clears intents left by the steps so far, so the one counted below must come from the deletion
  // call.
  exec("DELETE FROM cloud_sync_intents");
  ASSERT_TRUE(delete_gc_debt_paths(context(), own_, now_));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(stored(paths[i]), i >= 8) << paths[i];
  EXPECT_EQ(gc_debt().size(), 12u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents WHERE coalesce_key = "
                    "'maintenance-gc:w' AND status = 'pending'"),
            1);
}

TEST_F(GarbageDeletion, AFailedDeleteKeepsThePathAndReportsTheContext) {
  start();
  const std::string loose = "Brindlequay/v3/transactions/w/loose.json";
  ASSERT_TRUE(memory_->put_immutable(loose, "{}"));
  ASSERT_TRUE(store_->record_gc_paths(kWriter, {loose}, now_));
  // The fault sits in the wrapper around `memory_`, so the delete fails before it reaches the
  // stored object.
  provider_->add_fault({.operation = "delete"});
  const auto deleted = delete_gc_debt_paths(context(), own_, now_);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "delete v3 maintenance garbage");
  EXPECT_EQ(gc_debt(), std::vector<std::string>{loose});
  EXPECT_TRUE(stored(loose));
}

TEST_F(GarbageDeletion, AForkAmongTheNewestGenerationsDeletesNothing) {
  start();
  commit_note("a");
  // A second head of the newest generation, as another device of this
  // writer would publish it on storage without conditional writes.
  auto other = own_->head;
  // A changed timestamp gives another digest at the same generation, and so a second anchor for
  // it. `own_` keeps the first head.
  other.updated_at += 1;
  records::refresh_writer_head_digest(other);
  ASSERT_TRUE(publish_head_anchor(context(), other, now_ + 1));
  const std::string loose = "Brindlequay/v3/transactions/w/loose.json";
  ASSERT_TRUE(memory_->put_immutable(loose, "{}"));
  ASSERT_TRUE(store_->record_gc_paths(kWriter, {loose}, now_));
  const auto deleted = delete_gc_debt_paths(context(), own_, now_);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().display(), "v3 immutable generation fork detected for writer w");
  // Nothing names this path, so it would have been deleted had the fork not stopped the call
  // first.
  EXPECT_TRUE(stored(loose));
}

class GenerationRetirement : public testing::OwnLogTest {};

TEST_F(GenerationRetirement, AllButTheNewestTwoGenerationsBecomeDebt) {
  start();
  for (int i = 0; i < 3; ++i) commit_note("n" + std::to_string(i));
  const auto generations = list_own_head_generations(context()).value();
  ASSERT_EQ(generations.size(), 4u);
  ASSERT_TRUE(retire_old_generations(context(), own_, now_));
  // Generations 0 to 3 exist, so 2 and 3 are kept. Retirement by itself deletes nothing, which is
  // why both anchors are still listed as debt.
  EXPECT_EQ(gc_debt(),
            (std::vector<std::string>{generations.at(0).at(0).path, generations.at(1).at(0).path}));
}

TEST_F(GenerationRetirement, AnOldForkIsRetiredOnlyWhenEachTipIsAnAncestor) {
  start();
  // A second anchor of generation 0 that no later head descends from.
  auto stray = log::testing::empty_head(kWriter, testing::kEpoch);
  // The extra scope entry makes this head differ from the empty one that `start` published, while
  // both are generation 0.
  stray.scopes.entries[CloudSyncScope::Structured] = {};
  records::refresh_writer_head_digest(stray);
  ASSERT_TRUE(publish_head_anchor(context(), stray, now_));
  for (int i = 0; i < 3; ++i) commit_note("n" + std::to_string(i));
  ASSERT_TRUE(retire_old_generations(context(), own_, now_));
  // Generation 1 has a single anchor and would be retired alone, but the stray one in generation 0
  // holds it back too.
  EXPECT_TRUE(gc_debt().empty());
}

TEST_F(GenerationRetirement, WithoutAStateStoreNothingIsRecordedOrDeleted) {
  start(/*compare_and_swap=*/true, /*with_store=*/false);
  std::vector<std::string> folded;
  // Eight commits make a checkpoint due, so the run below has something to write.
  for (int i = 0; i < 8; ++i) folded.push_back(commit_note("n" + std::to_string(i)));
  const size_t anchors = paths_under("Brindlequay/v3/head-generations").size();
  ASSERT_TRUE(engine_->run_v3_maintenance());
  const auto own = engine_->database_state().lock()->own_head.value();
  EXPECT_TRUE(own.head.scopes.entries.at(CloudSyncScope::Notes).checkpoint);
  for (const auto& path : folded) EXPECT_TRUE(stored(path));
  // The one additional anchor belongs to the checkpoint's head; the older ones remain because
  // there is no debt to record them in.
  EXPECT_EQ(paths_under("Brindlequay/v3/head-generations").size(), anchors + 1);
}

}  // namespace
}  // namespace bq::sync::engine
