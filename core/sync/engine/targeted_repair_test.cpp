#include "core/sync/engine/targeted_repair.h"

#include <gtest/gtest.h>

#include "core/sync/engine/repair_test_support.h"
#include "core/sync/log/writer_head.h"

namespace bq::sync::engine {
namespace {

using namespace testing;

TEST(TargetedRepairPathsTest, WriterTakenFromThePathShape) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Brindlequay/v3/transactions/w2/00000000000000000001-t1.json", "w2"},
      {"Brindlequay/v3/transactions/w2/anything/deeper", "w2"},
      {"Brindlequay/v3/transactions/w2", std::nullopt},
      {"Brindlequay/v3/transactionsX/w2/a", std::nullopt},
      {"Brindlequay/v3/checkpoints/notes/w3/abc.json", "w3"},
      {"Brindlequay/v3/checkpoints/notes/w3", "w3"},
      {"Brindlequay/v3/checkpoints/notes", std::nullopt},
      {"Brindlequay/v3/book-projections/w/transaction/abc/001-def.json", std::nullopt},
      {"Brindlequay/v3/objects/books/x", std::nullopt},
  };
  for (const auto& [path, writer] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(reference_writer(path), writer);
  }
}

TEST(TargetedRepairPathsTest, TransactionNameFormUnderTheHeadsWriter) {
  const auto head = lt::empty_head("w", "e");
  EXPECT_TRUE(parse_transaction_path("Brindlequay/v3/transactions/w/00000000000000000009-t9.json",
                                     head));
  EXPECT_TRUE(parse_transaction_path("Brindlequay/v3/transactions/w/9-abc_D.json", head));
  for (const char* path : {"Brindlequay/v3/transactions/w2/00000000000000000009-t9.json",
                           "Brindlequay/v3/transactions/w/sub/9-t9.json",
                           "Brindlequay/v3/transactions/w/-t9.json",
                           "Brindlequay/v3/transactions/w/9x-t9.json",
                           "Brindlequay/v3/transactions/w/9-t9.txt",
                           "Brindlequay/v3/transactions/w/9-.json"}) {
    EXPECT_FALSE(parse_transaction_path(path, head)) << path;
  }
}

struct OwnLog {
  records::CloudFileBackedV3FrozenTransaction t1 = transaction_at(1), t2 = transaction_at(2),
                                              t3 = transaction_at(3);
  // Transaction 4 carries notes and structured records.
  records::CloudFileBackedV3FrozenTransaction t4 =
      transaction_at(4, {lt::note("n4", "x"), lt::highlight("h4", "b")});
  CloudFileBackedV3CheckpointRef old_checkpoint =
      checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 1, 50));
  CloudFileBackedV3WriterHead head =
      head_with({t2.reference, t3.reference, t4.reference},
                {{CloudSyncScope::Notes, old_checkpoint}}, 3, {std::string(64, 'e')});
};

TEST(TargetedRepairPlanTest, AffectedScopesTakeTheHighestSequenceOfTheTarget) {
  OwnLog log;
  EXPECT_EQ(repair_affected_scopes(log.head, log.t3.reference.path),
            (std::map<CloudSyncScope, int64_t>{{CloudSyncScope::Notes, 3}}));
  EXPECT_EQ(repair_affected_scopes(log.head, log.t4.reference.path),
            (std::map<CloudSyncScope, int64_t>{{CloudSyncScope::Notes, 4},
                                               {CloudSyncScope::Structured, 4}}));
  EXPECT_EQ(repair_affected_scopes(log.head, log.old_checkpoint.path),
            (std::map<CloudSyncScope, int64_t>{{CloudSyncScope::Notes, 1}}));
  EXPECT_TRUE(repair_affected_scopes(log.head, log.t1.reference.path).empty());
}

TEST(TargetedRepairPlanTest, CoveringCheckpointWithinSequenceAndWatermark) {
  const auto c2 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 2, 10));
  const auto c3_early = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 3, 10));
  const auto c3_late = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 3, 20));
  const auto c9 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 9, 30));
  const std::vector<CloudFileBackedV3CheckpointRef> listed = {c2, c3_late, c9, c3_early};
  EXPECT_EQ(covering_checkpoint(listed, 3, 4, "x")->path, c3_late.path);
  EXPECT_EQ(covering_checkpoint(listed, 2, 2, "x")->path, c2.path);
  EXPECT_EQ(covering_checkpoint(listed, 3, 9, "x")->path, c9.path);
  EXPECT_EQ(covering_checkpoint(listed, 3, 4, c3_late.path)->path, c3_early.path);
  EXPECT_FALSE(covering_checkpoint(listed, 4, 8, "x"));
  EXPECT_FALSE(covering_checkpoint({}, 1, 9, "x"));
}

TEST(TargetedRepairPlanTest, MovesEveryAffectedScopeAndRetiresWhatTheHeadDropped) {
  OwnLog log;
  const auto notes4 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 4, 60));
  const auto structured4 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Structured, 4, 60));
  std::vector<CloudSyncScope> listed_scopes;
  auto lister = [&](CloudSyncScope scope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
    listed_scopes.push_back(scope);
    if (scope == CloudSyncScope::Notes) return std::vector{notes4};
    return std::vector{structured4};
  };
  const auto target = log.t4.reference.path;
  auto plan = plan_own_head_repair(log.head, repair_affected_scopes(log.head, target), lister,
                                   target);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(listed_scopes, (std::vector{CloudSyncScope::Notes, CloudSyncScope::Structured}));
  const auto& notes = plan->head.scopes.entries.at(CloudSyncScope::Notes);
  EXPECT_EQ(notes.checkpoint->path, notes4.path);
  EXPECT_TRUE(notes.tail.empty());
  EXPECT_EQ(notes.watermark, 4);
  EXPECT_EQ(plan->head.scopes.entries.at(CloudSyncScope::Structured).checkpoint->path,
            structured4.path);
  EXPECT_EQ(plan->retired_paths,
            (std::set<std::string>{log.old_checkpoint.path, log.t2.reference.path,
                                   log.t3.reference.path, log.t4.reference.path}));
  EXPECT_FALSE(log::collect_head_refs(plan->head).contains(target));
}

TEST(TargetedRepairPlanTest, RetiresNothingTheHeadStillRefersTo) {
  // Transaction 4 is in the notes and structured tails; only notes moves
  // (the target is transaction 3), so 4 stays referred to from structured
  // even though the notes checkpoint covers it.
  OwnLog log;
  const auto notes4 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Notes, 4, 60));
  auto plan = plan_own_head_repair(
      log.head, repair_affected_scopes(log.head, log.t3.reference.path),
      [&](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
        return std::vector{notes4};
      },
      log.t3.reference.path);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->retired_paths,
            (std::set<std::string>{log.old_checkpoint.path, log.t2.reference.path,
                                   log.t3.reference.path}));
  EXPECT_EQ(plan->head.scopes.entries.at(CloudSyncScope::Structured).tail.size(), 1u);
}

TEST(TargetedRepairPlanTest, RefusalsOfThePlan) {
  OwnLog log;
  const auto target = log.t3.reference.path;
  const auto affected = repair_affected_scopes(log.head, target);
  auto none = [](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
    return std::vector<CloudFileBackedV3CheckpointRef>{};
  };
  auto plan = plan_own_head_repair(log.head, affected, none, target);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "v3_targeted_repair_has_no_covering_checkpoint");

  // The listing fails: its error comes back.
  plan = plan_own_head_repair(
      log.head, affected,
      [](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
        return fail("listing broke");
      },
      target);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "listing broke");

  // A scope named as affected that the head does not carry.
  const auto account3 = checkpoint_ref_of(checkpoint_doc(CloudSyncScope::Account, 3));
  plan = plan_own_head_repair(
      log.head, {{CloudSyncScope::Account, 0}},
      [&](CloudSyncScope) -> Result<std::vector<CloudFileBackedV3CheckpointRef>> {
        return std::vector{account3};
      },
      target);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().display(), "v3_targeted_repair_has_no_covering_checkpoint");
}

TEST(TargetedRepairPlanTest, GenerationStepOfTheRepairedHead) {
  OwnLog log;
  auto stepped = step_repaired_head(log.head, 3, log.head.content_sha256, "w", 999);
  ASSERT_TRUE(stepped) << stepped.error().display();
  EXPECT_EQ(stepped->generation, 4);
  EXPECT_EQ(stepped->parent_generation_sha256s,
            std::vector<std::string>{log.head.content_sha256});
  EXPECT_EQ(stepped->updated_at, 999);
  EXPECT_TRUE(log::validate_writer_head(*stepped, "w"));

  auto wrong = step_repaired_head(log.head, 2, log.head.content_sha256, "w", 999);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "invalid v3 head generation transition");
  auto no_parent = step_repaired_head(log.head, 3, " ", "w", 999);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().display(), "invalid v3 parent generation");
}

}  // namespace
}  // namespace bq::sync::engine
