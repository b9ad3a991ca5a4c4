/*
 * Loads records from hand-built heads over an in-memory store and checks what is read, in which
 * order, and what becomes of damage. Documents are stored first, their references are then put
 * into a head's checkpoint or tail, and load_head_records() runs through a provider that counts
 * calls, so that an avoided read shows in the number of gets. Records are recognised by their
 * entity uuid.
 */
#include "core/sync/engine/head_records.h"

#include <gtest/gtest.h>

#include "core/sync/engine/load_test_support.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using log::testing::note;
using records::CloudFileBackedV3Checkpoint;
using records::CloudFileBackedV3CheckpointRef;
using records::CloudFileBackedV3TransactionRef;
using storage::FaultInjectingProvider;
using storage::MemoryStorageProvider;

// Takes the record by value and keeps its entity_uuid, by which the tests recognise it afterwards.
CloudFileBackedChangeRecord in_scope(CloudFileBackedChangeRecord record, CloudSyncScope scope,
                                     std::string entity_type) {
  record.scope = scope;
  record.entity_type = std::move(entity_type);
  return record;
}

// Documents are put into memory_ directly and read through counting_, so storing them does not add
// to the calls counted there.
class HeadRecordsTest : public ::testing::Test {
 protected:
  HeadRecordsTest()
      : memory_(std::make_shared<MemoryStorageProvider>()),
        counting_(std::make_shared<FaultInjectingProvider>(memory_,
                                                           std::vector<storage::StorageFault>{})) {}

  // Stores a transaction of `writer` and returns its reference.
  CloudFileBackedV3TransactionRef store_transaction(const std::string& writer, int64_t sequence,
                                                    std::vector<CloudFileBackedChangeRecord> rs) {
    // The id joins writer and sequence, as in "w-t1", so two transactions of one test need a
    // different writer or sequence.
    auto t = log::testing::transaction_of(std::move(rs), sequence,
                                          writer + "-t" + std::to_string(sequence), writer);
    // The reference and the stored bytes both come from the sealed transaction, so the two agree.
    auto frozen = log::testing::sealed(std::move(t));
    EXPECT_TRUE(memory_->put_immutable(frozen.reference.path,
                                       records::encode_transaction(frozen.transaction)));
    return frozen.reference;
  }
  CloudFileBackedV3CheckpointRef store_checkpoint(const std::string& writer, CloudSyncScope scope,
                                                  std::vector<CloudFileBackedChangeRecord> rs) {
    CloudFileBackedV3Checkpoint checkpoint{
        std::string(records::kCheckpointFormat), 3, writer, "e", scope, 1, 50, std::move(rs)};
    // One encoding serves for both the digest and the stored object, so the reference matches what
    // a read returns.
    const std::string bytes = records::encode_checkpoint(checkpoint);
    auto described = log::describe_checkpoint(checkpoint, log::digest_of(bytes)).value();
    EXPECT_TRUE(memory_->put_immutable(described.reference.path, bytes));
    return described.reference;
  }

  std::shared_ptr<MemoryStorageProvider> memory_;
  std::shared_ptr<FaultInjectingProvider> counting_;
};

// The metadata stays empty because load_head_records() uses only the head itself.
CloudFileBackedV3KnownHead known_head(records::CloudFileBackedV3WriterHead head) {
  return {std::move(head), {}, std::nullopt};
}

void add_to_tail(records::CloudFileBackedV3WriterHead& head, CloudSyncScope scope,
                 const CloudFileBackedV3TransactionRef& ref) {
  auto& entry = head.scopes.entries[scope];
  entry.tail.push_back(ref);
  // Never lowers the watermark: after a reference with sequence 2, one with sequence 1 leaves it
  // as it is.
  entry.watermark = std::max(entry.watermark, ref.sequence);
}

std::vector<std::string> uuids(const std::vector<CloudFileBackedChangeRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.entity_uuid);
  return out;
}

TEST_F(HeadRecordsTest, ATransactionListedByTwoScopesIsReadOnceForThoseScopes) {
  const auto ref = store_transaction(
      "w", 1,
      {in_scope(note("s1", "x"), CloudSyncScope::Structured, "highlight"), note("n1", "y"),
       in_scope(note("acc1", "z"), CloudSyncScope::Account, "setting")});
  auto head = log::testing::empty_head("w");
  add_to_tail(head, CloudSyncScope::Structured, ref);
  add_to_tail(head, CloudSyncScope::Notes, ref);

  std::vector<CloudFileBackedChangeRecord> output;
  std::vector<LoadProblem> problems;
  ASSERT_TRUE(load_head_records(*counting_, {known_head(head)}, {}, {}, output, problems));
  // acc1 is in the same transaction, but no Account tail lists it, so it is left out. The other
  // two keep their order within the transaction.
  EXPECT_EQ(uuids(output), (std::vector<std::string>{"s1", "n1"}));
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(counting_->calls("get"), 1);
}

TEST_F(HeadRecordsTest, OnlyUnknownDocumentsAreReadInHeadScopeAndPathOrder) {
  // The heads come b first: the checkpoints follow the heads, the
  // transactions their paths.
  const auto a_checkpoint = store_checkpoint("a", CloudSyncScope::Notes, {note("a-cp", "x")});
  const auto a_tx = store_transaction("a", 2, {note("a-tx", "x")});
  const auto b_checkpoint = store_checkpoint("b", CloudSyncScope::Notes, {note("b-cp", "x")});
  const auto b_tx = store_transaction("b", 2, {note("b-tx", "x")});
  auto head_a = log::testing::empty_head("a");
  head_a.scopes.entries[CloudSyncScope::Notes].checkpoint = a_checkpoint;
  add_to_tail(head_a, CloudSyncScope::Notes, a_tx);
  auto head_b = log::testing::empty_head("b");
  head_b.scopes.entries[CloudSyncScope::Notes].checkpoint = b_checkpoint;
  add_to_tail(head_b, CloudSyncScope::Notes, b_tx);
  const std::vector<CloudFileBackedV3KnownHead> heads = {known_head(head_b), known_head(head_a)};

  struct Case {
    const char* name;
    // Compared with the transaction_id of a reference, whereas known_checkpoints is compared with
    // the sha256 of a checkpoint.
    std::set<std::string> known_transactions;
    std::set<std::string> known_checkpoints;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"nothing known: everything is read", {}, {}, {"b-cp", "a-cp", "a-tx", "b-tx"}},
      {"known documents cost nothing",
       {a_tx.transaction_id},
       {b_checkpoint.sha256},
       {"a-cp", "b-tx"}},
      {"everything known",
       {a_tx.transaction_id, b_tx.transaction_id},
       {a_checkpoint.sha256, b_checkpoint.sha256},
       {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The counter runs on through all cases, so each one measures only the difference.
    const int gets = counting_->calls("get");
    std::vector<CloudFileBackedChangeRecord> output;
    std::vector<LoadProblem> problems;
    ASSERT_TRUE(load_head_records(*counting_, heads, tc.known_transactions, tc.known_checkpoints,
                                  output, problems));
    EXPECT_EQ(uuids(output), tc.records);
    // Every document here holds one record, so the reads equal the records expected: 4, then 2,
    // then 0.
    EXPECT_EQ(counting_->calls("get") - gets, static_cast<int>(tc.records.size()));
    EXPECT_TRUE(problems.empty());
  }
}

TEST_F(HeadRecordsTest, DamagedDocumentsBecomeProblemsAndTheRestIsRead) {
  const auto checkpoint = store_checkpoint("a", CloudSyncScope::Notes, {note("a-cp", "x")});
  const auto shared_tx = store_transaction(
      "a", 2,
      {note("a-tx", "x"), in_scope(note("a-s", "y"), CloudSyncScope::Structured, "highlight")});
  const auto other_tx = store_transaction("b", 1, {note("b-tx", "x")});
  // The checkpoint is cut short, the shared transaction is gone.
  auto bytes = memory_->object(checkpoint.path)->bytes;
  // Losing its last byte leaves the checkpoint present but not as its reference describes it,
  // which gives an InvalidRemoteObject and not a missing object.
  ASSERT_TRUE(memory_->put_immutable(checkpoint.path, bytes.substr(0, bytes.size() - 1)));
  ASSERT_TRUE(memory_->delete_object(shared_tx.path));

  auto head_a = log::testing::empty_head("a");
  head_a.scopes.entries[CloudSyncScope::Notes].checkpoint = checkpoint;
  add_to_tail(head_a, CloudSyncScope::Structured, shared_tx);
  add_to_tail(head_a, CloudSyncScope::Notes, shared_tx);
  auto head_b = log::testing::empty_head("b");
  add_to_tail(head_b, CloudSyncScope::Notes, other_tx);
  const auto empty = log::testing::empty_head("c");

  std::vector<CloudFileBackedChangeRecord> output;
  std::vector<LoadProblem> problems;
  ASSERT_TRUE(load_head_records(*counting_,
                                {known_head(head_a), known_head(empty), known_head(head_b)}, {}, {},
                                output, problems));
  // a-tx and a-s share the deleted transaction and a-cp is in the cut checkpoint, so nothing of a
  // is left. The empty head of c adds neither a record nor a problem.
  EXPECT_EQ(uuids(output), std::vector<std::string>{"b-tx"});
  // Two, not three: the shared transaction fails once, although two scopes list it.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].writer_id, "a");
  // The checkpoint's problem comes first because all checkpoints are read before the first
  // transaction, and it names only the scope that held the checkpoint.
  EXPECT_EQ(problems[0].scopes, std::vector<CloudSyncScope>{CloudSyncScope::Notes});
  const auto* invalid =
      std::get_if<domain::reference_error::InvalidRemoteObject>(&problems[0].error);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->path, checkpoint.path);
  EXPECT_EQ(problems[1].writer_id, "a");
  // One problem carries both scopes. Their order is that of the std::set they were gathered in, so
  // it follows the enum and not the order of listing.
  EXPECT_EQ(problems[1].scopes,
            (std::vector<CloudSyncScope>{CloudSyncScope::Structured, CloudSyncScope::Notes}));
  const auto* missing =
      std::get_if<domain::reference_error::ReferencedObjectMissing>(&problems[1].error);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->path, shared_tx.path);
  EXPECT_FALSE(missing->full_inventory);
}

TEST_F(HeadRecordsTest, AnErrorThatIsNoReferenceErrorEndsTheLoading) {
  const auto ref = store_transaction("a", 1, {note("n1", "x")});
  auto head = log::testing::empty_head("a");
  add_to_tail(head, CloudSyncScope::Notes, ref);
  // The load's only get fails with remote status 403, which is a store error and not a reference
  // error, so it is returned to the caller and not noted as a problem of writer a.
  counting_->add_fault(
      {"get", 1, storage::FaultAction::Fail,
       domain::FileBackedStoreError{domain::file_backed::RemoteStatus{"get", 403}}});
  std::vector<CloudFileBackedChangeRecord> output;
  std::vector<LoadProblem> problems;
  auto loaded = load_head_records(*counting_, {known_head(head)}, {}, {}, output, problems);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace bq::sync::engine
