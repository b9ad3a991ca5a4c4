/*
 * Builds small documents with the testing helpers, encodes them, and compares what the document
 * functions return with hand-written or independently encoded values. The two reference tests
 * share one pattern: describe a valid document, copy it and its reference for a table row, let the
 * row change the copies, then validate the pair, so a refusal comes from that row's change. The
 * writer tests measure the streamed bytes against records::encode_checkpoint. The remaining tests
 * feed hand-made records, metadata, heads and paths to the projection, the download check, the
 * folding rule and the missing-object error.
 */
#include "core/sync/log/documents.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/sync/log/log_test_support.h"
#include "core/sync/log/routing_filter.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {
namespace {

using records::CloudFileBackedChangeRecord;

TEST(TransactionReferenceTest, DescribedFromTheStoredBytes) {
  auto t = testing::transaction_of({testing::note("n1", "x"), testing::highlight("h1", "bk")}, 7);
  const std::string bytes = records::encode_transaction(t);
  auto described = describe_transaction(t, digest_of(bytes));
  ASSERT_TRUE(described);
  const auto& r = described->reference;
  // Sequence 7 is padded to 20 digits, one more than the longest int64_t needs, so one writer's
  // paths sort by name in sequence order.
  EXPECT_EQ(r.path, "Brindlequay/v3/transactions/w/00000000000000000007-t1.json");
  EXPECT_EQ(r.sha256, sha256_hex(bytes));
  EXPECT_EQ(r.size_bytes, static_cast<int64_t>(bytes.size()));
  // The note comes first in the transaction, yet Structured is expected before Notes: scopes have
  // a fixed order, independent of the records' order.
  EXPECT_EQ(r.scopes,
            (std::vector<CloudSyncScope>{CloudSyncScope::Structured, CloudSyncScope::Notes}));
  EXPECT_EQ(r.book_filter, book_routing_filter(t.records));
  EXPECT_EQ(r.book_projection, std::nullopt);
  EXPECT_TRUE(described->buckets.empty());
  EXPECT_TRUE(validate_transaction(t, r));
}

TEST(TransactionReferenceTest, ReadBackMustMatchItsReference) {
  const auto base =
      testing::transaction_of({testing::note("n1", "x"), testing::highlight("h1", "bk")});
  const auto ref = *describe_transaction(base, digest_of(records::encode_transaction(base)));
  using Mutation = std::function<void(records::CloudFileBackedV3Transaction&,
                                      records::CloudFileBackedV3TransactionRef&)>;
  struct Case {
    const char* name;
    Mutation mutate;
    bool valid;
  };
  // The 1 MiB row passes although the real text is far shorter: the check bounds size_bytes but
  // does not compare it with the document's length. 1048576 is the last size accepted, 1048577 the
  // first refused.
  const Case cases[] = {
      {"as described", [](auto&, auto&) {}, true},
      {"1 MiB", [](auto&, auto& r) { r.size_bytes = 1048576; }, true},
      {"over 1 MiB", [](auto&, auto& r) { r.size_bytes = 1048577; }, false},
      {"empty", [](auto&, auto& r) { r.size_bytes = 0; }, false},
      {"no records",
       [](auto& t, auto& r) {
         // Scopes and filters are emptied along with the records, so that the reference does not
         // merely disagree with the document and the empty record list itself is what gets
         // refused.
         t.records.clear();
         r.scopes.clear();
         r.book_filter = r.entity_filter = std::string(4096, '0');
       },
       false},
      {"scopes out of order", [](auto&, auto& r) { std::swap(r.scopes[0], r.scopes[1]); }, false},
      {"other sequence", [](auto& t, auto&) { t.sequence = 2; }, false},
      {"other commit", [](auto& t, auto&) { t.commit_id = "c9"; }, false},
      {"upper-case hash",
       [](auto&, auto& r) {
         // Digits stay as they are and a to f become A to F: the same hash value, in a spelling
         // the check refuses.
         for (char& c : r.sha256) c = static_cast<char>(std::toupper(c));
       },
       false},
      {"stale book filter", [](auto&, auto& r) { r.book_filter = std::string(4096, '0'); }, false},
      {"record in the wrong scope",
       [](auto& t, auto&) { t.records[1].scope = CloudSyncScope::Notes; }, false},
      {"writer id with white space",
       [](auto& t, auto& r) {
         // The path is rebuilt from the new writer id; otherwise a path mismatch alone could
         // explain the refusal.
         t.writer_id = " w";
         r.path = transaction_path(" w", t.sequence, t.transaction_id);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = base;
    auto r = ref.reference;
    c.mutate(t, r);
    auto result = validate_transaction(t, r);
    if (c.valid) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      // The mutation may have rewritten r.path, so the message must name the path of the changed
      // reference.
      EXPECT_EQ(result.error().message, "invalid v3 transaction: " + r.path);
    }
  }
}

// Writer "w", epoch "e" and scope Notes are the values the checkpoint test passes to
// validate_checkpoint, so they must change together. Records are taken as given, neither sorted
// nor filtered.
records::CloudFileBackedV3Checkpoint checkpoint_of(
    std::vector<CloudFileBackedChangeRecord> records) {
  records::CloudFileBackedV3Checkpoint k;
  k.format = records::kCheckpointFormat;
  k.schema_version = 3;
  k.writer_id = "w";
  k.writer_epoch = "e";
  k.scope = CloudSyncScope::Notes;
  k.through_sequence = 4;
  k.created_at = 100;
  k.records = std::move(records);
  return k;
}

TEST(CheckpointReferenceTest, ReadBackMustMatchItsReference) {
  const auto base = checkpoint_of({testing::note("n1", "x"), testing::note("n2", "y")});
  const auto described = *describe_checkpoint(base, digest_of(records::encode_checkpoint(base)));
  EXPECT_EQ(described.reference.path,
            checkpoint_path(CloudSyncScope::Notes, "w", described.reference.sha256));
  using Mutation = std::function<void(records::CloudFileBackedV3Checkpoint&,
                                      records::CloudFileBackedV3CheckpointRef&)>;
  struct Case {
    const char* name;
    Mutation mutate;
    bool valid;
  };
  // Sequence 0 is set on both sides, so the two agree and the value itself is refused. In the
  // duplicate row the second note, n2, takes the uuid n1, which gives two records for one entity.
  const Case cases[] = {
      {"as described", [](auto&, auto&) {}, true},
      {"64 MiB", [](auto&, auto& r) { r.size_bytes = 67108864; }, true},
      {"through sequence 0", [](auto& k, auto& r) { k.through_sequence = r.through_sequence = 0; },
       false},
      {"one entity twice", [](auto& k, auto&) { k.records[1].entity_uuid = "n1"; }, false},
      {"record of another scope",
       [](auto& k, auto&) { k.records[1] = testing::highlight("h", "b"); }, false},
      {"other epoch", [](auto& k, auto&) { k.writer_epoch = "e2"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = base;
    auto r = described.reference;
    c.mutate(k, r);
    auto result = validate_checkpoint(k, r, "w", "e", CloudSyncScope::Notes);
    if (c.valid) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "invalid v3 checkpoint: " + r.path);
    }
  }
  // The untouched pair fails as soon as the caller expects another scope, so agreement between
  // document and reference is not enough.
  EXPECT_FALSE(validate_checkpoint(base, described.reference, "w", "e", CloudSyncScope::Account));
}

TEST(CheckpointWriterTest, StreamsTheCanonicalBytesInPieces) {
  std::vector<CloudFileBackedChangeRecord> records;
  // Counting order is not key order (as text, n10 sorts before n2), so the writer has to keep the
  // records in the order given, as encode_checkpoint does.
  for (int i = 0; i < 50; ++i)
    records.push_back(testing::note("n" + std::to_string(i), "\xc3\xa9\n"));
  const auto k = checkpoint_of(records);
  std::string streamed;
  int pieces = 0;
  auto digest = write_checkpoint(
      k,
      [&](std::string_view piece) -> Status {
        streamed += piece;
        ++pieces;
        return {};
      },
      256);
  ASSERT_TRUE(digest);
  EXPECT_EQ(streamed, records::encode_checkpoint(k));
  EXPECT_GT(pieces, 5);
  EXPECT_EQ(digest->sha256, sha256_hex(streamed));
  EXPECT_EQ(digest->size_bytes, static_cast<int64_t>(streamed.size()));

  // No records at all.
  streamed.clear();
  // With the default chunk of 1 MiB this short text never fills a piece, so the writer must still
  // send the remainder at the end.
  const auto empty = checkpoint_of({});
  ASSERT_TRUE(write_checkpoint(empty, [&](std::string_view p) -> Status {
    streamed += p;
    return {};
  }));
  EXPECT_EQ(streamed, records::encode_checkpoint(empty));
}

TEST(CheckpointWriterTest, RefusesMoreThan64MiBAndAcceptsExactly64MiB) {
  // One record whose content fills the document to the byte.
  auto k = checkpoint_of({testing::note("n", "")});
  // The measured base already includes the quotes of the empty content. An 'x' needs no escaping
  // and adds exactly one byte, so 67108864 - base of them bring the text to 64 MiB.
  const size_t base = records::encode_checkpoint(k).size();
  k.records[0].payload.value["content"] = std::string(67108864 - base, 'x');
  auto sink = [](std::string_view) -> Status { return {}; };
  auto exact = write_checkpoint(k, sink);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size_bytes, 67108864);

  // One more 'x' gives 67108865 bytes, the smallest length that is refused.
  k.records[0].payload.value["content"] = std::string(67108865 - base, 'x');
  auto over = write_checkpoint(k, sink);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message,
            "v3_checkpoint_payload_too_large scope=notes actual_bytes=67108865 max_bytes=67108864");
  const auto* record = find_error_record<domain::CloudFileBackedV3CheckpointTooLarge>(over.error());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->actual_bytes, 67108865u);
}

// The copy of n1 made with 9 stands before the one made with 5 and still wins, so input position
// does not decide. n0 comes last in the input but first in the result, and the highlight is
// dropped for its scope.
TEST(CheckpointRecordsTest, ProjectedRecordsOfTheScopeOnly) {
  auto older = testing::note("n1", "old", 5);
  auto newer = testing::note("n1", "new", 9);
  const auto out = scope_checkpoint_records(
      {newer, testing::highlight("h1", "b"), older, testing::note("n0", "z")},
      CloudSyncScope::Notes);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].entity_uuid, "n0");
  EXPECT_EQ(out[1].payload.value["content"], "new");
}

TEST(DownloadCheckTest, NamesTheFirstFailedCheck) {
  const std::string bytes = "{}";
  const std::string hash = sha256_hex(bytes);
  using Check = domain::CloudFileBackedV3IntegrityCheck;
  struct Case {
    const char* name;
    records::CloudFileBackedObjectMetadata metadata;
    std::string bytes;
    std::optional<Check> check;
  };
  // The rows fix the order of the checks. "{}}" has 3 bytes instead of 2 and also a different
  // hash, but the size is reported because it is checked first. "[]" has the right 2 bytes, so
  // only the hash can reveal it.
  const Case cases[] = {
      {"matching", {"p", std::nullopt, 2, std::nullopt}, bytes, std::nullopt},
      {"other path", {"q", std::nullopt, 2, std::nullopt}, bytes, Check::Path},
      {"reported size", {"p", std::nullopt, 3, std::nullopt}, bytes, Check::MetadataSize},
      {"bytes read", {"p", std::nullopt, 2, std::nullopt}, "{}}", Check::PayloadSize},
      {"one byte changed", {"p", std::nullopt, 2, std::nullopt}, "[]", Check::PayloadHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_downloaded_object(c.metadata, c.bytes, "p", 2, hash,
                                      domain::CloudFileBackedV3ObjectKind::Transaction);
    if (!c.check) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    const auto* error = find_error_record<domain::CloudFileBackedV3ReferenceError>(r.error());
    ASSERT_NE(error, nullptr);
    const auto& invalid = std::get<domain::reference_error::InvalidRemoteObject>(*error);
    EXPECT_EQ(invalid.integrity.check, *c.check);
    EXPECT_EQ(invalid.integrity.object_kind, domain::CloudFileBackedV3ObjectKind::Transaction);
  }
}

TEST(FoldedTransactionTest, TrueOnlyWhenEveryReachedScopeFoldedIt) {
  auto head = testing::empty_head();
  head.next_sequence = 10;
  // Notes has reached sequence 5 and its checkpoint covers all of it. Account has reached 3
  // without a checkpoint. Sequences 4 and 5 therefore concern Notes alone and count as folded,
  // while 3 is held back by Account.
  auto& notes = head.scopes.entries[CloudSyncScope::Notes];
  notes.watermark = 5;
  notes.checkpoint = records::CloudFileBackedV3CheckpointRef{};
  notes.checkpoint->through_sequence = 5;
  head.scopes.entries[CloudSyncScope::Account].watermark = 3;
  const std::string five = transaction_path("w", 5, "t");
  EXPECT_TRUE(transaction_folded_into_checkpoints(five, head));
  // A "+" before the sequence parses, but the path is not the one built.
  EXPECT_FALSE(transaction_folded_into_checkpoints(
      "Brindlequay/v3/transactions/w/+0000000000000000004-t.json", head));
  EXPECT_TRUE(transaction_folded_into_checkpoints(transaction_path("w", 4, "t"), head));
  // Sequence 3 reached the account scope too, which has no checkpoint.
  EXPECT_FALSE(transaction_folded_into_checkpoints(transaction_path("w", 3, "t"), head));
  // Sequence 7 lies below next_sequence but above both watermarks: no scope has reached it, and
  // that must not count as folded everywhere.
  EXPECT_FALSE(transaction_folded_into_checkpoints(transaction_path("w", 7, "t"), head));
  EXPECT_FALSE(transaction_folded_into_checkpoints(transaction_path("x", 5, "t"), head));
  // An unpadded sequence, a sequence equal to next_sequence and a name without any parts all yield
  // false, not an error.
  EXPECT_FALSE(transaction_folded_into_checkpoints("Brindlequay/v3/transactions/w/5-t.json", head));
  EXPECT_FALSE(transaction_folded_into_checkpoints(transaction_path("w", 10, "t"), head));
  EXPECT_FALSE(transaction_folded_into_checkpoints(".json", head));
}

TEST(ReferencedObjectMissingTest, CarriesPathAndInventoryFlag) {
  const Error e = referenced_object_missing("Brindlequay/v3/transactions/w/x.json", true);
  EXPECT_EQ(e.message,
            "v3 referenced immutable object is not visible: Brindlequay/v3/transactions/w/x.json");
  const auto* record = find_error_record<domain::CloudFileBackedV3ReferenceError>(e);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(std::get<domain::reference_error::ReferencedObjectMissing>(*record).full_inventory);
}

}  // namespace
}  // namespace bq::sync::log
