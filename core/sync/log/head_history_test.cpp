/*
 * Checks the head rules on small fixtures: writer w in epoch e, with a few references in the Notes
 * scope. The helpers build commits whose references match their transactions and heads whose
 * digests match their content, so a case can break one thing and show which check answers. A head
 * changed by hand therefore needs refresh_writer_head_digest before it is used, except where a
 * stale digest is what the case is about. The failing cases compare the exact message, which ties
 * these tests to the wording in head_history.cpp.
 */
#include "core/sync/log/head_history.h"

#include <gtest/gtest.h>

#include "core/sync/log/log_test_support.h"
#include "core/sync/log/writer_head.h"

namespace bq::sync::log {
namespace {

using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3TransactionRef;

// Well-formed hashes not computed from any content, for use as parents and in paths. c sorts
// before d, which lets a test see whether parents were sorted.
const std::string kHashC(64, 'c');
const std::string kHashD(64, 'd');

// Owns what a FrozenCommitView only refers to. The commit id c2 must match the one commit_with
// puts into the transactions, or validate_frozen_commit refuses them.
struct Commit {
  std::string commit_id = "c2";
  std::string writer_id = "w";
  std::string writer_epoch = "e";
  std::vector<CloudFileBackedV3FrozenTransaction> transactions;
  int64_t updated_at = 70;
  // The view must not outlive this object. It refers to the strings and the vector, so a later
  // change to them shows through, but it copies updated_at.
  FrozenCommitView view() const {
    return {commit_id, writer_id, writer_epoch, transactions, updated_at};
  }
};

Commit commit_with(std::vector<CloudFileBackedV3FrozenTransaction> transactions) {
  Commit c;
  for (auto& t : transactions) {
    // Changing the commit id changes the encoded bytes, so the transaction is sealed again to
    // bring the reference's hash and size back in line.
    t.transaction.commit_id = "c2";
    t = testing::sealed(std::move(t.transaction));
  }
  c.transactions = std::move(transactions);
  return c;
}

// With `generation` set the head counts as published; rebase_head asks only whether the metadata
// is there, not what it holds.
CloudFileBackedV3KnownHead known(CloudFileBackedV3WriterHead head, bool generation = false) {
  CloudFileBackedV3KnownHead k{head, head_path(head), std::nullopt};
  if (generation) k.generation_metadata = CloudFileBackedObjectMetadata{"g", std::nullopt, 1, 1};
  return k;
}

CloudFileBackedV3WriterHead head_at(int64_t generation, std::vector<std::string> parents) {
  auto h = testing::empty_head();
  h.generation = generation;
  h.parent_generation_sha256s = std::move(parents);
  records::refresh_writer_head_digest(h);
  return h;
}

TEST(RebaseTest, ParentsAndGenerationFollowTheObservedHead) {
  const Commit commit =
      commit_with({testing::sealed(testing::transaction_of({testing::note("n", "x")}))});
  struct Case {
    const char* name;
    CloudFileBackedV3KnownHead observed;
    int64_t generation;
    // A function, because in two of the rows the expected parent is the observed head's own
    // digest, which is not known when the table is written.
    std::function<std::vector<std::string>(const CloudFileBackedV3WriterHead&)> parents;
  };
  const auto zero = head_at(0, {});
  const auto four = head_at(4, {kHashC});
  // Parents are given in falling order, so the expected list c, d also proves that rebase_head
  // sorts them.
  const auto merged = head_at(4, {kHashD, kHashC});
  // The last two rows use the same head and differ only in the metadata: without it both parents
  // are kept, with it the head itself becomes the parent.
  const Case cases[] = {
      {"generation 0", known(zero), 1, [](const auto&) { return std::vector<std::string>{}; }},
      {"one parent", known(four), 5,
       [](const auto& h) { return std::vector<std::string>{h.content_sha256}; }},
      {"a merged head never published keeps its parents", known(merged), 5,
       [](const auto&) {
         return std::vector<std::string>{kHashC, kHashD};
       }},
      {"a published head with two parents", known(merged, true), 5,
       [](const auto& h) { return std::vector<std::string>{h.content_sha256}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto head = rebase_head(commit.view(), c.observed);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->generation, c.generation);
    EXPECT_EQ(head->parent_generation_sha256s, c.parents(c.observed.head));
    EXPECT_EQ(head->last_commit_id, "c2");
    EXPECT_EQ(head->next_sequence, 2);
    EXPECT_EQ(head->updated_at, 70);
    EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Notes).tail.size(), 1u);
    EXPECT_TRUE(validate_writer_head(*head, "w"));
  }
}

TEST(RebaseTest, AReferenceAlreadyInTheTailIsNotAddedTwice) {
  const Commit commit =
      commit_with({testing::sealed(testing::transaction_of({testing::note("n", "x")}, 3))});
  // The observed head already holds the commit's own reference, as when the commit had arrived
  // before. rebase_head finds its id and adds nothing, and the watermark stays 3.
  auto observed = testing::with_tail(testing::empty_head(), commit.transactions[0].reference);
  auto head = rebase_head(commit.view(), known(observed));
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Notes).tail.size(), 1u);
  EXPECT_EQ(head->scopes.entries.at(CloudSyncScope::Notes).watermark, 3);
}

TEST(RebaseTest, AnotherEpochIsAConflict) {
  const Commit commit = commit_with({});
  auto r = rebase_head(commit.view(), known(testing::empty_head("w", "e2")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "writer_epoch_conflict");
}

TEST(FrozenCommitTest, CountsAndTransactionsMustMatch) {
  Commit commit =
      commit_with({testing::sealed(testing::transaction_of({testing::note("n", "x")}))});
  const auto head = *rebase_head(commit.view(), known(testing::empty_head()));
  // One transaction: a stored count of 1 and an index in flight of 0 are the highest values
  // allowed. The next two checks go one past each.
  EXPECT_TRUE(validate_frozen_commit(commit.view(), head, 1, 0, "w", "e"));
  EXPECT_EQ(validate_frozen_commit(commit.view(), head, 2, std::nullopt, "w", "e").error().message,
            "invalid frozen v3 commit");
  EXPECT_EQ(validate_frozen_commit(commit.view(), head, 0, 1, "w", "e").error().message,
            "invalid frozen v3 commit");
  EXPECT_EQ(validate_frozen_commit(commit.view(), head, 0, 0, "w", "e9").error().message,
            "invalid frozen v3 commit");
  // Only the reference in the commit changes; the head was built earlier and keeps its copy. The
  // head checks therefore pass and the mismatch with the re-encoded size is what fails.
  commit.transactions[0].reference.size_bytes += 1;
  EXPECT_EQ(validate_frozen_commit(commit.view(), head, 0, 0, "w", "e").error().message,
            "invalid frozen v3 transaction");
}

TEST(HeadAnchorTest, AnchorMustSitAtItsOwnPath) {
  const auto head = head_at(3, {kHashC});
  records::CloudFileBackedV3HeadAnchor anchor{
      std::string(records::kHeadAnchorFormat), 3, "w", "e", 9, "committed", head};
  // The hash need only be well formed and stand in the path, because validate_head_anchor does not
  // hash the anchor. Generation 3 has to match the head above.
  const std::string path = head_generation_path("w", "e", 3, "committed", kHashD);
  EXPECT_TRUE(validate_head_anchor(anchor, path, kHashD, "w", "e"));
  struct Case {
    const char* name;
    std::function<void(records::CloudFileBackedV3HeadAnchor&, std::string&, std::string&)> mutate;
    const char* message;
  };
  const Case cases[] = {
      {"kind", [](auto& a, auto&, auto&) { a.kind = "pending"; }, "invalid v3 head anchor"},
      {"upper-case hash",
       [](auto&, auto& p, auto& h) {
         // The path is rebuilt with the same upper-case hash, so the path would match and only the
         // form of the hash is wrong.
         h = std::string(64, 'D');
         p = head_generation_path("w", "e", 3, "committed", h);
       },
       "invalid v3 head anchor"},
      {"other generation in the path",
       [](auto&, auto& p, auto&) { p = head_generation_path("w", "e", 4, "committed", kHashD); },
       "invalid v3 head anchor"},
      {"negative time", [](auto& a, auto&, auto&) { a.created_at = -1; }, "invalid v3 head anchor"},
      {"head of another epoch",
       [](auto& a, auto&, auto&) {
         // The digest is refreshed so that the head is valid by itself and the check reaches the
         // epoch comparison at the end.
         a.head.writer_epoch = "e2";
         records::refresh_writer_head_digest(a.head);
       },
       "invalid v3 head anchor epoch"},
      {"head with a stale digest", [](auto& a, auto&, auto&) { a.head.updated_at = 1; },
       "v3 re-encoded object bytes do not match the reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on copies, so one change does not leak into the next. The stale digest case
    // does not refresh the head after changing it and is stopped by validate_writer_head, hence
    // its different message.
    auto a = anchor;
    std::string p = path;
    std::string h = kHashD;
    c.mutate(a, p, h);
    auto r = validate_head_anchor(a, p, h, "w", "e");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

CloudFileBackedV3TransactionRef ref_of(int64_t sequence, std::string id) {
  // The id goes into the note as well, so references made with different ids come from different
  // notes: t1 from nt1, t2 from nt2.
  auto t = testing::transaction_of({testing::note("n" + id, "x")}, sequence, id);
  return testing::sealed(std::move(t)).reference;
}

TEST(GenerationFrontierTest, ReducesToACoveringHeadOrMerges) {
  EXPECT_EQ(check_generation_frontier("w", {}).error().message, "v3 generation frontier is empty");

  const auto base = testing::with_tail(testing::empty_head(), ref_of(1, "t1"));
  auto child = testing::with_tail(base, ref_of(2, "t2"));
  child.generation = 1;
  child.parent_generation_sha256s = {base.content_sha256};
  records::refresh_writer_head_digest(child);
  // The child comes first and the base twice. Sorting and dropping duplicates leave base and
  // child, and the child covers both.
  auto one = check_generation_frontier("w", {known(child), known(base), known(base)});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->head.content_sha256, child.content_sha256);

  // Two forks of generation 1 with disjoint tails merge.
  auto fork_a = testing::with_tail(base, ref_of(2, "ta"));
  // Both forks name base as parent and stand at generation 1, but neither holds the other's
  // reference, so neither covers the other.
  fork_a.generation = 1;
  fork_a.parent_generation_sha256s = {base.content_sha256};
  fork_a.last_commit_id = "ca";
  records::refresh_writer_head_digest(fork_a);
  auto fork_b = testing::with_tail(base, ref_of(3, "tb"));
  fork_b.generation = 1;
  fork_b.parent_generation_sha256s = {base.content_sha256};
  fork_b.last_commit_id = "cb";
  records::refresh_writer_head_digest(fork_b);
  auto merged = check_generation_frontier("w", {known(fork_a), known(fork_b)});
  ASSERT_TRUE(merged) << merged.error().message;
  const auto& tail = merged->head.scopes.entries.at(CloudSyncScope::Notes).tail;
  // t1 is in both forks and is kept once; ta and tb follow at sequences 2 and 3.
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[1].transaction_id, "ta");
  EXPECT_EQ(tail[2].transaction_id, "tb");
  EXPECT_EQ(merged->head.generation, 1);
  EXPECT_EQ(merged->head.next_sequence, 4);
  EXPECT_EQ(merged->head.last_commit_id, "cb");
  std::vector<std::string> parents{fork_a.content_sha256, fork_b.content_sha256};
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(merged->head.parent_generation_sha256s, parents);
  EXPECT_EQ(merged->generation_metadata, std::nullopt);
  EXPECT_TRUE(validate_writer_head(merged->head, "w"));

  // A checkpoint in one fork only cannot be merged here.
  auto with_checkpoint = fork_b;
  // Only fork_b's Notes entry gets a checkpoint. The merge compares checkpoints before tails, so
  // it fails even though the tails would merge.
  with_checkpoint.scopes.entries[CloudSyncScope::Notes].checkpoint =
      records::CloudFileBackedV3CheckpointRef{checkpoint_path(CloudSyncScope::Notes, "w", kHashC),
                                              kHashC,
                                              1,
                                              0,
                                              0,
                                              std::string(4096, '0'),
                                              std::string(4096, '0'),
                                              std::nullopt};
  records::refresh_writer_head_digest(with_checkpoint);
  EXPECT_EQ(check_generation_frontier("w", {known(fork_a), known(with_checkpoint)}).error().message,
            "v3 generation frontier requires checkpoint merge repair for writer w");

  auto other_epoch = testing::empty_head("w", "e2");
  EXPECT_EQ(check_generation_frontier("w", {known(fork_a), known(other_epoch)}).error().message,
            "v3 immutable generation owner conflict for writer w");
}

TEST(RemoteFrontierTest, RegressionsAndVanishedWritersAreRefused) {
  auto old_head = testing::with_tail(testing::empty_head(), ref_of(1, "t1"));
  old_head.generation = 1;
  records::refresh_writer_head_digest(old_head);
  const std::map<std::string, CloudFileBackedV3KnownHead> before{{"w", known(old_head)}};

  EXPECT_EQ(check_remote_frontier(before, {known(old_head)}, {}), false);
  auto lower = old_head;
  lower.generation = 0;
  records::refresh_writer_head_digest(lower);
  EXPECT_EQ(check_remote_frontier(before, {known(lower)}, {}).error().message,
            "v3 remote frontier regressed or conflicted for writer w");
  EXPECT_EQ(check_remote_frontier(before, {}, {}).error().message,
            "v3 remote frontier is incomplete for writer w");
  EXPECT_EQ(check_remote_frontier(before, {}, {"w"}), true);
  // A newer head that dropped a tail reference but advanced: refresh.
  auto advanced = testing::with_tail(testing::empty_head(), ref_of(2, "t2"));
  advanced.generation = 2;
  // This hash is not old_head's digest, so the head names another parent. With t1 missing too it
  // does not cover old_head, and only generation 2, the next sequence and watermark 2 speak for
  // it.
  advanced.parent_generation_sha256s = {kHashC};
  advanced.scopes.entries[CloudSyncScope::Notes].watermark = 2;
  records::refresh_writer_head_digest(advanced);
  EXPECT_EQ(check_remote_frontier(before, {known(advanced)}, {}), true);

  // The same step of this device's own head stands only when its anchors
  // trace it back to the known head; another writer's is not traced.
  const auto proof = [](bool descends, int* calls) {
    // Counts its calls through a pointer, so the test can tell a trace that answered yes from one
    // that was not made.
    return [descends, calls](const CloudFileBackedV3WriterHead& listed,
                             const CloudFileBackedV3WriterHead& old) -> Result<bool> {
      ++*calls;
      EXPECT_EQ(listed.generation, 2);
      EXPECT_EQ(old.generation, 1);
      return descends;
    };
  };
  int calls = 0;
  EXPECT_EQ(check_remote_frontier(before, {known(advanced)}, {}, "w", proof(true, &calls)), true);
  EXPECT_EQ(check_remote_frontier(before, {known(advanced)}, {}, "w", proof(false, &calls))
                .error()
                .message,
            "v3 remote frontier is another history for writer w");
  // Tracing is for the proven writer only: w is not other, so the proof is not asked, and its
  // false answer has no effect.
  EXPECT_EQ(check_remote_frontier(before, {known(advanced)}, {}, "other", proof(false, &calls)),
            true);
  // A head that carries the known one is never traced.
  EXPECT_EQ(check_remote_frontier(before, {known(old_head)}, {}, "w", proof(false, &calls)), false);
  // Only the two checks with w as proven writer and a head needing a refresh asked for the proof.
  EXPECT_EQ(calls, 2);
  // An error from the proof itself is passed on as it is, apart from a proof that answers false.
  const DescentProof failing = [](const auto&, const auto&) -> Result<bool> {
    return fail("listing failed");
  };
  EXPECT_EQ(check_remote_frontier(before, {known(advanced)}, {}, "w", failing).error().message,
            "listing failed");
}

// A writer's history as this device read it, against what the server lists
// now: the same or a later head carries it forward; no head at all is a
// history gone (an emptied folder); an earlier head of the same history is a
// folder put back from an older copy; anything else is a history this
// device's view is not part of.
TEST(RemoteFrontierTest, TellsAHistoryGoneOlderNewerOrConflicted) {
  const auto at = [](int64_t generation, std::vector<CloudFileBackedV3TransactionRef> refs,
                     std::string epoch = "e") {
    auto head = testing::empty_head("w", std::move(epoch));
    for (const auto& ref : refs) head = testing::with_tail(head, ref);
    head.generation = generation;
    records::refresh_writer_head_digest(head);
    return head;
  };
  const auto t1 = ref_of(1, "t1");
  const auto t2 = ref_of(2, "t2");
  const auto t3 = ref_of(3, "t3");
  // Takes the same sequence as t2 under another id, so a head holding it is a fork beside `read`,
  // not a step before or after it.
  const auto other = ref_of(2, "tx");
  const auto read = at(2, {t1, t2});
  const std::map<std::string, CloudFileBackedV3KnownHead> before{{"w", known(read)}};

  struct Case {
    const char* name;
    std::vector<CloudFileBackedV3KnownHead> listed;
    std::set<std::string> accepted_absent;
    FrontierChange change;
    // Null where check_remote_frontier must accept the listing, otherwise its exact message. One
    // message serves both kOlder and kConflicted, so only `change` tells these apart.
    const char* refusal;
  };
  // The known head is at generation 2 with watermark 2. A head at generation 3 holding only t1 has
  // watermark 1, so the higher generation does not help it and it is a conflict.
  const Case cases[] = {
      {"the same head", {known(read)}, {}, FrontierChange::kExtends, nullptr},
      {"a later head", {known(at(3, {t1, t2, t3}))}, {}, FrontierChange::kExtends, nullptr},
      {"a removal the listing reported", {}, {"w"}, FrontierChange::kExtends, nullptr},
      {"no head (emptied)",
       {},
       {},
       FrontierChange::kGone,
       "v3 remote frontier is incomplete for writer w"},
      {"an earlier head (put back)",
       {known(at(1, {t1}))},
       {},
       FrontierChange::kOlder,
       "v3 remote frontier regressed or conflicted for writer w"},
      {"the empty first head (put back to before the first commit)",
       {known(at(0, {}))},
       {},
       FrontierChange::kOlder,
       "v3 remote frontier regressed or conflicted for writer w"},
      {"a head of the same generation with another transaction",
       {known(at(2, {t1, other}))},
       {},
       FrontierChange::kConflicted,
       "v3 remote frontier regressed or conflicted for writer w"},
      {"a later head that lost a transaction and its watermark",
       {known(at(3, {t1}))},
       {},
       FrontierChange::kConflicted,
       "v3 remote frontier regressed or conflicted for writer w"},
      {"a head of another epoch",
       {known(at(1, {t1}, "e2"))},
       {},
       FrontierChange::kConflicted,
       "v3 remote frontier regressed or conflicted for writer w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto changes = compare_remote_frontier(before, c.listed, c.accepted_absent);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].writer_id, "w");
    EXPECT_EQ(changes[0].change, c.change);
    const auto checked = check_remote_frontier(before, c.listed, c.accepted_absent);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.refusal);
    } else {
      EXPECT_TRUE(checked) << checked.error().message;
    }
  }
  // Writers this device never read are not compared.
  EXPECT_TRUE(compare_remote_frontier({}, {known(read)}, {}).empty());
}

TEST(PublishRetryJitterTest, BoundedAndRepeatable) {
  // Attempts 0 and 1 have their own caps and 2 to 7 share the last one.
  for (uint32_t attempt = 0; attempt < 8; ++attempt) {
    const auto cap = attempt == 0 ? 100 : attempt == 1 ? 400 : 1200;
    const auto delay = publish_retry_jitter("commit-1", attempt);
    EXPECT_LE(delay.count(), cap);
    EXPECT_EQ(delay, publish_retry_jitter("commit-1", attempt));
  }
  // SHA-256("c:0") begins 43 1b 92 d9 f7 28 03 c6: the little-endian
  // value of those eight bytes modulo 101.
  EXPECT_EQ(publish_retry_jitter("c", 0).count(),
            static_cast<int64_t>(0xc60328f7d9921b43ULL % 101));
}

}  // namespace
}  // namespace bq::sync::log
