/*
 * Exercises write_checkpoint on a log that the fixture builds through real commits: what it
 * writes, what it leaves to garbage collection, when it declines and which parents the new head
 * names. The tests follow one pattern, which is to start, make eight commits so that the scopes
 * become due, disturb the state if the case needs it, and then inspect the returned head, the
 * stored objects and the local debts.
 */
#include "core/sync/engine/checkpoint_writer.h"

#include <gtest/gtest.h>

#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/own_log_test_support.h"

namespace bq::sync::engine {
namespace {

using records::CloudSyncScope;
using testing::kWriter;

class CheckpointWriter : public testing::OwnLogTest {
 protected:
  // Commits `count` transactions, each with a note and a highlight, so that
  // the tails of notes and structured list the same references.
  std::vector<std::string> commit_pairs(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const std::string id = std::to_string(i);
      // Both records go into one commit, so a single transaction path ends up in two tails.
      paths.push_back(commit({log::testing::note("n" + id, "text", now_),
                              log::testing::highlight("h" + id, "book")})
                          .reference.path);
    }
    return paths;
  }
};

TEST_F(CheckpointWriter, TwoDueScopesGiveTwoCheckpointsAndOneHead) {
  start();
  const auto transactions = commit_pairs(8);
  // Read after the commits, which write heads of their own, so that the difference below counts
  // the checkpoint's head write alone.
  const int head_writes = provider_->calls("update_head");
  const auto written =
      write_checkpoint(context(), *own_, records_, now_, kEveryDueScope, std::nullopt).value();
  ASSERT_TRUE(written);
  EXPECT_EQ(provider_->calls("update_head"), head_writes + 1);
  EXPECT_EQ(paths_under("Brindlequay/v3/checkpoints").size(), 2u);
  for (CloudSyncScope scope : {CloudSyncScope::Structured, CloudSyncScope::Notes}) {
    const auto& entry = written->head.scopes.entries.at(scope);
    ASSERT_TRUE(entry.checkpoint);
    EXPECT_TRUE(entry.tail.empty());
  }
  EXPECT_EQ(written->head.generation, own_->head.generation + 1);
  EXPECT_EQ(written->head.parent_generation_sha256s,
            std::vector<std::string>{own_->head.content_sha256});
  // Only a lower bound, as other superseded paths may be recorded too; the loop then looks for
  // each transaction by its path.
  EXPECT_GE(gc_debt().size(), transactions.size());
  for (const auto& path : transactions) EXPECT_TRUE(std::ranges::count(gc_debt(), path));
  // No claim may outlive a successful publication.
  EXPECT_TRUE(store_->list_claimed_paths(kWriter).value().empty());
}

TEST_F(CheckpointWriter, ATransactionStillInAnotherScopesTailIsNotGarbage) {
  start();
  commit_pairs(8);
  // Only Notes is folded, so the eight transactions it drops are still named by the Structured
  // tail and none may be recorded as garbage.
  const auto written =
      write_checkpoint(context(), *own_, records_, now_, 1, CloudSyncScope::Notes).value();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->head.scopes.entries.at(CloudSyncScope::Structured).tail.size(), 8u);
  EXPECT_TRUE(written->head.scopes.entries.at(CloudSyncScope::Notes).tail.empty());
  EXPECT_TRUE(gc_debt().empty());
}

TEST_F(CheckpointWriter, NothingIsWrittenUnlessTheGenerationsEndAtTheOwnHead) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"no generations listed",
       [this] {
         // Without anchors the listing is empty, which ends the lineage check at its first test.
         for (const auto& path : paths_under("Brindlequay/v3/head-generations")) {
           ASSERT_TRUE(memory_->delete_object(path));
         }
       }},
      {"a newer generation listed",
       [this] {
         // Only an anchor is published for this successor. It lists generation N + 1 while the own
         // head is at N, so the own head is not the newest.
         auto newer = own_->head;
         newer.generation += 1;
         newer.parent_generation_sha256s = {own_->head.content_sha256};
         records::refresh_writer_head_digest(newer);
         ASSERT_TRUE(publish_head_anchor(context(), newer, now_));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
    c.change();
    // Taken after the change, so the comparison shows only what write_checkpoint itself did.
    const auto before = memory_->object_paths();
    const auto written =
        write_checkpoint(context(), *own_, records_, now_, kEveryDueScope, std::nullopt);
    // The call has to succeed and carry an empty value; an error would be a different outcome.
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_FALSE(*written);
    EXPECT_EQ(memory_->object_paths(), before);
    // Each case needs fresh storage, so the fixture is cycled by hand. The last SetUp is matched
    // by the TearDown that GoogleTest runs after the test body.
    TearDown();
    SetUp();
  }
}

TEST_F(CheckpointWriter, AHeadOfAnotherEpochIsRefused) {
  start();
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  auto foreign = context();
  // Only the context's epoch changes; the head keeps the one it was committed under.
  foreign.writer_epoch = "other";
  const auto written = write_checkpoint(foreign, *own_, records_, now_, 1, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "writer_epoch_conflict");
}

// The first two fields set up the case, the third is the expected result.
struct ParentCase {
  bool compare_and_swap;
  bool generation_metadata;
  bool keeps_both_parents;
};

class CheckpointParents : public testing::OwnLogTest,
                          public ::testing::WithParamInterface<ParentCase> {};

// A head that merged a fork names both tips; the checkpoint generation
// keeps them only when nothing proves the merge head itself was published.
TEST_P(CheckpointParents, AMergedHeadPassesItsParentsOnOnlyWithoutAnyPublicationOfItsOwn) {
  const ParentCase c = GetParam();
  start(c.compare_and_swap);
  for (int i = 0; i < 8; ++i) commit_note("n" + std::to_string(i));
  auto merged = own_->head;
  // An invented digest serves as the second parent, since parents are passed on only from a head
  // with at least two.
  merged.parent_generation_sha256s.push_back(std::string(64, 'f'));
  std::sort(merged.parent_generation_sha256s.begin(), merged.parent_generation_sha256s.end());
  records::refresh_writer_head_digest(merged);
  // The merged head reuses the generation number of the head it replaces. Were the old anchor
  // left, that generation would list a head that is not an ancestor of the merged one, and no
  // checkpoint would be written.
  ASSERT_TRUE(memory_->delete_object(own_->generation_metadata->path));
  publish(merged);
  auto own = *own_;
  // Cleared on a copy, so the anchor stays listed and the lineage check still passes; only the
  // knowledge of it is gone.
  if (!c.generation_metadata) own.generation_metadata.reset();
  const auto written =
      write_checkpoint(context(), own, records_, now_, kEveryDueScope, std::nullopt).value();
  ASSERT_TRUE(written);
  if (c.keeps_both_parents) {
    EXPECT_EQ(written->head.parent_generation_sha256s, merged.parent_generation_sha256s);
  } else {
    EXPECT_EQ(written->head.parent_generation_sha256s,
              std::vector<std::string>{merged.content_sha256});
  }
}

// Compare-and-swap or generation metadata is each enough alone to make the merged head the only
// parent.
INSTANTIATE_TEST_SUITE_P(Cases, CheckpointParents,
                         ::testing::Values(ParentCase{false, false, true},
                                           ParentCase{true, false, false},
                                           ParentCase{false, true, false}));

}  // namespace
}  // namespace bq::sync::engine
