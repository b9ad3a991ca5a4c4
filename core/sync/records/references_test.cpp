/*
 * Pins the JSON text, the digests and the decoding rules of the v3 writer-head records, and the
 * comparisons made on them. One sample head is built twice, as a value by sample_head and as
 * literal text by sample_head_text, so an edit to either needs the same edit in the other and new
 * values for the two sample digests. The strictness rules sit in a table that decode_cases returns
 * and one test hands to expect_decodes. The last tests cover lists of transaction references,
 * projection equality and the matching of listed heads against cached ones.
 */
#include "core/sync/records/references.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/sync/records/records_test_support.h"
#include "core/utils/sha256.h"

namespace bq::sync::records {
namespace {

// The length matters to the projection test, which changes only the character at index 4095, the
// last one.
const std::string kFilter(4096, 'a');
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Fills every optional part, so the encoder has to write a nested projection with a bucket inside
// it. sample_head puts the result under two scopes, and the projection test borrows its
// book_projection.
CloudFileBackedV3TransactionRef sample_transaction_ref() {
  // The initialiser is positional: index, path, digest, size, filter. The index is zero-padded in
  // the path (007) but is a plain 7 in the JSON.
  CloudFileBackedV3BookProjectionBucketRef bucket{
      7, "Brindlequay/v3/book-projections/w1/transaction/" + kDigest + "/007-" + kDigest + ".json",
      kDigest, 12, kFilter};
  CloudFileBackedV3TransactionRef ref;
  ref.transaction_id = "t1";
  ref.commit_id = "c1";
  ref.path = "Brindlequay/v3/transactions/w1/00000000000000000001-t1.json";
  ref.sequence = 1;
  // Notes comes before Account here, the reverse of the order used for the keys of a head's
  // scopes. The expected text keeps this list as given, so sorting it in the encoder would fail
  // the byte comparison.
  ref.scopes = {CloudSyncScope::Notes, CloudSyncScope::Account};
  ref.sha256 = kDigest;
  ref.size_bytes = 300;
  ref.created_at = 1700000000;
  ref.book_filter = kFilter;
  ref.entity_filter = kFilter;
  // The bucket count of 64 is a value of its own and not the length of the list, which holds one
  // bucket.
  ref.book_projection = CloudFileBackedV3BookProjectionRef{"transaction", kDigest, 64, 2, {bucket}};
  return ref;
}

// content_sha256 is left unset, so a test that compares against the sample digests calls
// refresh_writer_head_digest or writer_head_content_sha256 itself.
CloudFileBackedV3WriterHead sample_head() {
  CloudFileBackedV3WriterHead head;
  head.format = kWriterHeadFormat;
  head.schema_version = 3;
  head.writer_id = "w1";
  head.writer_epoch = "e\x01\"\xc3\xa9/";
  head.generation = 2;
  head.parent_generation_sha256s = {kDigest};
  head.updated_at = 1700000000;
  head.last_commit_id = "c1";
  // Agrees with the rest of the sample: the checkpoint reaches sequence 0, the tail holds sequence
  // 1, so the next one is 2.
  head.next_sequence = 2;
  // Inserted out of order on purpose: the text follows the scope order.
  head.scopes.entries[CloudSyncScope::Notes] = {std::nullopt, {sample_transaction_ref()}, 1};
  // Positional as well: path, digest, size, through_sequence, created_at, the two filters, then
  // the projection. The nullopt at the end must appear in the text as an explicit null, not as a
  // missing key.
  CloudFileBackedV3CheckpointRef checkpoint{
      "Brindlequay/v3/checkpoints/account/w1/" + kDigest + ".json",
      kDigest,
      40,
      0,
      1699999999,
      kFilter,
      kFilter,
      std::nullopt};
  // Account has a checkpoint and Notes has none, so both forms of that field are encoded.
  head.scopes.entries[CloudSyncScope::Account] = {checkpoint, {sample_transaction_ref()}, 1};
  return head;
}

// The canonical text of sample_head, written out by hand.
std::string sample_head_text(std::string_view digest) {
  // These are fmt patterns, so each doubled brace yields one brace in the JSON and a numbered
  // placeholder can be used repeatedly. The text is built from the inside out: bucket, projection,
  // transaction reference, checkpoint, head.
  const std::string bucket = fmt::format(
      R"({{"bucket_index":7,"path":"Brindlequay/v3/book-projections/w1/transaction/{0}/007-{0}.json","sha256":"{0}","size_bytes":12,"book_filter":"{1}"}})",
      kDigest, kFilter);
  const std::string projection = fmt::format(
      R"({{"source_kind":"transaction","source_sha256":"{}","bucket_count":64,"record_count":2,"buckets":[{}]}})",
      kDigest, bucket);
  // Key order is part of the expectation, because the result is compared byte for byte and hashed.
  const std::string tref = fmt::format(
      R"({{"transaction_id":"t1","commit_id":"c1","path":"Brindlequay/v3/transactions/w1/00000000000000000001-t1.json","sequence":1,"scopes":["notes","account"],"sha256":"{0}","size_bytes":300,"created_at":1700000000,"book_filter":"{1}","entity_filter":"{1}","book_projection":{2}}})",
      kDigest, kFilter, projection);
  const std::string cref = fmt::format(
      R"({{"path":"Brindlequay/v3/checkpoints/account/w1/{0}.json","sha256":"{0}","size_bytes":40,"through_sequence":0,"created_at":1699999999,"book_filter":"{1}","entity_filter":"{1}","book_projection":null}})",
      kDigest, kFilter);
  return fmt::format(
      R"({{"format":"brindlequay.writer_head.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e\u0001\")"
      "\xc3\xa9"
      R"(/","generation":2,"parent_generation_sha256s":["{0}"],"updated_at":1700000000,"last_commit_id":"c1","next_sequence":2,"content_sha256":"{1}","scopes":{{"account":{{"checkpoint":{2},"tail":[{3}],"watermark":1}},"notes":{{"checkpoint":null,"tail":[{3}],"watermark":1}}}}}})",
      kDigest, digest, cref, tref);
}

// Digests taken over the hand-written bytes with an independent tool.
constexpr std::string_view kSampleContentDigest =
    "472e7c6335b33df06302d953fac8ef848153cb45890fbe7ca47c83cb47fc7925";
// Covers the finished text, with kSampleContentDigest already in content_sha256, while the
// constant above covers the same text with that field empty. Any change to the sample changes
// both.
constexpr std::string_view kSampleDocumentDigest =
    "548a405586b1ad8bbfe294ce29aec5439436d0dfd13abd6c868f0e06c63b7bae";

// The order is to refresh the digest and then encode, because the encoder writes whatever
// content_sha256 holds. The text is compared before its hash, so a mismatch shows the differing
// characters and not just two unequal digests.
TEST(WriterHeadTest, EncodesByteForByteAndDigestsTheTextWithAnEmptyDigest) {
  CloudFileBackedV3WriterHead head = sample_head();
  refresh_writer_head_digest(head);
  EXPECT_EQ(head.content_sha256, kSampleContentDigest);
  const std::string text = writer_head_to_json(head);
  EXPECT_EQ(text, sample_head_text(kSampleContentDigest));
  EXPECT_EQ(sha256_hex(text), kSampleDocumentDigest);
  // Decoding has to restore the digest field too, otherwise encoding the result again could not
  // give the same text.
  auto back = writer_head_from_json(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(json::equal(*back, head));
  EXPECT_EQ(writer_head_to_json(*back), text);
  // Recomputing does not fold the old digest in.
  EXPECT_EQ(writer_head_content_sha256(*back), kSampleContentDigest);
}

// Fields left alone here show the defaults of a new head: generation 0, no parents, a null
// last_commit_id, an empty digest and an empty scopes object. All of them are written out, none is
// omitted.
TEST(WriterHeadTest, FirstHeadTextMatchesTheHandWrittenForm) {
  CloudFileBackedV3WriterHead head;
  head.format = kWriterHeadFormat;
  head.schema_version = 3;
  head.writer_id = "w1";
  head.writer_epoch = "e1";
  head.updated_at = 1700000000;
  head.next_sequence = 1;
  EXPECT_EQ(
      writer_head_to_json(head),
      R"({"format":"brindlequay.writer_head.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1","generation":0,"parent_generation_sha256s":[],"updated_at":1700000000,"last_commit_id":null,"next_sequence":1,"content_sha256":"","scopes":{}})");
  // The digest is computed without being stored, so the head still has the empty content_sha256
  // seen in the text above.
  EXPECT_EQ(writer_head_content_sha256(head),
            "d8ddf79eea3c8e2b6ff143a23aa87933fa058ca9ca4c9d2c348eee4eee77c538");
}

// Two texts with the same values must give one digest, so the digest has to come from a fresh
// encoding of the decoded values and not from the bytes that were read.
TEST(WriterHeadTest, DigestFollowsValuesNotTheStoredLayout) {
  CloudFileBackedV3WriterHead head = sample_head();
  refresh_writer_head_digest(head);
  std::string text = writer_head_to_json(head);
  // Re-indented, reordered and with an extra key.
  std::string relaid = text;
  // Position 1 is just after the opening brace. The inserted piece ends in a comma, so the
  // original first key follows it as valid JSON.
  relaid.insert(1, "\n  \"zz_extra\": {\"a\": [1, {\"b\": null}]},\n  ");
  const std::string scopes_key = ",\"scopes\":";
  // Transaction references have a scopes key too, but they are nested inside the head's own
  // scopes, so the first match is the outer key.
  const size_t at = relaid.find(scopes_key);
  // Starts after the comma and stops before the final brace. In {"a":1,"scopes":{}} the comma is
  // at 6 and the size is 19, so 11 characters are taken: "scopes":{}.
  const std::string scopes = relaid.substr(at + 1, relaid.size() - at - 2);
  // Puts the scopes first and the remaining members after them. The substring starts at 1 and is
  // one shorter than the comma's position, which drops the opening brace and the comma.
  relaid = "{" + scopes + "," + relaid.substr(1, at - 1) + "}";
  auto reread = writer_head_from_json(relaid);
  ASSERT_TRUE(reread) << reread.error().message;
  EXPECT_EQ(writer_head_content_sha256(*reread), kSampleContentDigest);

  // A copy that still carries the old digest; the comparison below recomputes it from the values.
  CloudFileBackedV3WriterHead changed = head;
  // One size deep inside one scope goes from 300 to 301. The same reference under Account keeps
  // 300, so the digest has to cover every scope's tail.
  changed.scopes.entries[CloudSyncScope::Notes].tail[0].size_bytes = 301;
  EXPECT_NE(writer_head_content_sha256(changed), kSampleContentDigest);
}

using test_support::DecodeCase;
using test_support::via;

// Serves both as input and as the expected output of several cases, so it must stay in canonical
// form: declaration order, no spaces, and the projection written as null.
const std::string kTref =
    R"({"transaction_id":"t","commit_id":"c","path":"p","sequence":1,"scopes":["notes"],"sha256":"s","size_bytes":1,"created_at":0,"book_filter":"f","entity_filter":"g","book_projection":null})";
const std::string kCref =
    R"({"path":"p","sha256":"s","size_bytes":1,"through_sequence":0,"created_at":0,"book_filter":"f","entity_filter":"g","book_projection":null})";
// Deliberately left open, without the closing brace and without last_commit_id and scopes. Each
// case appends its own ending.
const std::string kHeadStart =
    R"({"format":"x","schema_version":3,"writer_id":"w","writer_epoch":"e","generation":1,"parent_generation_sha256s":[],"updated_at":0,"next_sequence":1,"content_sha256":"")";
// Ends in {}} and some cases cut those three characters off to attach a scopes object of their
// own. Adding a field after scopes would break that cut.
const std::string kHeadEmpty =
    R"({"format":"x","schema_version":3,"writer_id":"w","writer_epoch":"e","generation":1,"parent_generation_sha256s":[],"updated_at":0,"last_commit_id":null,"next_sequence":1,"content_sha256":"","scopes":{}})";
// The tail of the unknown-scope message. It lists the names in scope order, so a new scope has to
// be added here at its place.
const std::string kScopeList =
    "expected one of `account`, `catalog`, `structured`, `notes`, `ask_book`";

// Each entry gives a name, the record type, the input and the expected result: the re-encoded text
// if the flag is true, the error text if it is false. Records are accepted as objects or as
// positional arrays. Unknown keys are skipped, but a repeated field is an error, while a repeated
// scope name keeps the later entry. With several required fields absent, the first in declaration
// order is reported: lacking commit_id and sha256 gives commit_id.
std::vector<DecodeCase> decode_cases() {
  using Head = CloudFileBackedV3WriterHead;
  using Tref = CloudFileBackedV3TransactionRef;
  using Cref = CloudFileBackedV3CheckpointRef;
  using Proj = CloudFileBackedV3BookProjectionRef;
  using Bucket = CloudFileBackedV3BookProjectionBucketRef;
  using Scope = CloudFileBackedV3HeadScope;
  using Meta = CloudFileBackedObjectMetadata;
  using Known = CloudFileBackedV3KnownHead;
  using Anchor = CloudFileBackedV3HeadAnchor;
  // Leaves out the two optional fields; the text below shows them coming back as explicit nulls in
  // their declared places.
  const std::string meta = R"({"path":"p","size_bytes":3})";
  const std::string meta_text = R"({"path":"p","etag":null,"size_bytes":3,"updated_at":null})";
  // Absent and null are different things: a head may omit scopes, but null there is a type error.
  // Arrays may stop early only where the remaining elements have defaults, so a checkpoint array
  // of seven passes, six is too short and nine is trailing. Object and array rules can differ: {}
  // is a valid head scope, [] is not, and [null] is. Integers must be written as integers, so 1.0
  // and 1e3 fail, as does 9223372036854775808, one above the signed 64-bit maximum. Decoding sets
  // no lower bound on generation, so -1 passes.
  return {
      {"head without last commit and scopes", via<Head>(), kHeadStart + "}", kHeadEmpty, true},
      {"head with nulls for last commit", via<Head>(),
       kHeadStart + R"(,"last_commit_id":null,"scopes":{}})", kHeadEmpty, true},
      {"head without next_sequence", via<Head>(),
       R"({"format":"x","schema_version":3,"writer_id":"w","writer_epoch":"e","generation":1,"parent_generation_sha256s":[],"updated_at":0,"content_sha256":""})",
       "missing field `next_sequence`", false},
      {"scopes null", via<Head>(), kHeadStart + R"(,"scopes":null})",
       "invalid type: null, expected a map", false},
      {"scopes as an array", via<Head>(), kHeadStart + R"(,"scopes":[]})",
       "invalid type: sequence, expected a map", false},
      {"tail null", via<Head>(), kHeadStart + R"(,"scopes":{"notes":{"tail":null}}})",
       "invalid type: null, expected a sequence", false},
      {"watermark null", via<Head>(), kHeadStart + R"(,"scopes":{"notes":{"watermark":null}}})",
       "invalid type: null, expected i64", false},
      {"empty head scope", via<Head>(), kHeadStart + R"(,"scopes":{"notes":{}}})",
       kHeadEmpty.substr(0, kHeadEmpty.size() - 3) +
           R"({"notes":{"checkpoint":null,"tail":[],"watermark":0}}})",
       true},
      {"scope name in another case", via<Head>(), kHeadStart + R"(,"scopes":{"Notes":{}}})",
       "unknown variant `Notes`, " + kScopeList, false},
      {"book is no scope", via<Head>(), kHeadStart + R"(,"scopes":{"book":{}}})",
       "unknown variant `book`, " + kScopeList, false},
      {"scope given twice keeps the later entry", via<Head>(),
       kHeadStart + R"(,"scopes":{"notes":{"watermark":1},"account":{},"notes":{"watermark":2}}})",
       kHeadEmpty.substr(0, kHeadEmpty.size() - 3) +
           R"({"account":{"checkpoint":null,"tail":[],"watermark":0},"notes":{"checkpoint":null,"tail":[],"watermark":2}}})",
       true},
      {"generation with a fraction", via<Head>(), R"({"generation":1.0})",
       "invalid type: floating point `1.0`, expected i64", false},
      {"generation above the signed range", via<Head>(), R"({"generation":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", false},
      {"negative generation decodes", via<Head>(), R"(["x",3,"w","e",-1,[],0,null,1,""])",
       R"({"format":"x","schema_version":3,"writer_id":"w","writer_epoch":"e","generation":-1,"parent_generation_sha256s":[],"updated_at":0,"last_commit_id":null,"next_sequence":1,"content_sha256":"","scopes":{}})",
       true},
      {"head array of nine", via<Head>(), R"(["x",3,"w","e",1,[],0,null,1])",
       "invalid length 9, expected struct CloudFileBackedV3WriterHead with 11 elements", false},
      {"head array of twelve", via<Head>(), R"(["x",3,"w","e",1,[],0,null,1,"",{},1])", "trailing",
       false},
      {"head as a number", via<Head>(), "3",
       "invalid type: integer `3`, expected struct CloudFileBackedV3WriterHead", false},
      {"head followed by a second value", via<Head>(), kHeadEmpty + " {}", "trailing characters",
       false},
      {"head scope array without checkpoint", via<Scope>(), "[]",
       "invalid length 0, expected struct CloudFileBackedV3HeadScope with 3 elements", false},
      {"head scope array with checkpoint only", via<Scope>(), "[null]",
       R"({"checkpoint":null,"tail":[],"watermark":0})", true},
      {"tref without projection", via<Tref>(),
       R"({"transaction_id":"t","commit_id":"c","path":"p","sequence":1,"scopes":["notes"],"sha256":"s","size_bytes":1,"created_at":0,"book_filter":"f","entity_filter":"g"})",
       kTref, true},
      {"tref keeps scope order and repeats", via<Tref>(),
       R"(["t","c","p",1,["notes","account","notes"],"s",1048577,0,"f","g"])",
       R"({"transaction_id":"t","commit_id":"c","path":"p","sequence":1,"scopes":["notes","account","notes"],"sha256":"s","size_bytes":1048577,"created_at":0,"book_filter":"f","entity_filter":"g","book_projection":null})",
       true},
      {"tref scope as one-member object", via<Tref>(),
       R"(["t","c","p",1,[{"notes":null}],"s",1,0,"f","g",null])", kTref, true},
      {"tref lacking commit_id and sha256", via<Tref>(),
       R"({"transaction_id":"t","path":"p","sequence":1,"scopes":[],"size_bytes":1,"created_at":0,"book_filter":"f","entity_filter":"g"})",
       "missing field `commit_id`", false},
      {"tref array of nine", via<Tref>(), R"(["t","c","p",1,[],"s",1,0,"f"])",
       "invalid length 9, expected struct CloudFileBackedV3TransactionRef with 11 elements", false},
      {"tref array of twelve", via<Tref>(), R"(["t","c","p",1,[],"s",1,0,"f","g",null,1])",
       "trailing", false},
      {"tref sequence with exponent", via<Tref>(), R"({"sequence":1e3})",
       "invalid type: floating point `1000.0`, expected i64", false},
      {"cref array of seven", via<Cref>(), R"(["p","s",1,0,0,"f","g"])", kCref, true},
      {"cref array of six", via<Cref>(), R"(["p","s",1,0,0,"f"])",
       "invalid length 6, expected struct CloudFileBackedV3CheckpointRef with 8 elements", false},
      {"cref array of nine", via<Cref>(), R"(["p","s",1,0,0,"f","g",null,1])", "trailing", false},
      {"cref path twice", via<Cref>(), R"({"path":"p","path":"q"})", "duplicate field `path`",
       false},
      {"cref lacking sha256 and created_at", via<Cref>(),
       R"({"path":"p","size_bytes":1,"through_sequence":0,"book_filter":"f","entity_filter":"g"})",
       "missing field `sha256`", false},
      {"cref size with a fraction", via<Cref>(), R"(["p","s",12.0,0,0,"f","g"])",
       "invalid type: floating point `12.0`, expected i64", false},
      {"cref extra nested key skipped", via<Cref>(),
       R"({"x":{"y":[1,{"z":[]}]},"entity_filter":"g","book_filter":"f","created_at":0,"through_sequence":0,"size_bytes":1,"sha256":"s","path":"p"})",
       kCref, true},
      {"projection reordered", via<Proj>(),
       R"({"buckets":[[3,"p","s",1,"f"]],"record_count":1,"bucket_count":32,"source_sha256":"d","source_kind":"checkpoint"})",
       R"({"source_kind":"checkpoint","source_sha256":"d","bucket_count":32,"record_count":1,"buckets":[{"bucket_index":3,"path":"p","sha256":"s","size_bytes":1,"book_filter":"f"}]})",
       true},
      {"projection without record_count", via<Proj>(),
       R"({"source_kind":"t","source_sha256":"d","bucket_count":64,"buckets":[]})",
       "missing field `record_count`", false},
      {"projection without source_kind and buckets", via<Proj>(),
       R"({"source_sha256":"d","bucket_count":64,"record_count":1})", "missing field `source_kind`",
       false},
      {"projection bucket_count with a fraction", via<Proj>(), R"(["t","d",64.0,1,[]])",
       "invalid type: floating point `64.0`, expected i64", false},
      {"bucket array of four", via<Bucket>(), R"([1,"p","s",1])",
       "invalid length 4, expected struct CloudFileBackedV3BookProjectionBucketRef with 5 "
       "elements",
       false},
      {"bucket null", via<Bucket>(), "null",
       "invalid type: null, expected struct CloudFileBackedV3BookProjectionBucketRef", false},
      {"metadata without etag and time", via<Meta>(), meta, meta_text, true},
      {"metadata without size", via<Meta>(), R"({"path":"p"})", "missing field `size_bytes`",
       false},
      {"metadata array of three", via<Meta>(), R"(["p",null,3])",
       "invalid length 3, expected struct CloudFileBackedObjectMetadata with 4 elements", false},
      {"known head as a pair", via<Known>(), "[" + kHeadEmpty + "," + meta + "]",
       R"({"head":)" + kHeadEmpty + R"(,"metadata":)" + meta_text +
           R"(,"generation_metadata":null})",
       true},
      {"known head without metadata", via<Known>(), "[" + kHeadEmpty + "]",
       "invalid length 1, expected struct CloudFileBackedV3KnownHead with 3 elements", false},
      {"anchor with extra key and trailing newline", via<Anchor>(),
       R"({"format":"f","schema_version":3,"writer_id":"w","writer_epoch":"e","created_at":1,"kind":"other","extra":[{}],"head":)" +
           kHeadEmpty + "}\n",
       R"({"format":"f","schema_version":3,"writer_id":"w","writer_epoch":"e","created_at":1,"kind":"other","head":)" +
           kHeadEmpty + "}",
       true},
      {"anchor without kind", via<Anchor>(),
       R"({"format":"f","schema_version":3,"writer_id":"w","writer_epoch":"e","created_at":1,"head":)" +
           kHeadEmpty + "}",
       "missing field `kind`", false},
      {"anchor array of six", via<Anchor>(), R"(["f",3,"w","e",1,"committed"])",
       "invalid length 6, expected struct CloudFileBackedV3HeadAnchor with 7 elements", false},
      {"anchor followed by a second value", via<Anchor>(),
       R"(["f",3,"w","e",1,"committed",)" + kHeadEmpty + "] []", "trailing characters", false},
  };
}

TEST(ReferenceRecordsTest, DecodeStrictlyAndReencodeInDeclarationOrder) {
  test_support::expect_decodes(decode_cases());
}

// Covers the bare array form of a tail, outside any head, including blanks inside an empty array.
TEST(ReferenceRecordsTest, TailListsRoundTrip) {
  EXPECT_EQ(transaction_refs_to_json({}), "[]");
  auto empty = transaction_refs_from_json(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto two = transaction_refs_from_json("[" + kTref + "," + kTref + "]");
  ASSERT_TRUE(two);
  EXPECT_EQ(transaction_refs_to_json(*two), "[" + kTref + "," + kTref + "]");
  // One element of the wrong type fails the whole list; the valid reference before it is not
  // returned on its own.
  EXPECT_FALSE(transaction_refs_from_json("[" + kTref + ",3]"));
}

TEST(ReferenceRecordsTest, ProjectionsDifferingInOneFilterAreNotEqual) {
  // The sample is a temporary, but a is a separate object initialised from it, so it stays valid
  // after this statement.
  CloudFileBackedV3BookProjectionRef a = *sample_transaction_ref().book_projection;
  CloudFileBackedV3BookProjectionRef b = a;
  EXPECT_TRUE(book_projection_ref_eq(a, b));
  // Only the last of 4096 characters differs, so a comparison that stops early or looks at lengths
  // alone would call the two equal.
  b.buckets[0].book_filter[4095] = 'b';
  EXPECT_FALSE(book_projection_ref_eq(a, b));
}

// The match runs one way, from the list to the cache. Cached heads that are not listed do not
// spoil it, which is why an empty list matches a cache holding w1, while a listed head with an
// empty cache does not match.
TEST(KnownHeadsTest, MatchOnlyWhenEveryListedHeadHasAnEqualCachedTwin) {
  // The metadata is positional: path, etag, size, update time. The etag e1 is what the first
  // variant below changes.
  CloudFileBackedV3KnownHead known{
      sample_head(), {"Brindlequay/v3/heads/w1.json", "e1", 10, 5}, std::nullopt};
  // The key equals the writer_id inside the head. Keep the two the same when adding cases.
  std::map<std::string, CloudFileBackedV3KnownHead> cached{{"w1", known}};
  CloudFileBackedV3KnownHead other_etag = known;
  other_etag.metadata.etag = "e2";
  CloudFileBackedV3KnownHead other_tail = known;
  // Changes one sequence from 1 to 2 and leaves the metadata alone, so equal etags are not enough
  // for a match.
  other_tail.head.scopes.entries[CloudSyncScope::Account].tail[0].sequence = 2;
  CloudFileBackedV3KnownHead other_writer = known;
  // The cache has no entry for w2, so this head has no twin even though all its other fields are
  // equal.
  other_writer.head.writer_id = "w2";
  struct Case {
    const char* name;
    std::vector<CloudFileBackedV3KnownHead> listed;
    std::map<std::string, CloudFileBackedV3KnownHead> cache;
    bool match;
  };
  const Case cases[] = {
      {"empty list", {}, cached, true},
      {"empty cache", {known}, {}, false},
      {"equal", {known}, cached, true},
      {"same writer twice", {known, known}, cached, true},
      {"etag differs", {other_etag}, cached, false},
      {"one tail reference differs", {other_tail}, cached, false},
      {"writer not cached", {other_writer}, cached, false},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace is what names the failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(known_heads_match(c.listed, c.cache), c.match);
  }
}

}  // namespace
}  // namespace bq::sync::records
