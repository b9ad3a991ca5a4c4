// Commit preparation: the next head's generation, parents, sequences and
// tails, and the frozen commit it is journalled as.
#include "core/sync/engine/commit_preparation.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/sync/log/log_test_support.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/uuid.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3WriterHead;

// The ids "w" and "e" are the ones known() puts in its heads, so a base belongs to this context
// unless a test changes it. Provider and state store stay null: the tests here hand preparation
// its records and base directly.
EngineContext context_of(bool compare_and_swap, std::string epoch = "e") {
  EngineContext context;
  context.writer_id = "w";
  context.writer_epoch = std::move(epoch);
  context.etag_compare_and_swap = compare_and_swap;
  return context;
}

// Sixty-four characters is the length of a SHA-256 in hex, and digests of different letters sort
// in the order of the letters, which the merge cases below depend on.
std::string digest(char c) { return std::string(64, c); }

// A stored head of generation `generation` with `parents`.
CloudFileBackedV3KnownHead known(int64_t generation, std::vector<std::string> parents,
                                 bool with_generation_metadata = true) {
  CloudFileBackedV3KnownHead k;
  k.head = log::testing::empty_head("w", "e");
  k.head.generation = generation;
  k.head.parent_generation_sha256s = std::move(parents);
  k.head.next_sequence = 4;
  // Comes after the head's fields are set, because the digest covers them and the next head names
  // it as its parent. A test that changes the head afterwards has to refresh it again.
  records::refresh_writer_head_digest(k.head);
  k.metadata.path = log::head_path("w");
  k.metadata.etag = "\"v7\"";
  k.metadata.size_bytes = 10;
  // An empty object is enough: its presence alone is what separates the confirmed merge from the
  // unconfirmed one in the parent cases.
  if (with_generation_metadata) k.generation_metadata = records::CloudFileBackedObjectMetadata{};
  return k;
}

TEST(CommitPreparationTest, AWritersFirstCommit) {
  // The note and the highlight belong to different scopes but are small enough to share one
  // transaction.
  const std::vector records = {log::testing::note("n1", "a", 40),
                               log::testing::highlight("h1", "b1")};
  auto prepared = prepare_v3_commit(context_of(true), records, nullptr, std::nullopt, 40);
  ASSERT_TRUE(prepared) << prepared.error().display();
  ASSERT_TRUE(prepared->commit);
  EXPECT_TRUE(prepared->rejected.empty());
  const CloudFileBackedV3FrozenCommit& commit = *prepared->commit;
  EXPECT_TRUE(is_lower_uuid(commit.commit_id));
  // In the 8-4-4-4-12 form, index 14 is the first character of the third group, which holds the
  // UUID version; 4 marks a random one.
  EXPECT_EQ(commit.commit_id[14], '4');
  EXPECT_EQ(commit.phase, "prepared");
  EXPECT_EQ(commit.created_at, 40);
  EXPECT_EQ(commit.updated_at, 40);
  // A prepared commit has stored no transaction and has none in flight, and without a base there
  // is no earlier head to remember.
  EXPECT_EQ(commit.stored_transaction_count, 0u);
  EXPECT_FALSE(commit.inflight_transaction_index);
  EXPECT_FALSE(commit.previous_head_metadata);
  ASSERT_EQ(commit.transactions.size(), 1u);
  EXPECT_EQ(commit.transactions[0].transaction.commit_id, commit.commit_id);
  EXPECT_EQ(commit.transactions[0].reference.sequence, 1);
  EXPECT_EQ(commit.transactions[0].transaction.created_at, 40);
  ASSERT_EQ(commit.source_records.size(), 2u);

  const CloudFileBackedV3WriterHead& head = commit.head;
  // One step on from the empty head that NewWriterHead checks: generation 0 becomes 1, and the
  // single transaction takes sequence 1 and leaves 2 as the next.
  EXPECT_EQ(head.generation, 1);
  EXPECT_TRUE(head.parent_generation_sha256s.empty());
  EXPECT_EQ(head.next_sequence, 2);
  EXPECT_EQ(head.last_commit_id, commit.commit_id);
  EXPECT_EQ(head.updated_at, 40);
  // Recomputing the digest shows that it was taken after the last change to the head.
  EXPECT_EQ(head.content_sha256, records::writer_head_content_sha256(head));
  EXPECT_TRUE(log::validate_writer_head(head, "w"));
  // One transaction of two scopes is listed in both tails.
  ASSERT_EQ(head.scopes.entries.size(), 2u);
  for (CloudSyncScope scope : {CloudSyncScope::Notes, CloudSyncScope::Structured}) {
    const auto& entry = head.scopes.entries.at(scope);
    ASSERT_EQ(entry.tail.size(), 1u);
    EXPECT_EQ(entry.tail[0].transaction_id, commit.transactions[0].reference.transaction_id);
    EXPECT_EQ(entry.watermark, 1);
  }
}

TEST(CommitPreparationTest, ParentsOfTheNextHead) {
  struct Case {
    const char* name;
    bool compare_and_swap;
    CloudFileBackedV3KnownHead base;
    // Empty: the base's own digest.
    std::optional<std::vector<std::string>> parents;
  };
  // Only a base with several parents, no generation metadata and no compare-and-swap hands its own
  // parents on, sorted and without repeats: c, a, b becomes a, b, c, and b, a, b becomes a, b. The
  // other rows change one of those conditions and expect the base's digest as sole parent, except
  // the generation 0 base, which gives no parent at all.
  const std::vector<Case> cases = {
      {"generation 0 base", true, known(0, {}), std::vector<std::string>{}},
      {"generation 1 base", true, known(1, {}), std::nullopt},
      {"merge with compare-and-swap", true,
       known(3, {digest('b'), digest('a'), digest('c')}, false), std::nullopt},
      {"confirmed merge without it", false, known(3, {digest('b'), digest('a')}, true),
       std::nullopt},
      {"unconfirmed merge without it", false,
       known(3, {digest('c'), digest('a'), digest('b')}, false),
       std::vector{digest('a'), digest('b'), digest('c')}},
      {"duplicate parents merged", false, known(3, {digest('b'), digest('a'), digest('b')}, false),
       std::vector{digest('a'), digest('b')}},
      {"single parent without it", false, known(2, {digest('a')}, false), std::nullopt},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_v3_commit(context_of(c.compare_and_swap),
                                      {log::testing::note("n1", "a", 50)}, nullptr, c.base, 50);
    ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().display();
    const auto& head = prepared->commit->head;
    EXPECT_EQ(head.generation, c.base.head.generation + 1) << c.name;
    // An absent optional and one that holds an empty list differ here: the first expects the
    // base's digest, the second expects no parents.
    EXPECT_EQ(head.parent_generation_sha256s,
              c.parents.value_or(std::vector{c.base.head.content_sha256}))
        << c.name;
    // One note makes one transaction, which takes the base's sequence 4 and moves the head on to
    // 5.
    EXPECT_EQ(head.next_sequence, c.base.head.next_sequence + 1) << c.name;
    EXPECT_EQ(prepared->commit->transactions[0].reference.sequence, c.base.head.next_sequence);
    // The base's metadata, ETag included, is kept in both publishing modes. The assertion guards
    // the dereference on the next line.
    ASSERT_TRUE(prepared->commit->previous_head_metadata);
    EXPECT_TRUE(json::equal(*prepared->commit->previous_head_metadata, c.base.metadata)) << c.name;
  }
}

TEST(CommitPreparationTest, RefusedBases) {
  // Another epoch of the same writer, one character off.
  auto other_epoch = known(1, {});
  other_epoch.head.writer_epoch = "f";
  // With a matching digest, the changed epoch is the only thing left to refuse.
  records::refresh_writer_head_digest(other_epoch.head);
  auto refused = prepare_v3_commit(context_of(true), {log::testing::note("n1", "a")}, nullptr,
                                   other_epoch, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "writer_epoch_conflict");

  // Another writer's head.
  auto foreign = known(1, {});
  foreign.head.writer_id = "x";
  records::refresh_writer_head_digest(foreign.head);
  // Only the refusal is checked here, not which error it carries.
  EXPECT_FALSE(
      prepare_v3_commit(context_of(true), {log::testing::note("n1", "a")}, nullptr, foreign, 10));
}

TEST(CommitPreparationTest, SequencesSaturate) {
  auto base = known(1, {});
  // One more than this would overflow a signed 64-bit integer, so the next sequence has to stay at
  // the maximum instead of wrapping to a negative value.
  base.head.next_sequence = std::numeric_limits<int64_t>::max();
  records::refresh_writer_head_digest(base.head);
  auto prepared =
      prepare_v3_commit(context_of(true), {log::testing::note("n1", "a")}, nullptr, base, 10);
  ASSERT_TRUE(prepared) << prepared.error().display();
  EXPECT_EQ(prepared->commit->head.next_sequence, std::numeric_limits<int64_t>::max());
}

TEST(CommitPreparationTest, LargeCommitsSpanConsecutiveTransactions) {
  std::vector<records::CloudFileBackedChangeRecord> records;
  // Each note holds 256,000 bytes of text. Four come to 1,024,000 and fit under the limit of
  // 1,048,576, while five would come to 1,280,000, so ten notes need three transactions.
  for (int i = 0; i < 10; ++i) {
    records.push_back(
        log::testing::note("n" + std::to_string(i), std::string(250 * 1024, 'x'), 100 + i));
  }
  auto prepared = prepare_v3_commit(context_of(true), records, nullptr, known(1, {}), 109);
  ASSERT_TRUE(prepared) << prepared.error().display();
  const auto& commit = *prepared->commit;
  ASSERT_EQ(commit.transactions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The base's next sequence is 4, so the transactions take 4, 5 and 6. The head then continues
    // at 7, and the watermark of the scope is the last sequence used, 6.
    EXPECT_EQ(commit.transactions[i].reference.sequence, 4 + static_cast<int64_t>(i));
    EXPECT_LE(commit.transactions[i].reference.size_bytes, 1048576);
  }
  EXPECT_EQ(commit.head.next_sequence, 7);
  const auto& tail = commit.head.scopes.entries.at(CloudSyncScope::Notes).tail;
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(commit.head.scopes.entries.at(CloudSyncScope::Notes).watermark, 6);
  EXPECT_EQ(commit.source_records.size(), 10u);
}

TEST(CommitPreparationTest, EveryRecordRejectedGivesNoCommit) {
  auto prepared =
      prepare_v3_commit(context_of(true), {log::testing::note("big", std::string(1100000, 'x'))},
                        nullptr, std::nullopt, 10);
  // A record too large for a transaction is no error: preparation succeeds, leaves the commit
  // empty and reports the record in the rejected list, so callers must check the commit before
  // using it.
  ASSERT_TRUE(prepared) << prepared.error().display();
  EXPECT_FALSE(prepared->commit);
  ASSERT_EQ(prepared->rejected.size(), 1u);
  EXPECT_EQ(prepared->rejected[0].entity_key.entity_uuid, "big");
  EXPECT_EQ(prepared->rejected[0].max_bytes, 1048576u);
  // The measured size exceeds the text's 1,100,000 bytes because the encoded record also holds its
  // other fields.
  EXPECT_GT(prepared->rejected[0].actual_bytes, 1100000u);
}

TEST(CommitPreparationTest, NewWriterHead) {
  const auto head = new_writer_head("w", "e", 77);
  EXPECT_EQ(head.format, "brindlequay.writer_head.v3");
  EXPECT_EQ(head.schema_version, 3);
  // The state before any commit: generation 0, with sequence 1 still to be handed out and no last
  // commit.
  EXPECT_EQ(head.generation, 0);
  EXPECT_EQ(head.next_sequence, 1);
  EXPECT_EQ(head.updated_at, 77);
  EXPECT_FALSE(head.last_commit_id);
  EXPECT_TRUE(head.scopes.entries.empty());
  EXPECT_EQ(head.content_sha256, records::writer_head_content_sha256(head));
}

}  // namespace
}  // namespace bq::sync::engine
