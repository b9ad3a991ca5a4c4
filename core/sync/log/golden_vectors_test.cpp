// Byte-for-byte encodings of the log documents, written out by hand: every
// device must produce these exact bytes for these values. Filters are
// 4,096 zeros, written "Z" below and expanded before comparing.
#include <gtest/gtest.h>

#include "core/sync/log/documents.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/projection_buckets.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/log/writer_head.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {
namespace {

using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedRelationKind;

// The largest int64_t. A double is exact only up to 2^53, so an encoder or parser that went
// through floating point would change these digits.
constexpr int64_t kMax = 9223372036854775807;
const std::string kZeros(4096, '0');
// Four values with the form of a lower-case SHA-256 in hex. They differ so that a hash written
// into the wrong field shows up in the comparison.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kD(64, 'd');

// The search includes the quotes, so only a value that is exactly Z is replaced. With the opening
// quote at 10, the zeros fill 11 to 4106, the closing quote moves to 4107, and adding 4096 + 2
// resumes the search at 4108, just behind it.
std::string expand(std::string text) {
  for (size_t at = text.find("\"Z\""); at != std::string::npos; at = text.find("\"Z\"", at)) {
    text.replace(at + 1, 1, kZeros);
    at += kZeros.size() + 2;
  }
  return text;
}

// Collects the difficult cases of the encoding: keys inserted out of order that must come out
// sorted, characters beyond ASCII, control characters and both ends of int64_t. The literal for
// "Grüße" is split before the "e" because a hex escape takes every hex digit that follows, so
// \x9fe would be read as one escape.
CloudFileBackedChangeRecord escaped_note() {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Notes;
  r.entity_type = "note";
  r.entity_uuid = "n1";
  r.updated_at = kMax;
  // The minimum is written as a subtraction because 9223372036854775808 does not fit int64_t
  // before the minus sign applies. 1.5 is exact in binary, so its text has no rounding to argue
  // about.
  r.payload.value = {{"z", 1.5},
                     {"n", -9223372036854775807 - 1},
                     {"content",
                      "Gr\xc3\xbc\xc3\x9f"
                      "e, \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x99\x82"},
                     {"a/b", "\"\\\b\f\n\r\t\x01\x1f\x7f"}};
  return r;
}

CloudFileBackedChangeRecord deleted_highlight() {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Structured;
  r.entity_type = "highlight";
  r.entity_uuid = "h1";
  r.book_uuid = "b1";
  r.updated_at = 5;
  r.deleted_at = 7;
  r.link_changes = {{"context.book",
                     CloudFileBackedRelationKind::ContextRoute,
                     {"highlight", "h1"},
                     {"book", "b1"},
                     7,
                     true}};
  // An explicit empty object is encoded as {}, whereas a null json value would be written as null.
  r.payload.value = nlohmann::json::object();
  return r;
}

const char* const kNoteText =
    R"({"scope":"notes","entity_type":"note","entity_uuid":"n1","book_uuid":null,)"
    R"("updated_at":9223372036854775807,"deleted_at":null,"payload":{"a/b":"\"\\\b\f\n\r\t\u0001\u001f)"
    "\x7f"
    R"(","content":"Grüße, 世界 🙂","n":-9223372036854775808,"z":1.5}})";
// Here link_changes is present and stands between entity_uuid and book_uuid; the position counts,
// since the comparison is by bytes.
const char* const kHighlightText =
    R"({"scope":"structured","entity_type":"highlight","entity_uuid":"h1","link_changes":[)"
    R"({"relation":"context.book","kind":"context_route","source":{"entity_type":"highlight",)"
    R"("entity_uuid":"h1"},"target":{"entity_type":"book","entity_uuid":"b1"},"version":7,)"
    R"("tombstone":true}],"book_uuid":"b1","updated_at":5,"deleted_at":7,"payload":{}})";

TEST(GoldenVectorTest, Transaction) {
  records::CloudFileBackedV3Transaction t{
      std::string(records::kTransactionFormat), 3, "t-1", "c_1", "w", "e", kMax, 0,
      {escaped_note(), deleted_highlight()}};
  const std::string expected =
      std::string(R"({"format":"brindlequay.transaction.v3","schema_version":3,)"
                  R"("transaction_id":"t-1","commit_id":"c_1","writer_id":"w","writer_epoch":"e",)"
                  R"("sequence":9223372036854775807,"created_at":0,"records":[)") +
      kNoteText + "," + kHighlightText + "]}";
  EXPECT_EQ(records::encode_transaction(t), expected);
  // Decoding the expected text and encoding it again must give the same bytes, which shows that
  // parsing loses neither the extreme integers nor the escaped characters.
  auto back = records::transaction_from_json(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(records::encode_transaction(*back), expected);
}

TEST(GoldenVectorTest, CheckpointWholeAndStreamed) {
  CloudFileBackedChangeRecord message;
  message.scope = CloudSyncScope::AskBook;
  message.entity_type = "ask_book_message";
  message.entity_uuid = "m\xc3\xa7";
  message.updated_at = 0;
  // The keys are given in reverse and must come out sorted. Of the characters in the text, the
  // quote and the backslash are escaped but the slash is not.
  message.payload.value = {{"thread_uuid", "th"}, {"text", "q\"\\/"}};
  records::CloudFileBackedV3Checkpoint k{std::string(records::kCheckpointFormat),
                                         3,
                                         "w",
                                         "e",
                                         CloudSyncScope::AskBook,
                                         1,
                                         kMax,
                                         {message}};
  const std::string expected =
      R"({"format":"brindlequay.checkpoint.v3","schema_version":3,"writer_id":"w","writer_epoch":"e",)"
      R"("scope":"ask_book","through_sequence":1,"created_at":9223372036854775807,"records":[)"
      R"({"scope":"ask_book","entity_type":"ask_book_message","entity_uuid":"mç","book_uuid":null,)"
      R"("updated_at":0,"deleted_at":null,"payload":{"text":"q\"\\/","thread_uuid":"th"}}]})";
  EXPECT_EQ(records::encode_checkpoint(k), expected);
  std::string streamed;
  // A chunk size of 1 makes the writer hand over its text in the smallest pieces it can; neither
  // the joined bytes nor the digest may depend on that.
  auto digest = write_checkpoint(
      k,
      [&](std::string_view piece) -> Status {
        streamed += piece;
        return {};
      },
      1);
  ASSERT_TRUE(digest);
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(digest->sha256, sha256_hex(expected));
}

// Pairs an empty Account entry with a full Notes entry, so null and filled forms both appear. Many
// values sit at a limit: a checkpoint of 64 MiB, a transaction of 1 MiB, bucket 63 of 64.
// content_sha256 is left unset; the caller has to refresh it before the head can pass validation.
CloudFileBackedV3WriterHead golden_head() {
  CloudFileBackedV3WriterHead h;
  h.format = records::kWriterHeadFormat;
  h.schema_version = 3;
  h.writer_id = "w";
  h.writer_epoch = "e";
  h.generation = kMax;
  h.parent_generation_sha256s = {kA};
  h.next_sequence = kMax;
  h.scopes.entries[CloudSyncScope::Account] = {};
  auto& notes = h.scopes.entries[CloudSyncScope::Notes];
  notes.checkpoint =
      records::CloudFileBackedV3CheckpointRef{checkpoint_path(CloudSyncScope::Notes, "w", kB),
                                              kB,
                                              67108864,
                                              0,
                                              0,
                                              kZeros,
                                              kZeros,
                                              std::nullopt};
  // The projection names kC as its source, the same hash as the tail transaction that carries it,
  // and the bucket path repeats kC, the index and the bucket's own hash kD. These must be changed
  // together.
  records::CloudFileBackedV3BookProjectionRef projection{
      "transaction", kC, 64, 1, {{63, bucket_path("w", "transaction", kC, 63, kD), kD, 1, kZeros}}};
  notes.tail = {{"t",
                 "c",
                 transaction_path("w", 1, "t"),
                 1,
                 {CloudSyncScope::Notes},
                 kC,
                 1048576,
                 kMax,
                 kZeros,
                 kZeros,
                 projection}};
  // One below next_sequence; the head is expected to validate with these two values.
  notes.watermark = kMax - 1;
  return h;
}

TEST(GoldenVectorTest, WriterHeadAndItsDigest) {
  const std::string text =
      R"({"format":"brindlequay.writer_head.v3","schema_version":3,"writer_id":"w","writer_epoch":"e",)"
      R"("generation":9223372036854775807,"parent_generation_sha256s":[")" +
      kA +
      R"("],"updated_at":0,"last_commit_id":null,"next_sequence":9223372036854775807,)"
      R"("content_sha256":"@","scopes":{"account":{"checkpoint":null,"tail":[],"watermark":0},)"
      R"("notes":{"checkpoint":{"path":"Brindlequay/v3/checkpoints/notes/w/)" +
      kB +
      R"(.json",)"
      R"("sha256":")" +
      kB +
      R"(","size_bytes":67108864,"through_sequence":0,"created_at":0,)"
      R"("book_filter":"Z","entity_filter":"Z","book_projection":null},"tail":[{"transaction_id":"t",)"
      R"("commit_id":"c","path":"Brindlequay/v3/transactions/w/00000000000000000001-t.json",)"
      R"("sequence":1,"scopes":["notes"],"sha256":")" +
      kC +
      R"(","size_bytes":1048576,)"
      R"("created_at":9223372036854775807,"book_filter":"Z","entity_filter":"Z",)"
      R"("book_projection":{"source_kind":"transaction","source_sha256":")" +
      kC +
      R"(","bucket_count":64,"record_count":1,"buckets":[{"bucket_index":63,)"
      R"("path":"Brindlequay/v3/book-projections/w/transaction/)" +
      kC + "/063-" + kD + R"(.json","sha256":")" + kD +
      R"(","size_bytes":1,"book_filter":"Z"}]}}],)"
      R"("watermark":9223372036854775806}}})";
  const std::string digest = "cf265b7ab21ffaff028f63022fba4a35d2e26bff45a17b1d16e35ed2977e9fab";
  // Works on a fresh copy of the text, so the same template serves for the empty and for the
  // filled digest. The first '@' is the only one, and replacing it with an empty value just
  // removes it.
  auto at = [&](const std::string& value) {
    std::string t = expand(text);
    t.replace(t.find('@'), 1, value);
    return t;
  };
  CloudFileBackedV3WriterHead head = golden_head();
  EXPECT_EQ(records::writer_head_to_json(head), at(""));
  EXPECT_EQ(records::writer_head_content_sha256(head), digest);
  // The head is compared with its digest field empty first, then refreshed and compared again;
  // nothing but that field may differ between the two texts.
  records::refresh_writer_head_digest(head);
  EXPECT_EQ(records::writer_head_to_json(head), at(digest));
  EXPECT_TRUE(validate_writer_head(head, "w"));
  const std::string stored = at(digest);
  // The reported size is taken from the very string passed as content, so the two agree.
  auto known = read_writer_head(
      "w", {"Brindlequay/v3/heads/w.json", "etag", static_cast<int64_t>(stored.size()), 3}, stored);
  ASSERT_TRUE(known) << known.error().chain();
  EXPECT_TRUE(json::equal(known->head, head));
}

TEST(GoldenVectorTest, HeadAnchor) {
  CloudFileBackedV3WriterHead head;
  head.format = records::kWriterHeadFormat;
  head.schema_version = 3;
  head.writer_id = "w";
  head.writer_epoch = "e";
  head.last_commit_id = "c_1";
  head.next_sequence = 1;
  // Refresh after the last field is set and before the anchor takes its copy; a later change would
  // leave the digest stale.
  records::refresh_writer_head_digest(head);
  const std::string digest = "a3cfb6114a4899e6348eec468d92ee51ba8d4bb019100ed473e83c105f1c4eda";
  EXPECT_EQ(head.content_sha256, digest);
  const records::CloudFileBackedV3HeadAnchor anchor{
      std::string(records::kHeadAnchorFormat), 3, "w", "e", 0, "committed", head};
  const std::string expected =
      R"({"format":"brindlequay.head_anchor.v3","schema_version":3,"writer_id":"w","writer_epoch":"e",)"
      R"("created_at":0,"kind":"committed","head":{"format":"brindlequay.writer_head.v3",)"
      R"("schema_version":3,"writer_id":"w","writer_epoch":"e","generation":0,)"
      R"("parent_generation_sha256s":[],"updated_at":0,"last_commit_id":"c_1","next_sequence":1,)"
      R"("content_sha256":")" +
      digest + R"(","scopes":{}}})";
  EXPECT_EQ(records::head_anchor_to_json(anchor), expected);
  const std::string hash = sha256_hex(expected);
  // The hash in the path is that of the whole anchor text, not the content digest of the head
  // inside it.
  EXPECT_TRUE(validate_head_anchor(*records::head_anchor_from_json(expected),
                                   head_generation_path("w", "e", 0, "committed", hash), hash, "w",
                                   "e"));
}

TEST(GoldenVectorTest, BookProjectionBucket) {
  // "Ä" starts with byte 0xC3 and would sort after "b" by bytes, so the encoder is expected to
  // keep the routed books in the order given. It also accepts a record whose book, b1, is not
  // among them.
  const CloudFileBackedV3BookProjectionBucket bucket{
      std::string(kBucketFormat), 3, "w", "e", "checkpoint", kA, 64, 63, kMax, {"\xc3\x84", "b\"1"},
      {deleted_highlight()}};
  const std::string expected =
      R"({"format":"brindlequay.book_projection_bucket.v3","schema_version":3,"writer_id":"w",)"
      R"("writer_epoch":"e","source_kind":"checkpoint","source_sha256":")" +
      kA +
      R"(","bucket_count":64,"bucket_index":63,"created_at":9223372036854775807,)"
      R"("routed_books":["Ä","b\"1"],"records":[)" +
      std::string(kHighlightText) + "]}";
  EXPECT_EQ(encode_bucket(bucket), expected);
  auto back = bucket_from_json(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(encode_bucket(*back), expected);
}

TEST(GoldenVectorTest, RemoteSnapshotEnvelope) {
  CloudFileBackedChangeRecord note;
  note.scope = CloudSyncScope::Notes;
  note.entity_type = "note";
  note.entity_uuid = "n1";
  note.payload.value = {{"t", "\xc3\xa9\n\"q\""}};
  CloudFileBackedV3RemoteSnapshot snapshot;
  snapshot.loaded = true;
  snapshot.records = {note};
  snapshot.overview = records::CloudSyncRemoteOverview{kMax, 0, 1, 2, std::nullopt};
  const std::string payload =
      R"({"loaded":true,"records":[{"scope":"notes","entity_type":"note","entity_uuid":"n1",)"
      R"("book_uuid":null,"updated_at":0,"deleted_at":null,"payload":{"t":"é\n\"q\""}}],)"
      R"("known_transaction_ids":[],"known_checkpoint_hashes":[],"own_head":null,"known_heads":{},)"
      R"("remote_head_count":0,"overview":{"book_count":9223372036854775807,"note_count":0,)"
      R"("ask_book_thread_count":1,"highlight_count":2,"updated_at":null}})";
  // The payload is itself JSON stored as a string, so it is escaped twice: the line break in the
  // note becomes \n in the payload and \\n here, and a quote becomes \" and then \\\".
  const std::string expected =
      R"({"format":"brindlequay.remote_snapshot.v3","schema_version":3,"payload_json":")"
      R"({\"loaded\":true,\"records\":[{\"scope\":\"notes\",\"entity_type\":\"note\",)"
      R"(\"entity_uuid\":\"n1\",\"book_uuid\":null,\"updated_at\":0,\"deleted_at\":null,)"
      R"(\"payload\":{\"t\":\"é\\n\\\"q\\\"\"}}],\"known_transaction_ids\":[],)"
      R"(\"known_checkpoint_hashes\":[],\"own_head\":null,\"known_heads\":{},)"
      R"(\"remote_head_count\":0,\"overview\":{\"book_count\":9223372036854775807,)"
      R"(\"note_count\":0,\"ask_book_thread_count\":1,\"highlight_count\":2,\"updated_at\":null}}",)"
      R"("payload_sha256":"0ccb6e1769b6c061ebcfa5f8bd416eb6730f1dc34aec4a756c6eb580cb234180"})";
  // The stored hash covers the payload before it is escaped for the envelope, so a reader must
  // unescape payload_json first and hash the result.
  EXPECT_EQ(sha256_hex(payload),
            "0ccb6e1769b6c061ebcfa5f8bd416eb6730f1dc34aec4a756c6eb580cb234180");
  EXPECT_EQ(remote_snapshot_to_json(snapshot), expected);
  auto back = read_remote_snapshot(expected, "w");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(json::equal(*back, snapshot));
}

}  // namespace
}  // namespace bq::sync::log
