/*
 * Fixes the stored form of transactions and checkpoints, the errors for bytes that do not decode,
 * the drift line, the packing of records and the relations a record declares. The builder
 * note_record gives a minimal note, and sample_transaction, note_of_length and block_of build on
 * it. Apart from the one about failures, the packing tests pass finish as the finisher; it encodes
 * the transaction itself, so a wrong running length in the packer shows as a wrong size or an
 * error. header_length and note_of_length let those tests aim at the limit to the byte.
 */
#include "core/sync/records/documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utils/sha256.h"
#include "core/utils/uuid.h"

namespace bq::sync::records {
namespace {

using ::testing::StartsWith;

// Scope, type and time are fixed and the remaining members keep their defaults, so equal arguments
// give records that encode alike.
CloudFileBackedChangeRecord note_record(std::string uuid, std::string text) {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Notes;
  r.entity_type = "note";
  r.entity_uuid = std::move(uuid);
  r.updated_at = 5;
  r.payload.value = nlohmann::json::object({{"t", std::move(text)}});
  return r;
}

// Sits at the edges of the number range, with the largest signed 64-bit sequence and a negative
// created_at. Its two identical records show that a transaction does not merge records with the
// same key.
CloudFileBackedV3Transaction sample_transaction() {
  CloudFileBackedV3Transaction t =
      new_transaction_v3_document("c1", "w1", "e1", std::numeric_limits<int64_t>::max(), -1);
  // Replaces the random id, without which neither the expected text nor its digest could be fixed.
  t.transaction_id = "00000000-0000-4000-8000-000000000000";
  t.records = {note_record("n1", "\xc3\xa9"), note_record("n1", "\xc3\xa9")};
  return t;
}

TEST(TransactionTest, EncodesByteForByte) {
  const std::string record =
      R"({"scope":"notes","entity_type":"note","entity_uuid":"n1","book_uuid":null,"updated_at":5,"deleted_at":null,"payload":{"t":")"
      "\xc3\xa9"
      R"("}})";
  const std::string expected =
      R"({"format":"brindlequay.transaction.v3","schema_version":3,"transaction_id":"00000000-0000-4000-8000-000000000000","commit_id":"c1","writer_id":"w1","writer_epoch":"e1","sequence":9223372036854775807,"created_at":-1,"records":[)" +
      record + "," + record + "]}";
  const std::string bytes = encode_transaction(sample_transaction());
  EXPECT_EQ(bytes, expected);
  // The digest covers the raw UTF-8 bytes 0xC3 0xA9 of the payload text, which are stored without
  // an escape.
  EXPECT_EQ(sha256_hex(bytes), "a5c23b3ac5027886e76d87298c6194d0450b524a43eec4482359f914de835ad5");
  auto back = transaction_from_json(bytes);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(json::equal(*back, sample_transaction()));
  // A document that did not encode back to its own bytes would be reported as drifting straight
  // after it was written.
  EXPECT_EQ(encode_transaction(*back), bytes);
}

// The packer adds up lengths in this way instead of encoding the transaction anew. Between n
// records stand n - 1 commas, so two records cost one byte beyond their own lengths.
TEST(TransactionTest, LengthIsHeaderPlusRecordsPlusCommas) {
  CloudFileBackedV3Transaction t = sample_transaction();
  std::string one, two;
  append_change_record(one, t.records[0]);
  append_change_record(two, t.records[1]);
  CloudFileBackedV3Transaction bare = t;
  bare.records.clear();
  const std::string header = encode_transaction(bare);
  // The brackets of the empty array belong to the header. If an empty records member were left
  // out, the packer's sum would come out too small.
  EXPECT_TRUE(header.ends_with(R"("records":[]})"));
  EXPECT_EQ(encode_transaction(t).size(), header.size() + one.size() + two.size() + 1);
}

TEST(TransactionTest, NewDocumentsCarryTheFormatAndAFreshId) {
  auto a = new_transaction_v3_document("c", "w", "e", 4, 7);
  auto b = new_transaction_v3_document("c", "w", "e", 4, 7);
  EXPECT_EQ(a.format, "brindlequay.transaction.v3");
  EXPECT_EQ(a.schema_version, 3);
  EXPECT_TRUE(is_lower_uuid(a.transaction_id));
  // Equal arguments still give different ids, so two calls do not produce the same document.
  EXPECT_NE(a.transaction_id, b.transaction_id);
  EXPECT_EQ(a.sequence, 4);
  EXPECT_EQ(a.created_at, 7);
  EXPECT_TRUE(a.records.empty());
}

// Bytes as they may be stored and what reading them gives. The flag drifts is read just for bytes
// that decode.
struct StoredCase {
  const char* name;
  std::string bytes;
  std::string message;  // empty: decodes
  bool drifts = false;
};

// Covers three outcomes: bytes that decode and match their encoding, bytes that decode but drift,
// and bytes that are refused.
TEST(TransactionTest, StoredBytesDecodeOrFailWithTheReadersMessage) {
  const std::string canonical = encode_transaction(sample_transaction());
  std::string reordered = canonical;
  // Moves created_at to the front in two steps: a copy goes in after the opening brace, then the
  // old one is erased.
  reordered.replace(1, 0, R"("created_at":-1,)");
  // The 16 characters are one comma, twelve for the quoted name, a colon and two for -1. The
  // search includes the records member behind it, which finds the old place, since the new copy is
  // followed by format.
  reordered.erase(reordered.find(R"(,"created_at":-1,"records")"), 16);
  std::string with_empty_links = canonical;
  // find returns the first match, so just the first record gets the empty list. It goes where a
  // filled list would be written, which leaves its presence as the sole cause of drift.
  with_empty_links.insert(with_empty_links.find(R"("book_uuid")"), R"("link_changes":[],)");
  // The case with another format does not drift, because the format is a plain string that is
  // written back as it was read. Where several members are missing, the first in declared order is
  // named, so format comes before records. A bad sequence is reported even though other members
  // are missing as well.
  const StoredCase cases[] = {
      {"canonical", canonical, "", false},
      {"trailing newline", canonical + "\n", "", true},
      {"members reordered", reordered, "", true},
      {"white space and an unknown member", "{ \"zz\": {\"a\": [1, 2]},\n" + canonical.substr(1),
       "", true},
      {"empty link list in a record", with_empty_links, "", true},
      {"another format decodes",
       std::string(canonical).replace(canonical.find("transaction.v3"), 14, "transaction.v9"), "",
       false},
      {"trailing comma", canonical + ",", "trailing characters"},
      {"second document", canonical + canonical, "trailing characters"},
      {"records missing",
       R"({"format":"f","schema_version":3,"transaction_id":"t","commit_id":"c","writer_id":"w","writer_epoch":"e","sequence":1,"created_at":0})",
       "missing field `records`"},
      {"format and records missing", R"({"schema_version":3})", "missing field `format`"},
      {"sequence with a fraction", R"({"sequence":7.0})",
       "invalid type: floating point `7.0`, expected i64"},
      {"sequence above the range", R"({"sequence":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"array of eight", R"(["f",3,"t","c","w","e",1,0])",
       "invalid length 8, expected struct CloudFileBackedV3Transaction with 9 elements"},
      {"bad third record",
       R"(["f",3,"t","c","w","e",1,0,[["notes","n","u",[],null,1,null,0],["notes","n","u",[],null,1,null,0],["Notes","n","u",[],null,1,null,0]]])",
       "unknown variant `Notes`"},
      {"duplicate commit_id", R"({"commit_id":"a","commit_id":"a"})",
       "duplicate field `commit_id`"},
      {"empty input", "", "EOF while parsing a value"},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = transaction_from_json(c.bytes);
    if (c.message.empty()) {
      ASSERT_TRUE(decoded) << decoded.error().message;
      // Compares with the bytes of the case and not with canonical, so a difference in nothing but
      // white space or member order has to be reported.
      EXPECT_EQ(canonical_drift_line("p", encode_transaction(*decoded), c.bytes).has_value(),
                c.drifts);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_THAT(decoded.error().message, StartsWith(c.message));
    }
  }
}

TEST(TransactionTest, DriftLineNamesThePathByItsDigest) {
  const std::string path = "Brindlequay/v3/transactions/w1/x.json";
  auto line = canonical_drift_line(path, "{}", "{ }");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "cloud_sync v3 canonical_encoding_drift "
            "reference_hash=14165f8fbaacf4eca07afb942d9d9e2b43bc01adb873b9515bff8278745aa3be");
  // Another path gives another digest, so lines about different documents can be told apart.
  EXPECT_NE(*canonical_drift_line("other", "{}", "{ }"), *line);
  EXPECT_FALSE(canonical_drift_line(path, "{}", "{}"));
}

TEST(CheckpointTest, EncodesByteForByteAndRefusesUnknownScopes) {
  // The values are assigned by position, so moving or inserting a member in the struct changes
  // what they mean here.
  CloudFileBackedV3Checkpoint checkpoint{std::string(kCheckpointFormat), 3, "w1",       "e1",
                                         CloudSyncScope::AskBook,        0, 1700000000, {}};
  const std::string bytes = encode_checkpoint(checkpoint);
  EXPECT_EQ(
      bytes,
      R"({"format":"brindlequay.checkpoint.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1","scope":"ask_book","through_sequence":0,"created_at":1700000000,"records":[]})");
  EXPECT_EQ(sha256_hex(bytes), "075bff279dc758d9b3029edd7e7b6465f17edb4097b12e0abb0c11db4aec27d9");
  auto back = checkpoint_from_json(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(encode_checkpoint(*back), bytes);

  // The same values in another order decode without error, but encoding puts them back in declared
  // order, so the stored bytes count as drift.
  std::string reordered =
      R"({"records":[],"scope":"ask_book","format":"brindlequay.checkpoint.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1","through_sequence":0,"created_at":1700000000})";
  auto moved = checkpoint_from_json(reordered);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(canonical_drift_line("p", encode_checkpoint(*moved), reordered));

  // In the array form the fifth position is the scope, whose name has to match in case.
  auto wrong = checkpoint_from_json(R"(["f",3,"w","e","Notes",0,0,[]])");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message, StartsWith("unknown variant `Notes`"));
  auto short_array = checkpoint_from_json(R"(["f",3,"w","e","notes",0,0])");
  ASSERT_FALSE(short_array);
  EXPECT_THAT(short_array.error().message,
              StartsWith("invalid length 7, expected struct CloudFileBackedV3Checkpoint with 8 "
                         "elements"));
}

TEST(FrozenTransactionTest, ReadsTransactionAndReference) {
  const std::string tref =
      R"({"transaction_id":"t","commit_id":"c","path":"p","sequence":1,"scopes":["notes"],"sha256":"s","size_bytes":1,"created_at":0,"book_filter":"f","entity_filter":"g","book_projection":null})";
  // Both halves are already in canonical form, so one comparison with the text after decoding
  // covers the transaction and its reference.
  const std::string text = R"({"transaction":)" + encode_transaction(sample_transaction()) +
                           R"(,"reference":)" + tref + "}";
  auto frozen = frozen_transaction_from_json(text);
  ASSERT_TRUE(frozen) << frozen.error().message;
  EXPECT_EQ(json::write(*frozen), text);
  auto lacking = frozen_transaction_from_json("[" + encode_transaction(sample_transaction()) + "]");
  ASSERT_FALSE(lacking);
  EXPECT_THAT(lacking.error().message,
              StartsWith("invalid length 1, expected struct CloudFileBackedV3FrozenTransaction "
                         "with 2 elements"));
}

// Finishes a transaction into a reference that records its bytes.
Result<CloudFileBackedV3FrozenTransaction> finish(CloudFileBackedV3Transaction t) {
  const std::string bytes = encode_transaction(t);
  // The limit is inclusive, as in the packer: 1048576 bytes pass. If the packer let in a byte too
  // many, the packing would fail here.
  if (bytes.size() > kMaxTransactionBytes) return fail("v3_transaction_payload_too_large");
  CloudFileBackedV3TransactionRef ref;
  ref.transaction_id = t.transaction_id;
  ref.sequence = t.sequence;
  ref.sha256 = sha256_hex(bytes);
  ref.size_bytes = static_cast<int64_t>(bytes.size());
  // The transaction is moved last, after its id and sequence have been copied into the reference.
  return CloudFileBackedV3FrozenTransaction{std::move(t), std::move(ref)};
}

// Length of an empty transaction with the one-letter ids used in the packing tests. It holds for
// sequences 1 to 9; a sequence of 10 would take one byte more.
size_t header_length() {
  return encode_transaction(new_transaction_v3_document("c", "w", "e", 1, 0)).size();
}

// A record of a note whose canonical text is exactly `length` bytes.
CloudFileBackedChangeRecord note_of_length(std::string uuid, size_t length) {
  CloudFileBackedChangeRecord r = note_record(std::move(uuid), "");
  std::string base;
  append_change_record(base, r);
  // Fills up with the letter x, which JSON writes as one byte without an escape. With a one-letter
  // uuid the empty note takes 125 bytes, so a length of 200 gives 75 letters. The length must not
  // be below the empty size, or the unsigned subtraction wraps around to a huge count.
  r.payload.value["t"] = std::string(length - base.size(), 'x');
  return r;
}

// A block without link changes, so the note_uuid in its payload is what makes that note its
// required parent.
CloudFileBackedChangeRecord block_of(std::string uuid, const std::string& note_uuid) {
  CloudFileBackedChangeRecord r = note_record(std::move(uuid), "b");
  r.entity_type = "note_block";
  r.payload.value["note_uuid"] = note_uuid;
  return r;
}

TEST(PackingTest, ThreeRecordsFillingTheLimitExactlyShareOneTransaction) {
  // The 2 stands for the commas between three records. The division may leave up to two bytes
  // over, and rest takes them, so the sum meets the limit exactly.
  const size_t each = (kMaxTransactionBytes - header_length() - 2) / 3;
  const size_t rest = kMaxTransactionBytes - header_length() - 2 - 2 * each;
  std::vector<CloudFileBackedChangeRecord> records{
      note_of_length("a", each), note_of_length("b", each), note_of_length("c", rest)};
  auto packed = pack_v3_transactions({records, nullptr, "c", "w", "e", 5, 0}, finish);
  ASSERT_TRUE(packed) << packed.error().message;
  ASSERT_EQ(packed->transactions.size(), 1u);
  EXPECT_EQ(packed->transactions[0].reference.size_bytes,
            static_cast<int64_t>(kMaxTransactionBytes));
  EXPECT_TRUE(packed->oversized_records.empty());

  // With one byte more the third record no longer fits: the first two are closed as sequence 5,
  // and the third goes into sequence 6.
  records[2] = note_of_length("c", rest + 1);
  packed = pack_v3_transactions({records, nullptr, "c", "w", "e", 5, 0}, finish);
  ASSERT_TRUE(packed);
  ASSERT_EQ(packed->transactions.size(), 2u);
  EXPECT_EQ(packed->transactions[0].transaction.records.size(), 2u);
  EXPECT_EQ(packed->transactions[0].transaction.sequence, 5);
  EXPECT_EQ(packed->transactions[1].transaction.sequence, 6);
  EXPECT_EQ(packed->transactions[1].transaction.records[0].entity_uuid, "c");
  EXPECT_EQ(packed->transactions[0].transaction.commit_id,
            packed->transactions[1].transaction.commit_id);
}

// The packer opens a transaction before it looks at the records, but drops it when it is still
// empty at the end.
TEST(PackingTest, EmptyCommitYieldsNothing) {
  std::vector<CloudFileBackedChangeRecord> none;
  auto packed = pack_v3_transactions({none, nullptr, "c", "w", "e", 1, 0}, finish);
  ASSERT_TRUE(packed);
  EXPECT_TRUE(packed->transactions.empty());
  EXPECT_TRUE(packed->oversized_records.empty());
}

// Packs the same five records with three choices of present keys. The note big is rejected under
// all three; what changes is the fate of its blocks b1 and b2.
TEST(PackingTest, OversizedRecordsAndTheirChildren) {
  // Together with the header this is one byte over the limit, 1048577 bytes, which is also the
  // size reported as actual.
  const size_t too_big = kMaxTransactionBytes - header_length() + 1;
  const std::vector<CloudFileBackedChangeRecord> records{
      note_of_length("small", 200), note_of_length("big", too_big), block_of("b1", "big"),
      block_of("b2", "big"), note_of_length("after", 200)};
  const CloudSyncEntityKey big{"note", "big"};
  const uint64_t actual = header_length() + too_big;
  // Passing a set turns the holding back on, and the absence of big from it lets the blocks be
  // held back. A null pointer leaves it off.
  const std::set<CloudSyncEntityKey> lacking{{"note", "other"}};
  const std::set<CloudSyncEntityKey> holding{big};
  struct Case {
    const char* name;
    const std::set<CloudSyncEntityKey>* present;
    size_t placed;
    std::vector<CloudFileBackedV3OversizedRecord> oversized;
  };
  // When the set lacks the note, small and after are placed, which makes 2; otherwise the blocks
  // are placed as well, which makes 4. Held-back blocks report the sizes of big and not their own.
  const Case cases[] = {
      {"present keys lack the note",
       &lacking,
       2,
       {{big, std::nullopt, actual, kMaxTransactionBytes},
        {{"note_block", "b1"}, big, actual, kMaxTransactionBytes},
        {{"note_block", "b2"}, big, actual, kMaxTransactionBytes}}},
      {"present keys hold the note",
       &holding,
       4,
       {{big, std::nullopt, actual, kMaxTransactionBytes}}},
      {"no present keys", nullptr, 4, {{big, std::nullopt, actual, kMaxTransactionBytes}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto packed = pack_v3_transactions({records, c.present, "c", "w", "e", 1, 0}, finish);
    ASSERT_TRUE(packed) << packed.error().message;
    // The record that does not fit closes the transaction before it; no
    // empty transaction is left between.
    size_t placed = 0;
    for (const auto& t : packed->transactions) {
      EXPECT_FALSE(t.transaction.records.empty());
      placed += t.transaction.records.size();
    }
    // The transaction with small is closed when big arrives, and the records placed after big
    // share the second one.
    EXPECT_EQ(packed->transactions.size(), 2u);
    EXPECT_EQ(placed, c.placed);
    ASSERT_EQ(packed->oversized_records.size(), c.oversized.size());
    for (size_t i = 0; i < c.oversized.size(); ++i) {
      // Compared as JSON text, because the struct declares no equality operator.
      EXPECT_EQ(json::write(packed->oversized_records[i]), json::write(c.oversized[i]));
    }
  }
}

// The packer goes through the records once. The block is seen before big is rejected, so it is
// placed although the empty set of present keys lacks its note.
TEST(PackingTest, ChildBeforeItsRejectedParentIsPlaced) {
  // The record alone is as long as the limit, so the header puts it over.
  const size_t too_big = kMaxTransactionBytes;
  const std::vector<CloudFileBackedChangeRecord> records{block_of("b1", "big"),
                                                         note_of_length("big", too_big)};
  const std::set<CloudSyncEntityKey> present;
  auto packed = pack_v3_transactions({records, &present, "c", "w", "e", 1, 0}, finish);
  ASSERT_TRUE(packed);
  // Trying big closes the transaction of b1. The new one opened for big stays empty and is
  // dropped, which leaves one.
  ASSERT_EQ(packed->transactions.size(), 1u);
  EXPECT_EQ(packed->transactions[0].transaction.records[0].entity_uuid, "b1");
  ASSERT_EQ(packed->oversized_records.size(), 1u);
}

// A single small record does not fill a transaction, so the finisher is first called after the
// loop. Its message has to come back unchanged.
TEST(PackingTest, FinisherFailureEndsThePacking) {
  const std::vector<CloudFileBackedChangeRecord> records{note_of_length("a", 200)};
  auto packed = pack_v3_transactions(
      {records, nullptr, "c", "w", "e", 1, 0},
      [](CloudFileBackedV3Transaction) -> Result<CloudFileBackedV3FrozenTransaction> {
        return fail("reference failed");
      });
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message, "reference failed");
}

// Link changes take the place of the payload as the source of relations: the first record names
// note n1 in its payload, yet its one relation leads to n9.
TEST(EntityRelationTest, LinksOrPayloadNameTheParents) {
  CloudFileBackedChangeRecord linked = block_of("b1", "n1");
  // One of these three links counts. The second is a tombstone, and the third starts from an
  // entity other than the record itself.
  linked.link_changes = {{"required_parent.note",
                          CloudFileBackedRelationKind::RequiredParent,
                          {"note_block", "b1"},
                          {"note", "n9"},
                          1,
                          false},
                         {"required_parent.note",
                          CloudFileBackedRelationKind::RequiredParent,
                          {"note_block", "b1"},
                          {"note", "gone"},
                          1,
                          true},
                         {"context.book",
                          CloudFileBackedRelationKind::ContextRoute,
                          {"other", "x"},
                          {"book", "bk"},
                          1,
                          false}};
  CloudFileBackedChangeRecord routed = block_of("b2", "n1");
  routed.book_uuid = "bk";
  CloudFileBackedChangeRecord message = note_record("m", "x");
  message.entity_type = "ask_book_message";
  message.payload.value["thread_uuid"] = "th";
  CloudFileBackedChangeRecord numeric = block_of("b3", "n1");
  // A number where the uuid belongs names no parent; the record is left without relations instead
  // of being refused.
  numeric.payload.value["note_uuid"] = 5;
  CloudFileBackedChangeRecord file = note_record("f", "x");
  file.scope = CloudSyncScope::Catalog;
  file.entity_type = "book_file";
  file.book_uuid = "bk";
  CloudFileBackedChangeRecord loose_file = file;
  loose_file.book_uuid.reset();
  struct Case {
    const char* name;
    CloudFileBackedChangeRecord record;
    std::vector<EntityRelation> relations;
  };
  // The vectors are compared in order, so a context route to the book has to come before the
  // required parent. A book_file has both relations to the same book, and without a book_uuid it
  // has neither.
  const Case cases[] = {
      {"live links from the record only",
       linked,
       {{{"note_block", "b1"}, {"note", "n9"}, CloudFileBackedRelationKind::RequiredParent}}},
      {"book and payload parent",
       routed,
       {{{"note_block", "b2"}, {"book", "bk"}, CloudFileBackedRelationKind::ContextRoute},
        {{"note_block", "b2"}, {"note", "n1"}, CloudFileBackedRelationKind::RequiredParent}}},
      {"thread of a message",
       message,
       {{{"ask_book_message", "m"},
         {"ask_book_thread", "th"},
         CloudFileBackedRelationKind::RequiredParent}}},
      {"parent member that is no string", numeric, {}},
      {"a book file requires its book",
       file,
       {{{"book_file", "f"}, {"book", "bk"}, CloudFileBackedRelationKind::ContextRoute},
        {{"book_file", "f"}, {"book", "bk"}, CloudFileBackedRelationKind::RequiredParent}}},
      {"a book file without a book", loose_file, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entity_parent_relation(c.record), c.relations);
  }
}

}  // namespace
}  // namespace bq::sync::records
