/*
 * Checks the record order, the size limit of the seal, and both together when a large commit is
 * packed. Ordering cases compare uuid lists, as the order is all that matters there. The last test
 * runs the whole path: records are ordered, packed with seal_v3_transaction as the sealing
 * callback, and each resulting transaction is validated against its own reference.
 */
#include "core/sync/log/transaction_packing.h"

#include <gtest/gtest.h>

#include "core/sync/log/log_test_support.h"
#include "core/sync/records/tombstones.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {
namespace {

using records::CloudFileBackedChangeRecord;

std::vector<std::string> uuids(const std::vector<CloudFileBackedChangeRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.entity_uuid);
  return out;
}

// The payload's folder_uuid is what makes the folder a required parent; no explicit link is set.
CloudFileBackedChangeRecord membership(std::string uuid, std::string folder) {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Structured;
  r.entity_type = "book_folder_membership";
  r.entity_uuid = std::move(uuid);
  r.payload.value = {{"folder_uuid", std::move(folder)}};
  return r;
}

TEST(DependencyOrderTest, ParentsComeBeforeTheRecordsThatRequireThem) {
  using Records = std::vector<CloudFileBackedChangeRecord>;
  // n2 points at n1, which follows it in the input. Were weak links treated as required, n1 would
  // come out first.
  auto weak = testing::note("n2", "x");
  weak.link_changes = {{"see.also",
                        records::CloudFileBackedRelationKind::WeakAssociation,
                        {"note", "n2"},
                        {"note", "n1"},
                        10,
                        false}};
  struct Case {
    const char* name;
    Records input;
    std::vector<std::string> order;
  };
  // In the second case n0 is emitted, then k1 pulls n1 forward from the last position. By the time
  // k2 and n1 are visited themselves, n1 is done and isn't emitted again.
  const Case cases[] = {
      {"no parents keep their order",
       {testing::note("n2", "x"), testing::note("n1", "y")},
       {"n2", "n1"}},
      {"a parent moves up before its first child",
       {testing::note("n0", "x"), testing::block("k1", "n1"), testing::block("k2", "n1"),
        testing::note("n1", "y")},
       {"n0", "n1", "k1", "k2"}},
      {"a weak association moves nothing", {weak, testing::note("n1", "y")}, {"n2", "n1"}},
      {"a parent outside the commit is passed over", {testing::block("k", "elsewhere")}, {"k"}},
      {"a folder before its memberships",
       {membership("m1", "f"), testing::note("n", "x"),
        [] {
          // Reuses the membership helper for its scope and uuid, then replaces the type and clears
          // the payload so that the folder has no parent of its own.
          auto folder = membership("f", "");
          folder.entity_type = "book_folder";
          folder.payload.value = nlohmann::json::object();
          return folder;
        }()},
       {"f", "m1", "n"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uuids(order_records_by_dependency(c.input)), c.order);
  }

  // Two versions of one parent key: the child follows the later one, the
  // earlier keeps its place.
  auto first = testing::note("n1", "v1");
  auto second = testing::note("n1", "v2");
  // Position 0 emits v1. The block at position 1 looks up n1, finds position 2 and so emits v2
  // before itself. Position 2 is then already done.
  const auto twice = order_records_by_dependency({first, testing::block("k", "n1"), second});
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_EQ(twice[0].payload.value["content"], "v1");
  EXPECT_EQ(twice[1].payload.value["content"], "v2");
  EXPECT_EQ(twice[2].entity_uuid, "k");

  // A cycle: both come out once, the one visited first comes out second.
  auto requiring = [](std::string uuid, std::string parent) {
    auto r = testing::note(uuid, "");
    r.link_changes = {{"required_parent.note",
                       records::CloudFileBackedRelationKind::RequiredParent,
                       {"note", uuid},
                       {"note", parent},
                       10,
                       false}};
    return r;
  };
  // Visiting a leads to b, whose parent a is still in progress, so b is emitted first and a
  // follows when the recursion returns.
  EXPECT_EQ(uuids(order_records_by_dependency({requiring("a", "b"), requiring("b", "a")})),
            (std::vector<std::string>{"b", "a"}));
}

// A transaction whose canonical text is exactly `size` bytes.
records::CloudFileBackedV3Transaction transaction_of_size(size_t size) {
  auto t = testing::transaction_of({testing::note("n", "")});
  // Measures the text with empty content. Each 'x' adds exactly one byte, as it needs no JSON
  // escape, so the padding is size minus base. A size below base would wrap around, so callers
  // must ask for more than that.
  const size_t base = records::encode_transaction(t).size();
  t.records[0].payload.value["content"] = std::string(size - base, 'x');
  return t;
}

TEST(SealTest, OneMebibyteSealsAndOneByteMoreFails) {
  auto exact = seal_v3_transaction(transaction_of_size(1048576));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->reference.size_bytes, 1048576);
  // Encoding the returned transaction again must give the digest in its reference, which shows
  // that sealing left the content as it was.
  EXPECT_EQ(exact->reference.sha256, sha256_hex(records::encode_transaction(exact->transaction)));
  EXPECT_TRUE(validate_transaction(exact->transaction, exact->reference));
  auto over = seal_v3_transaction(transaction_of_size(1048577));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "v3_transaction_payload_too_large");
}

TEST(SealTest, PackingSplitsALargeCommitIntoConsecutiveSealedTransactions) {
  // Parents placed after their children in the input, tombstones among
  // them, and enough content for several transactions.
  std::vector<CloudFileBackedChangeRecord> records;
  // The forty notes hold 4,000,000 content bytes. At most ten fit under 1,048,576 bytes, so at
  // least four transactions are needed, which is the bound checked below.
  for (int i = 0; i < 40; ++i) {
    const std::string n = "n" + std::to_string(i);
    records.push_back(testing::block("k" + std::to_string(i), n));
    records.push_back(testing::note(n, std::string(100000, 'c')));
  }
  auto gone = testing::note("deleted", "private words");
  // Both the title and the content carry words that must not survive the scrub; they are searched
  // for in the packed output.
  gone.payload.value["title"] = "secret title";
  gone.deleted_at = 20;
  records::scrub_tombstone_payload(gone.payload.value, std::nullopt);
  records.push_back(gone);

  const auto ordered = order_records_by_dependency(records);
  // Packing starts at sequence 5, and the loop below expects the numbers to go on from there
  // without a gap.
  auto packed = records::pack_v3_transactions({ordered, nullptr, "c1", "w", "e", 5, 100},
                                              seal_v3_transaction);
  ASSERT_TRUE(packed) << packed.error().message;
  EXPECT_TRUE(packed->oversized_records.empty());
  ASSERT_GE(packed->transactions.size(), 4u);
  // Kept across transactions, so a block may have its note in an earlier transaction or earlier in
  // the same one.
  std::set<std::string> seen;
  int64_t expected_sequence = 5;
  for (const auto& frozen : packed->transactions) {
    EXPECT_EQ(frozen.transaction.sequence, expected_sequence++);
    EXPECT_LE(frozen.reference.size_bytes, 1048576);
    EXPECT_TRUE(validate_transaction(frozen.transaction, frozen.reference));
    for (const auto& record : frozen.transaction.records) {
      if (record.entity_type == "note_block") {
        EXPECT_TRUE(seen.count(record.payload.value["note_uuid"].get<std::string>()))
            << record.entity_uuid << " before its note";
      }
      if (record.deleted_at) {
        // Searches the whole serialized record, so a leftover in any field of it would be found,
        // while the uuid must remain.
        const std::string text = json::write(record);
        EXPECT_EQ(text.find("private"), std::string::npos);
        EXPECT_EQ(text.find("secret"), std::string::npos);
        EXPECT_EQ(record.payload.value["uuid"], "deleted");
      }
      seen.insert(record.entity_uuid);
    }
  }
  // 40 blocks, 40 notes and one tombstone: nothing was lost in ordering or packing.
  EXPECT_EQ(seen.size(), 81u);
}

}  // namespace
}  // namespace bq::sync::log
