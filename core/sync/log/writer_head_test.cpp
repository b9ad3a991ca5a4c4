/*
 * Pins down the rules a writer head must meet, how two heads compare, which paths a head refers to
 * and when a scope's tail is due for a checkpoint. rich_head builds a valid head with its digest
 * set; the validation tests change a copy of it and compare the exact message that comes back. The
 * digest has to be refreshed after the last change, because validation recomputes it and would
 * otherwise report a canonical mismatch where no other rule is broken.
 */
#include "core/sync/log/writer_head.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/utils/error_record.h"

namespace bq::sync::log {
namespace {

using records::CloudFileBackedV3BookProjectionBucketRef;

// Filter text of a length the validator accepts; the row with a filter in capitals keeps the same
// 4096 characters and fails on letter case alone.
const std::string kZeros(4096, '0');
// In the fixtures A is the checkpoint's digest, B a transaction's and C that of parents and
// buckets, so a projection with source A fits the checkpoint and one with source B fits a tail
// entry.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');
const std::string kHashC(64, 'c');

// The path is built from the same sequence and id as the fields, so a row that moves a reference
// to another sequence replaces the whole reference and keeps the two in step.
CloudFileBackedV3TransactionRef tail_ref(int64_t sequence, std::string id) {
  CloudFileBackedV3TransactionRef r;
  r.transaction_id = id;
  r.commit_id = "c1";
  r.path = transaction_path("w", sequence, id);
  r.sequence = sequence;
  r.scopes = {CloudSyncScope::Notes};
  r.sha256 = kHashB;
  r.size_bytes = 100;
  r.created_at = 7;
  r.book_filter = kZeros;
  r.entity_filter = kZeros;
  return r;
}

// The kind and source must match the reference that carries the projection: "transaction" with
// kHashB in the tail, "checkpoint" with kHashA on the checkpoint. The buckets are sparse, 3 and 7
// out of 64, and stand in rising index order with the index and hash repeated in the path.
CloudFileBackedV3BookProjectionRef projection_of(std::string kind, std::string source) {
  CloudFileBackedV3BookProjectionRef p;
  p.source_kind = kind;
  p.source_sha256 = source;
  p.bucket_count = 64;
  p.record_count = 2;
  for (int64_t index : {3, 7}) {
    p.buckets.push_back({index, bucket_path("w", kind, source, index, kHashC), kHashC, 5, kZeros});
  }
  return p;
}

// Generation 1 with one parent; scope "notes" has a checkpoint through 1
// and a tail of sequences 2 and 3.
CloudFileBackedV3WriterHead rich_head() {
  CloudFileBackedV3WriterHead h = testing::empty_head();
  h.generation = 1;
  h.parent_generation_sha256s = {kHashC};
  h.updated_at = 50;
  h.last_commit_id = "c1";
  // Sequence 1 belongs to the checkpoint and 2 and 3 to the tail, so the next one is 4 and the
  // watermark of 3 stays just below it.
  h.next_sequence = 4;
  auto& notes = h.scopes.entries[CloudSyncScope::Notes];
  notes.checkpoint =
      records::CloudFileBackedV3CheckpointRef{checkpoint_path(CloudSyncScope::Notes, "w", kHashA),
                                              kHashA,
                                              10,
                                              1,
                                              5,
                                              kZeros,
                                              kZeros,
                                              std::nullopt};
  notes.tail = {tail_ref(2, "t2"), tail_ref(3, "t3")};
  notes.watermark = 3;
  // Comes last because the digest covers the fields set above; a caller that changes the head
  // afterwards holds a stale digest until it refreshes it.
  records::refresh_writer_head_digest(h);
  return h;
}

// Some rows come in pairs around a limit: a transaction of 1048576 bytes passes and one of 1048577
// fails, so a shifted comparison shows up on one side or the other.
TEST(WriterHeadTest, ValidationNamesTheFirstBrokenRule) {
  using Mutation = std::function<void(CloudFileBackedV3WriterHead&)>;
  // The explicit reference return type matters: a deduced type would be a copy, and the rows would
  // change that copy instead of the head.
  auto notes = [](CloudFileBackedV3WriterHead& h) -> CloudFileBackedV3HeadScope& {
    return h.scopes.entries[CloudSyncScope::Notes];
  };
  struct Case {
    const char* name;
    Mutation mutate;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"the head as built", [](auto&) {}, nullptr},
      {"generation 1 without parents", [](auto& h) { h.parent_generation_sha256s.clear(); },
       nullptr},
      {"wrong format", [](auto& h) { h.format = "brindlequay.writer_head.v2"; },
       "invalid v3 writer head"},
      {"schema 2", [](auto& h) { h.schema_version = 2; }, "invalid v3 writer head"},
      {"other writer", [](auto& h) { h.writer_id = "x"; }, "invalid v3 writer head"},
      {"33 parents", [](auto& h) { h.parent_generation_sha256s.assign(33, std::string(64, 'd')); },
       "invalid v3 writer head"},
      {"upper-case parent", [](auto& h) { h.parent_generation_sha256s = {std::string(64, 'D')}; },
       "invalid v3 writer head"},
      {"generation 0 with a parent", [](auto& h) { h.generation = 0; }, "invalid v3 writer head"},
      {"generation 2 without parents",
       [](auto& h) {
         // The fixture's one parent has to go as well. Generation 1 without parents passes above,
         // so the need for a parent is tested from generation 2.
         h.generation = 2;
         h.parent_generation_sha256s.clear();
       },
       "invalid v3 writer head"},
      {"negative updated_at", [](auto& h) { h.updated_at = -1; }, "invalid v3 writer head"},
      {"bad epoch", [](auto& h) { h.writer_epoch = "e.1"; }, "invalid writer_epoch"},
      {"bad commit id", [](auto& h) { h.last_commit_id = ""; }, "invalid commit_id"},
      {"watermark at next_sequence", [&](auto& h) { notes(h).watermark = 4; },
       "invalid v3 writer head watermark"},
      {"upper-case checkpoint hash",
       [&](auto& h) {
         // Hash and path change together, so they still agree and the capital letters are what is
         // left to reject.
         notes(h).checkpoint->sha256 = std::string(64, 'A');
         notes(h).checkpoint->path =
             checkpoint_path(CloudSyncScope::Notes, "w", std::string(64, 'A'));
       },
       "invalid v3 checkpoint reference"},
      {"checkpoint of 64 MiB", [&](auto& h) { notes(h).checkpoint->size_bytes = 67108864; },
       nullptr},
      {"checkpoint over 64 MiB", [&](auto& h) { notes(h).checkpoint->size_bytes = 67108865; },
       "invalid v3 checkpoint reference"},
      {"checkpoint in another scope's folder",
       [&](auto& h) {
         // Writer and hash in the path stay right; the folder alone disagrees with the scope that
         // holds the reference.
         notes(h).checkpoint->path = checkpoint_path(CloudSyncScope::Account, "w", kHashA);
       },
       "invalid v3 checkpoint reference"},
      {"checkpoint filter in capitals",
       [&](auto& h) { notes(h).checkpoint->entity_filter = std::string(4096, 'F'); },
       "invalid v3 checkpoint reference"},
      {"checkpoint projection of a transaction",
       [&](auto& h) {
         // The source hash is the checkpoint's own, so the kind is the mismatch; the next row has
         // the same hash accepted with kind "checkpoint".
         notes(h).checkpoint->book_projection = projection_of("transaction", kHashA);
       },
       "invalid v3 checkpoint projection reference"},
      {"checkpoint projection of its own hash",
       [&](auto& h) { notes(h).checkpoint->book_projection = projection_of("checkpoint", kHashA); },
       nullptr},
      {"transaction of 1 MiB", [&](auto& h) { notes(h).tail[0].size_bytes = 1048576; }, nullptr},
      {"transaction over 1 MiB", [&](auto& h) { notes(h).tail[0].size_bytes = 1048577; },
       "invalid v3 transaction reference"},
      {"empty transaction", [&](auto& h) { notes(h).tail[0].size_bytes = 0; },
       "invalid v3 transaction reference"},
      {"tail at the checkpoint's sequence", [&](auto& h) { notes(h).tail[0] = tail_ref(1, "t2"); },
       "invalid v3 transaction reference"},
      {"same id twice in a tail", [&](auto& h) { notes(h).tail[1] = tail_ref(3, "t2"); },
       "invalid v3 transaction reference"},
      {"tail out of order", [&](auto& h) { std::swap(notes(h).tail[0], notes(h).tail[1]); },
       "v3 transaction references are not ordered"},
      {"tail without its own scope",
       [&](auto& h) { notes(h).tail[0].scopes = {CloudSyncScope::Account}; },
       "invalid v3 transaction reference"},
      {"bad transaction id", [&](auto& h) { notes(h).tail[0].transaction_id = "t 2"; },
       "invalid transaction_id"},
      {"transaction projection of a checkpoint",
       [&](auto& h) { notes(h).tail[0].book_projection = projection_of("checkpoint", kHashB); },
       "invalid v3 transaction projection reference"},
      {"projection with 65 buckets",
       [&](auto& h) {
         auto p = projection_of("transaction", kHashB);
         // One more than bucket_count allows. The copies also repeat index 3, yet the message
         // expected is the projection's and not a bucket's, so the count is judged before the
         // buckets.
         p.buckets.resize(65, p.buckets[0]);
         notes(h).tail[0].book_projection = p;
       },
       "invalid v3 book projection reference"},
      {"projection indexes 7 then 3",
       [&](auto& h) {
         auto p = projection_of("transaction", kHashB);
         // Whole bucket references trade places, so index and path still agree inside them and the
         // order is the broken rule.
         std::swap(p.buckets[0], p.buckets[1]);
         notes(h).tail[0].book_projection = p;
       },
       "invalid v3 book projection bucket reference"},
      {"projection index 64",
       [&](auto& h) {
         auto p = projection_of("transaction", kHashB);
         // With 64 buckets the valid indexes are 0 to 63. The path still names bucket 7, but the
         // index message must come first.
         p.buckets[1].bucket_index = 64;
         notes(h).tail[0].book_projection = p;
       },
       "invalid v3 book projection bucket index"},
      {"same id in two scopes, other size",
       [&](auto& h) {
         // Both copies list both scopes, so either one is valid where it stands. They share id t2
         // and differ in size, 100 against 101, which shows only when the scopes are compared with
         // each other.
         auto ref = notes(h).tail[0];
         ref.scopes = {CloudSyncScope::Account, CloudSyncScope::Notes};
         notes(h).tail[0] = ref;
         ref.size_bytes = 101;
         // An account scope with no checkpoint, one tail entry at sequence 2 and a watermark of 2.
         h.scopes.entries[CloudSyncScope::Account] = {std::nullopt, {ref}, 2};
       },
       "inconsistent v3 transaction reference across scopes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh head per row keeps one mutation from leaking into the next.
    CloudFileBackedV3WriterHead h = rich_head();
    c.mutate(h);
    // Without this the changed rows meant to be valid would fail on the digest instead of passing.
    records::refresh_writer_head_digest(h);
    auto r = validate_writer_head(h, "w");
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      // ASSERT leaves the test at once, so error() is not read from a result that succeeded.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(WriterHeadTest, TailLimitAndParentRules) {
  CloudFileBackedV3WriterHead h = rich_head();
  auto& notes = h.scopes.entries[CloudSyncScope::Notes];
  // The new tail starts at sequence 1, which the checkpoint already covers, so the checkpoint has
  // to go first.
  notes.checkpoint.reset();
  notes.tail.clear();
  for (int64_t s = 1; s <= 4096; ++s) notes.tail.push_back(tail_ref(s, "t" + std::to_string(s)));
  // One above the last sequence, 4096, which leaves room for the extra reference added below: with
  // 4097 entries the watermark and next_sequence still fit, and the tail limit is the rule that
  // breaks.
  notes.watermark = 4097;
  h.next_sequence = 4098;
  records::refresh_writer_head_digest(h);
  EXPECT_TRUE(validate_writer_head(h, "w"));
  notes.tail.push_back(tail_ref(4097, "t4097"));
  records::refresh_writer_head_digest(h);
  EXPECT_EQ(validate_writer_head(h, "w").error().message, "v3 writer head tail exceeds hard limit");

  // A parent equal to the head's own digest.
  CloudFileBackedV3WriterHead own = rich_head();
  // The digest is left alone on purpose: refreshing it would give a new value that the parent no
  // longer equals. The expected message also shows that the parent rule is reported ahead of the
  // stale digest.
  own.parent_generation_sha256s = {own.content_sha256};
  EXPECT_EQ(validate_writer_head(own, "w").error().message, "invalid v3 writer head");
}

TEST(WriterHeadTest, AChangedValueWithoutANewDigestIsACanonicalMismatch) {
  CloudFileBackedV3WriterHead h = rich_head();
  // 50 becomes 51 while content_sha256 still describes 50. No other rule is broken, so validation
  // gets as far as the digest, and the error must carry its typed record as well as its message.
  h.updated_at += 1;
  auto r = validate_writer_head(h, "w");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "v3 re-encoded object bytes do not match the reference");
  EXPECT_NE(find_error_record<domain::CanonicalEncodingMismatch>(r.error()), nullptr);
}

TEST(WriterHeadTest, CoveringAndCommitMembership) {
  const CloudFileBackedV3WriterHead older = rich_head();
  CloudFileBackedV3WriterHead newer = older;
  newer.generation = 2;
  // kHashC is not the older head's digest, so coverage cannot come from the parent list here.
  newer.parent_generation_sha256s = {kHashC};
  records::refresh_writer_head_digest(newer);
  // Same scopes, higher generation: covered by content.
  EXPECT_TRUE(writer_head_covers(newer, older));
  // The scopes are equal in both directions, so the lower generation is what denies coverage.
  EXPECT_FALSE(writer_head_covers(older, newer));
  // Dropping a tail reference uncovers the older head...
  newer.scopes.entries[CloudSyncScope::Notes].tail.pop_back();
  records::refresh_writer_head_digest(newer);
  EXPECT_FALSE(writer_head_covers(newer, older));
  // ...unless the newer one names it as parent.
  newer.parent_generation_sha256s = {older.content_sha256};
  EXPECT_TRUE(writer_head_covers(newer, older));
  // A different epoch denies coverage even though the parent list still names the older head.
  newer.writer_epoch = "other";
  EXPECT_FALSE(writer_head_covers(newer, older));

  EXPECT_TRUE(writer_head_contains_commit(older, "c1"));
  CloudFileBackedV3WriterHead plain = older;
  plain.last_commit_id = "c9";
  EXPECT_TRUE(writer_head_contains_commit(plain, "c1"));  // through the tail
  EXPECT_FALSE(writer_head_contains_commit(plain, "c2"));
}

TEST(WriterHeadTest, ReferencedPathsIncludeBuckets) {
  CloudFileBackedV3WriterHead h = rich_head();
  auto& notes = h.scopes.entries[CloudSyncScope::Notes];
  notes.tail[0].book_projection = projection_of("transaction", kHashB);
  const auto paths = collect_head_refs(h);
  // One checkpoint, two transactions and the two buckets of the first transaction's projection
  // make five.
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_TRUE(paths.count(notes.checkpoint->path));
  EXPECT_TRUE(paths.count(notes.tail[1].path));
  // The order counts in this comparison: the transaction's own path first, then its buckets as
  // listed.
  EXPECT_EQ(
      transaction_ref_paths(notes.tail[0]),
      (std::vector<std::string>{notes.tail[0].path, notes.tail[0].book_projection->buckets[0].path,
                                notes.tail[0].book_projection->buckets[1].path}));
  EXPECT_EQ(checkpoint_ref_paths(*notes.checkpoint),
            std::vector<std::string>{notes.checkpoint->path});
  EXPECT_TRUE(projection_bucket_paths(std::nullopt).empty());
}

TEST(WriterHeadTest, CheckpointDueByCountSizeOrAge) {
  CloudFileBackedV3HeadScope scope;
  EXPECT_FALSE(checkpoint_due(scope, 1000000));
  scope.tail = {tail_ref(1, "t1")};
  scope.tail[0].created_at = 1000;
  // Times are in seconds: an age of 86399 is not yet a day, while exactly 86400 is due.
  EXPECT_FALSE(checkpoint_due(scope, 1000 + 86399));
  EXPECT_TRUE(checkpoint_due(scope, 1000 + 86400));
  scope.checkpoint = records::CloudFileBackedV3CheckpointRef{};
  scope.checkpoint->created_at = 5000;  // the checkpoint's age counts when there is one
  // 87400 - 5000 is 82400, under a day, although the tail entry by itself has reached the limit.
  EXPECT_FALSE(checkpoint_due(scope, 1000 + 86400));
  scope.checkpoint.reset();
  // Seven more make eight, one over the limit of seven. At time 1000 no entry is older than 993
  // seconds, so the count decides.
  for (int i = 2; i <= 8; ++i) scope.tail.push_back(tail_ref(i, "t" + std::to_string(i)));
  EXPECT_TRUE(checkpoint_due(scope, 1000));
  CloudFileBackedV3HeadScope large;
  large.tail = {tail_ref(1, "t1")};
  large.tail[0].created_at = 1000;
  // The size of the reference itself is measured, not that of the object it names: size_bytes
  // stays 100, and the long commit id alone brings the reference to the limit at age 0.
  large.tail[0].commit_id = std::string(1048576, 'c');
  EXPECT_TRUE(checkpoint_due(large, 1000));
  // An age that overflows saturates instead of wrapping.
  large.tail[0].commit_id = "c";
  // The smallest int64, written as a subtraction because its magnitude does not fit a signed
  // literal. The true age would be 2^64 - 1, which int64 cannot hold.
  large.tail[0].created_at = -9223372036854775807 - 1;
  EXPECT_TRUE(checkpoint_due(large, 9223372036854775807));
}

TEST(WriterHeadTest, OwnedHeadReceiptChecksPathThenSize) {
  const CloudFileBackedObjectMetadata recorded{"Brindlequay/v3/heads/w.json", "e1", 120, 5};
  EXPECT_TRUE(check_owned_head_receipt(recorded, "Brindlequay/v3/heads/w.json", 120));
  // Path and size are both wrong here, and the path must be the one reported.
  EXPECT_EQ(check_owned_head_receipt(recorded, "Brindlequay/v3/heads/x.json", 121).error().message,
            "invalid v3 owned head receipt: path mismatch");
  EXPECT_EQ(check_owned_head_receipt(recorded, "Brindlequay/v3/heads/w.json", 121).error().message,
            "invalid v3 owned head receipt: size mismatch (expected 121, got 120)");
}

TEST(WriterHeadTest, PublishedMetadataIsTheCanonicalLength) {
  const CloudFileBackedV3WriterHead h = rich_head();
  const CloudFileBackedObjectMetadata m = head_path(h);
  EXPECT_EQ(m.path, "Brindlequay/v3/heads/w.json");
  EXPECT_EQ(m.etag, std::nullopt);
  // The expected size comes from encoding the same head again, so it follows the format without a
  // literal to maintain.
  EXPECT_EQ(m.size_bytes, static_cast<int64_t>(records::writer_head_to_json(h).size()));
  EXPECT_EQ(m.updated_at, 50);
}

}  // namespace
}  // namespace bq::sync::log
