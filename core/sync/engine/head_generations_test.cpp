/*
 * Runs head listing, fork resolution, merging and commit recovery against an in-memory provider.
 * The fixture builds sealed transactions and generation 1 heads, publishes them as anchors through
 * publish_head_anchor, and the tests then compare digests, parents, error text and object counts
 * with what storage holds. Forks are made by anchoring two heads for one writer id and epoch, so
 * the order of store, anchor and list decides what a listing sees. Several tests turn on whether a
 * referenced transaction was stored or only named by a head.
 */
#include "core/sync/engine/head_generations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/phases_test_support.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
using log::testing::note;
using records::CloudFileBackedV3WriterHead;
using storage::MemoryStorageProvider;

// A generation-1 head of `writer` that carries one stored transaction.
struct StoredHead {
  // Its tail refers to the transaction below, whether or not that transaction was put into
  // storage.
  CloudFileBackedV3WriterHead head;
  records::CloudFileBackedV3FrozenTransaction transaction;
};

// Contexts made by one test share one provider, so contexts with different writer ids behave like
// separate devices on the same storage.
class HeadGenerationsTest : public ::testing::Test {
 protected:
  // Compare-and-swap is off here; tests that need it copy the context and set
  // etag_compare_and_swap on the copy.
  EngineContext context(std::string writer, std::string epoch = "e") {
    return EngineContext{std::move(writer), std::move(epoch), memory_, nullptr, false};
  }
  // Seals a one-note transaction and appends its reference to an empty head. With `store` false
  // the head names a transaction that storage does not hold, which lets a test build a tip whose
  // records cannot be read.
  StoredHead stored_head(const EngineContext& ctx, std::string transaction_id,
                         std::string note_uuid, int64_t updated_at = 10, bool store = true) {
    auto t = log::testing::transaction_of({note(std::move(note_uuid), "text")}, 1,
                                          std::move(transaction_id), ctx.writer_id);
    // Set before sealing, so that the frozen transaction and its reference are made from the final
    // epoch.
    t.writer_epoch = ctx.writer_epoch;
    auto frozen = log::testing::sealed(t);
    if (store) {
      EXPECT_TRUE(memory_->put_immutable(frozen.reference.path,
                                         records::encode_transaction(frozen.transaction)));
    }
    auto head = log::testing::with_tail(log::testing::empty_head(ctx.writer_id, ctx.writer_epoch),
                                        frozen.reference);
    head.generation = 1;
    head.updated_at = updated_at;
    // Must follow the changes to generation and updated_at: the digest identifies the head in
    // anchors and parent lists, and an earlier one would describe different contents.
    records::refresh_writer_head_digest(head);
    return {head, frozen};
  }
  // A failed ASSERT here only leaves this helper; the calling test records the failure but runs
  // on.
  void anchor(const EngineContext& ctx, const CloudFileBackedV3WriterHead& head) {
    auto published = publish_head_anchor(ctx, head, head.updated_at);
    ASSERT_TRUE(published) << published.error().chain();
  }
  std::shared_ptr<MemoryStorageProvider> memory_ = std::make_shared<MemoryStorageProvider>();
};

TEST_F(HeadGenerationsTest, HeadsComeOrderedByWriterAndOnlyFromCommittedAnchors) {
  const auto zed = context("zed");
  const auto amy = context("amy");
  // zed is anchored before amy, so the expected order cannot come from the order of publishing.
  anchor(zed, stored_head(zed, "t1", "n1").head);
  const auto amy_head = stored_head(amy, "t2", "n2").head;
  anchor(amy, amy_head);
  // The name places a pending anchor at generation 9, above amy's committed generation 1, and its
  // body is no valid anchor.
  const std::string other_kind =
      "Brindlequay/v3/head-generations/amy/e/00000000000000000009-pending-" + std::string(64, 'a') +
      ".json";
  ASSERT_TRUE(memory_->put_immutable(other_kind, "{}"));

  auto listed = list_head_generations(zed, {}, false, std::nullopt, nullptr);
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].head.writer_id, "amy");
  EXPECT_EQ((*listed)[0].head.content_sha256, amy_head.content_sha256);
  EXPECT_EQ((*listed)[1].head.writer_id, "zed");
  ASSERT_TRUE((*listed)[0].generation_metadata);
  // `metadata` names the writer's head document path, while the anchor the head came from is
  // described by generation_metadata.
  EXPECT_EQ((*listed)[0].metadata.path, "Brindlequay/v3/heads/amy.json");

  auto own = list_own_head_generations(amy);
  ASSERT_TRUE(own);
  // Generation 1 is the committed anchor and generation 9 the pending one: this listing neither
  // filters by kind nor rejects the unreadable body.
  EXPECT_EQ(own->size(), 2u);
  EXPECT_TRUE(own->contains(9));
}

// Both heads are generation 1 of the same writer id, and the epoch folder differs. With no problem
// list to collect it, the conflict fails the whole call even for an unrelated reader.
TEST_F(HeadGenerationsTest, AWriterWithAnchorsUnderTwoEpochsFailsTheListing) {
  const auto first = context("w", "e1");
  const auto second = context("w", "e2");
  anchor(first, stored_head(first, "t1", "n1").head);
  anchor(second, stored_head(second, "t2", "n2").head);
  auto listed = list_head_generations(context("reader"), {}, false, std::nullopt, nullptr);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), "v3 immutable generation fork detected for writer w");
}

TEST_F(HeadGenerationsTest, ADamagedNewestAnchorFallsBackOrBecomesAProblem) {
  const auto ctx = context("w");
  const auto older = stored_head(ctx, "t1", "n1").head;
  anchor(ctx, older);
  // A committed name at generation 2 makes this the newest anchor, although its bytes cannot be
  // parsed.
  const std::string damaged =
      log::head_generation_path("w", "e", 2, "committed", std::string(64, 'f'));
  ASSERT_TRUE(memory_->put_immutable(damaged, "not an anchor"));

  auto listed = list_head_generations(context("reader"), {}, false, std::nullopt, nullptr);
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().head.content_sha256, older.content_sha256);

  std::vector<LoadProblem> problems;
  // Storage is unchanged; passing `problems` alone turns the fallback to generation 1 into a
  // reported problem and no head.
  listed = list_head_generations(context("reader"), {}, false, std::nullopt, &problems);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_TRUE(listed->empty());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].writer_id, "w");
  const auto* invalid = std::get_if<re::InvalidRemoteObject>(&problems[0].error);
  ASSERT_NE(invalid, nullptr);
  // Another writer's object: only that writer can repair it from its inventory.
  EXPECT_FALSE(invalid->full_inventory);
}

TEST_F(HeadGenerationsTest, AKnownHeadMatchingItsSingleAnchorIsNotReadAgain) {
  const auto ctx = context("w");
  const auto head = stored_head(ctx, "t1", "n1").head;
  auto published = publish_head_anchor(ctx, head, 10);
  ASSERT_TRUE(published);
  records::CloudFileBackedV3KnownHead known{head, log::head_path(head), published->receipt};
  // The anchor's bytes are damaged, but the listing shows what the known
  // head recorded: the known head is taken without a read.
  ASSERT_TRUE(memory_->put_immutable(published->receipt.path, "damaged but same listing"));
  // The size is taken from the object as now stored, so the known head cannot be turned down for a
  // differing length.
  known.generation_metadata->size_bytes =
      static_cast<int64_t>(memory_->object(published->receipt.path)->bytes.size());
  // With the recorded etag cleared, the match rests on the remaining metadata.
  known.generation_metadata->etag.reset();
  auto listed = list_head_generations(ctx, {{"w", known}}, false, std::nullopt, nullptr);
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().head.content_sha256, head.content_sha256);
}

TEST_F(HeadGenerationsTest, AnUnresolvableForkOfTheOwnWriterIsMergedOnlyWhenAllowed) {
  const auto ctx = context("w");
  // Two tips that name one transaction id with different references.
  const auto best = stored_head(ctx, "t1", "n1", 20);
  // Both tips are generation 1 and name t1, but n1 and n2 give different references. This tip's
  // transaction is not stored, so merging onto the other tip loses no readable record.
  const auto other = stored_head(ctx, "t1", "n2", 10, /*store=*/false);
  anchor(ctx, best.head);
  anchor(ctx, other.head);

  auto refused = list_head_generations(ctx, {}, false, std::nullopt, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "inconsistent v3 forked transaction reference");
  // Another writer's fork is never merged by this device.
  refused = list_head_generations(context("reader"), {}, true, std::nullopt, nullptr);
  ASSERT_FALSE(refused);

  auto merged = list_head_generations(ctx, {}, true, std::nullopt, nullptr);
  ASSERT_TRUE(merged) << merged.error().chain();
  ASSERT_EQ(merged->size(), 1u);
  const auto& head = merged->front().head;
  // One above the two forked heads of generation 1.
  EXPECT_EQ(head.generation, 2);
  std::vector<std::string> parents{best.head.content_sha256, other.head.content_sha256};
  // Parent digests are expected in sorted order, not in the order the heads were anchored.
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(head.parent_generation_sha256s, parents);
  ASSERT_TRUE(merged->front().generation_metadata);
  EXPECT_TRUE(memory_->object(merged->front().generation_metadata->path));
  // The merge is one published generation that the next listing picks.
  auto again = list_head_generations(ctx, {}, false, std::nullopt, nullptr);
  // Merging is off here, yet the call succeeds: generation 2 now stands above the fork that was
  // refused before.
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->front().head.content_sha256, head.content_sha256);
}

TEST_F(HeadGenerationsTest, AForkWhoseOtherTipHoldsStoredRecordsIsNotMergedAway) {
  const auto ctx = context("w");
  const auto best = stored_head(ctx, "t1", "n1", 20);
  // The other tip disagrees on t1 and also carries a stored transaction of
  // its own that the best tip lacks: merging onto the best tip would drop it.
  const auto other = stored_head(ctx, "t1", "n2", 10, /*store=*/false);
  auto t2 = log::testing::transaction_of({note("n3", "kept")}, 2, "t2", "w");
  const auto second = log::testing::sealed(t2);
  // Storing t2 is what separates this case from the mergeable fork, where the losing tip had
  // nothing in storage.
  ASSERT_TRUE(memory_->put_immutable(second.reference.path,
                                     records::encode_transaction(second.transaction)));
  anchor(ctx, best.head);
  anchor(ctx, log::testing::with_tail(other.head, second.reference));
  // Counted after both anchors are in place, so a later difference could only come from the
  // listing itself.
  const auto before = memory_->object_paths().size();

  auto listed = list_head_generations(ctx, {}, true, std::nullopt, nullptr);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), "inconsistent v3 forked transaction reference");
  EXPECT_EQ(memory_->object_paths().size(), before);
}

TEST_F(HeadGenerationsTest, TwoAnchorsOfOneGenerationResolveToTheCoveringHead) {
  const auto ctx = context("w");
  const auto smaller = stored_head(ctx, "t1", "n1");
  auto t2 = log::testing::transaction_of({note("n2", "text")}, 2, "t2", "w");
  const auto second = log::testing::sealed(t2);
  // The covering head holds t1 and t2 while the smaller holds t1 alone. t2 is sealed but not
  // stored, and the covering head is still chosen.
  auto covering = log::testing::with_tail(smaller.head, second.reference);
  anchor(ctx, smaller.head);
  anchor(ctx, covering);
  const auto before = memory_->object_paths().size();
  // Merging is allowed on purpose, to show that a resolvable fork does not use it.
  auto listed = list_head_generations(ctx, {}, true, std::nullopt, nullptr);
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().head.content_sha256, covering.content_sha256);
  EXPECT_TRUE(listed->front().generation_metadata);
  // Nothing was merged or published.
  EXPECT_EQ(memory_->object_paths().size(), before);
}

TEST_F(HeadGenerationsTest, ACommitOnAForkedGenerationRecoversTheForksFrontier) {
  const auto ctx = context("w");
  // Transactions go in before the anchor, so the published head never refers to records that are
  // still to be written.
  auto publish = [&](const CloudFileBackedV3FrozenCommit& commit) {
    for (const auto& frozen : commit.transactions) {
      ASSERT_TRUE(memory_->put_immutable(frozen.reference.path,
                                         records::encode_transaction(frozen.transaction)));
    }
    anchor(ctx, commit.head);
  };
  const auto mine = testing::freeze_commit(ctx, "c-mine", testing::note_records(2, "m"), {});
  // Frozen from the same starting point as the first commit, so neither has the other in its
  // history and both land on one generation.
  const auto theirs = testing::freeze_commit(ctx, "c-theirs", testing::note_records(2, "t"), {});
  publish(mine);
  // Alone on its generation there is no fork to recover.
  auto alone = recover_commit_frontier(ctx, mine);
  ASSERT_TRUE(alone) << alone.error().chain();
  // The call succeeds with an empty optional: finding no fork is an ordinary answer, not an error.
  EXPECT_FALSE(*alone);

  publish(theirs);
  auto recovered = recover_commit_frontier(ctx, mine);
  ASSERT_TRUE(recovered) << recovered.error().chain();
  ASSERT_TRUE(*recovered);
  const auto& head = (*recovered)->head;
  // Unlike a listed head, the recovered one carries no anchor metadata.
  EXPECT_FALSE((*recovered)->generation_metadata);
  EXPECT_TRUE(log::writer_head_contains_commit(head, "c-mine"));
  EXPECT_TRUE(log::writer_head_contains_commit(head, "c-theirs"));
  std::vector<std::string> parents{mine.head.content_sha256, theirs.head.content_sha256};
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(head.parent_generation_sha256s, parents);

  // The fork is still in storage; switching on compare-and-swap is enough to get no recovered
  // head.
  EngineContext cas = ctx;
  cas.etag_compare_and_swap = true;
  auto none = recover_commit_frontier(cas, mine);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(HeadGenerationsTest, MoreThanThirtyTwoForkedHeadsAreNeverMerged) {
  const auto ctx = context("w");
  std::vector<records::CloudFileBackedV3KnownHead> heads;
  // 33 heads is one more than the limit. They are handed over directly and neither anchored nor
  // stored, so an empty provider afterwards proves that nothing was published.
  for (int i = 0; i < 33; ++i) {
    auto head = stored_head(ctx, "t" + std::to_string(i), "n" + std::to_string(i), 10, false).head;
    heads.push_back({head, log::head_path(head), std::nullopt});
  }
  auto merged = merge_forked_generations(ctx, heads);
  ASSERT_TRUE(merged);
  EXPECT_FALSE(*merged);
  EXPECT_TRUE(memory_->object_paths().empty());
  // Leaves 32 heads, so the count no longer rules out a merge when compare-and-swap is tried.
  heads.pop_back();
  EngineContext cas = ctx;
  cas.etag_compare_and_swap = true;
  merged = merge_forked_generations(cas, heads);
  ASSERT_TRUE(merged);
  EXPECT_FALSE(*merged);
}

TEST_F(HeadGenerationsTest, AForeignReferenceErrorLosesItsFullInventoryFlag) {
  const auto ctx = context("w");
  // The flag starts as true and sits under an added context message, so clearing it means reaching
  // the cause inside the wrapped error.
  const Error own = domain::to_error(re::ReferencedObjectMissing{"p", true}).context("reading");
  const Error marked = mark_foreign_reference_error(ctx, "other", own);
  // Only the flag may change; the message chain has to survive intact.
  EXPECT_EQ(marked.chain(), own.chain());
  const auto* cause = records::find_typed_error_cause(marked);
  ASSERT_NE(cause, nullptr);
  EXPECT_FALSE(std::get<re::ReferencedObjectMissing>(*cause).full_inventory);
  // "w" is the context's own writer, so the flag is kept.
  const auto* kept = records::find_typed_error_cause(mark_foreign_reference_error(ctx, "w", own));
  EXPECT_TRUE(std::get<re::ReferencedObjectMissing>(*kept).full_inventory);
}

}  // namespace
}  // namespace bq::sync::engine
