/*
 * Checks how change records are read from JSON and written back as canonical bytes. One table
 * pairs accepted spellings with the exact text and digest they must produce, and a second pairs
 * refused input with the start of the reader's message. The remaining tests look at single points:
 * absent members, the kind of payload numbers, lists of records and the order of entity keys. The
 * tests share just the two constant tables, so they do not depend on running order.
 */
#include "core/sync/records/change_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utils/sha256.h"

namespace bq::sync::records {
namespace {

using ::testing::StartsWith;

// One accepted spelling and the bytes it must turn into. Cases may share a canonical text and
// digest, as the first two do: key order, white space, an unknown member and an empty link list
// leave no trace in the output.
struct CanonicalCase {
  const char* name;
  std::string_view input;
  // Members stand in a fixed order. A book_uuid or deleted_at without a value is written as null,
  // while an empty link_changes is left out.
  std::string_view canonical;
  const char* sha256;
};

// Hand-written canonical bytes; the digests were taken over those bytes
// with an independent SHA-256 tool.
const CanonicalCase kCanonicalCases[] = {
    {"keys sorted and nulls written",
     "{\"payload\":{\"b\":1,\"a\":2},\"entity_uuid\":\"n1\",\"updated_at\":10,\"entity_type\":"
     "\"note\",\"scope\":\"notes\"}",
     "{\"scope\":\"notes\",\"entity_type\":\"note\",\"entity_uuid\":\"n1\",\"book_uuid\":null,"
     "\"updated_at\":10,\"deleted_at\":null,\"payload\":{\"a\":2,\"b\":1}}",
     "5b0b3db38b892bce20e8ea096489cdb8ab6290a4698bc7b35766486f57bab117"},
    {"empty link list and unknown member dropped",
     " {\"scope\":\"notes\",\"entity_type\":\"note\",\"entity_uuid\":\"n1\",\"link_changes\":[],"
     "\"extra\":[1,{\"x\":2}],\"book_uuid\":null,\"updated_at\":10,\"deleted_at\":null,\"payload\":"
     "{\"a\":2,\"b\":1}}\x0a"
     "",
     "{\"scope\":\"notes\",\"entity_type\":\"note\",\"entity_uuid\":\"n1\",\"book_uuid\":null,"
     "\"updated_at\":10,\"deleted_at\":null,\"payload\":{\"a\":2,\"b\":1}}",
     "5b0b3db38b892bce20e8ea096489cdb8ab6290a4698bc7b35766486f57bab117"},
    {"numbers at the edges of the layout",
     "{\"scope\":\"structured\",\"entity_type\":\"highlight\",\"entity_uuid\":\"h1\",\"link_"
     "changes\":[{\"tombstone\":false,\"version\":-5,\"target\":{\"entity_uuid\":\"b1\",\"entity_"
     "type\":\"book\"},\"source\":[\"highlight\",\"h1\"],\"kind\":\"context_route\",\"relation\":"
     "\"context.book\"}],\"book_uuid\":\"b1\",\"updated_at\":-5,\"deleted_at\":7,\"payload\":[1.50,"
     "10,1e2,1E21,1e-7,0.00001,1e16,1e15,-0.0,18446744073709551615,-9223372036854775808,"
     "18446744073709551616,0.1,123456789012345678901234567890,2.5e-300]}",
     "{\"scope\":\"structured\",\"entity_type\":\"highlight\",\"entity_uuid\":\"h1\",\"link_"
     "changes\":[{\"relation\":\"context.book\",\"kind\":\"context_route\",\"source\":{\"entity_"
     "type\":\"highlight\",\"entity_uuid\":\"h1\"},\"target\":{\"entity_type\":\"book\",\"entity_"
     "uuid\":\"b1\"},\"version\":-5,\"tombstone\":false}],\"book_uuid\":\"b1\",\"updated_at\":-5,"
     "\"deleted_at\":7,\"payload\":[1.5,10,100.0,1e21,1e-7,0.00001,1e16,1000000000000000.0,-0.0,"
     "18446744073709551615,-9223372036854775808,1.8446744073709552e19,0.1,1.2345678901234568e29,2."
     "5e-300]}",
     "18c09a145059dfcefcaa6f52e80bd3230067338463af0753f8b6e846402462e9"},
    {"escapes and non-ASCII text",
     "{\"scope\":\"ask_book\",\"entity_type\":\"ask_book_message\",\"entity_uuid\":\"m1\","
     "\"updated_at\":0,\"payload\":{\"t\\u00e9\":\"\\u001f\\/"
     "\\u00e9\\b\\f\\n\\r\\t\\\"\\\\\\u007f\\u6f22\\ud83d\\ude00\\u0000\"}}",
     "{\"scope\":\"ask_book\",\"entity_type\":\"ask_book_message\",\"entity_uuid\":\"m1\",\"book_"
     "uuid\":null,\"updated_at\":0,\"deleted_at\":null,\"payload\":{\"t\xc3"
     "\xa9"
     "\":\"\\u001f/\xc3"
     "\xa9"
     "\\b\\f\\n\\r\\t\\\"\\\\\x7f"
     "\xe6"
     "\xbc"
     "\xa2"
     "\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "\\u0000\"}}",
     "b0b862e0098a16cef0b117810a485e602c67c280ef01d7023475e3cf42007bc6"},
    {"array form and a repeated payload member",
     "[\"account\",\"setting\",\"s1\",[],null,3,null,{\"k\":1,\"k\":[true,false,null]}]",
     "{\"scope\":\"account\",\"entity_type\":\"setting\",\"entity_uuid\":\"s1\",\"book_uuid\":null,"
     "\"updated_at\":3,\"deleted_at\":null,\"payload\":{\"k\":[true,false,null]}}",
     "01925689c83ee37a30f43c603bb978ec25df38a50542919b1d193d0d1de80735"},
    {"one-member scope object and null payload",
     "{\"scope\":{\"catalog\":null},\"entity_type\":\"book_file\",\"entity_uuid\":\"f1\",\"updated_"
     "at\":1,\"deleted_at\":2,\"payload\":null}",
     "{\"scope\":\"catalog\",\"entity_type\":\"book_file\",\"entity_uuid\":\"f1\",\"book_uuid\":"
     "null,\"updated_at\":1,\"deleted_at\":2,\"payload\":null}",
     "1e859faed73d1b99f45502e4d04d5917f5ecdaf25e15d3043141550770c9fb9a"},
};

// Reads the input, writes it, then reads and writes that output again, because canonical text has
// to encode to itself for its hash to be stable. Payload numbers show the effect: 1.50 becomes
// 1.5, 1e2 becomes 100.0, 1e15 is spelled out as 1000000000000000.0, and 1e16 stays as it is.
TEST(ChangeRecordTest, DecodesAndEncodesCanonically) {
  for (const CanonicalCase& c : kCanonicalCases) {
    SCOPED_TRACE(c.name);
    auto record = json::read_text<CloudFileBackedChangeRecord>(c.input);
    // Ends the whole test at the first case that does not decode, because the lines below
    // dereference the result.
    ASSERT_TRUE(record) << record.error().message;
    std::string out;
    append_change_record(out, *record);
    EXPECT_EQ(out, c.canonical);
    // The text was compared already; the digest ties the table to an outside tool, so a slip made
    // alike in the encoder and in the expected text still fails here.
    EXPECT_EQ(sha256_hex(out), c.sha256);
    auto again = json::read_text<CloudFileBackedChangeRecord>(out);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(json::equal(*again, *record));
    std::string twice;
    append_change_record(twice, *again);
    EXPECT_EQ(twice, out);
  }
}

// link_changes, book_uuid and deleted_at may be left out of the object form; payload may not, as
// the refusals below show.
TEST(ChangeRecordTest, AbsentOptionalMembersReadAsNone) {
  auto record = json::read_text<CloudFileBackedChangeRecord>(
      R"({"scope":"notes","entity_type":"note","entity_uuid":"n","updated_at":1,"payload":{}})");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->link_changes.empty());
  EXPECT_FALSE(record->book_uuid);
  EXPECT_FALSE(record->deleted_at);
  // An empty object stays an object and is not taken for a null payload.
  EXPECT_TRUE(record->payload.value.is_object());
}

// The kind follows from spelling and range, not from the numeric value: 1e2 is a whole number but
// reads as floating point. 18446744073709551615 is the largest unsigned 64-bit value and stays an
// integer; one more no longer fits and becomes floating point. The kind matters because it decides
// the canonical spelling, as with 10 and 100.0 in the table above.
TEST(ChangeRecordTest, PayloadNumbersKeepTheirKind) {
  auto record = json::read_text<CloudFileBackedChangeRecord>(
      R"(["notes","note","n",[],null,1,null,[10,-3,18446744073709551615,1e2,18446744073709551616]])");
  ASSERT_TRUE(record) << record.error().message;
  const nlohmann::json& p = record->payload.value;
  // In nlohmann::json this also holds for unsigned values, so it tells integers from floating
  // point but not signed from unsigned. The check on p[2] does the latter.
  EXPECT_TRUE(p[0].is_number_integer());
  EXPECT_TRUE(p[1].is_number_integer());
  EXPECT_TRUE(p[2].is_number_unsigned());
  EXPECT_TRUE(p[3].is_number_float());
  EXPECT_TRUE(p[4].is_number_float());
}

struct RefusalCase {
  const char* name;
  std::string_view input;
  std::string_view message;  // before " at line {} column {}"
};

// Enum names must match byte for byte, so Notes and a name with a trailing space are both refused.
// The count in a message for a short array need not be the number of values given: three values
// for a record report length 4, while one value for an entity key reports length 1.
const RefusalCase kRefusals[] = {
    {"payload missing",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","updated_at":1})",
     "missing field `payload`"},
    {"first missing member in declaration order", R"({"payload":1})", "missing field `scope`"},
    {"updated_at given twice",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","updated_at":1,"updated_at":1,"payload":1})",
     "duplicate field `updated_at`"},
    {"updated_at with a fraction",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","updated_at":1.0,"payload":1})",
     "invalid type: floating point `1.0`, expected i64"},
    {"updated_at beyond the signed range",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","updated_at":9223372036854775808,"payload":1})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"scope in another case",
     R"({"scope":"Notes","entity_type":"note","entity_uuid":"n","updated_at":1,"payload":1})",
     "unknown variant `Notes`, expected one of `account`, `catalog`, `structured`, `notes`, "
     "`ask_book`"},
    {"scope with a trailing space",
     R"({"scope":"notes ","entity_type":"note","entity_uuid":"n","updated_at":1,"payload":1})",
     "unknown variant `notes `, expected one of `account`, `catalog`, `structured`, `notes`, "
     "`ask_book`"},
    {"link_changes given as null",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","link_changes":null,"updated_at":1,"payload":1})",
     "invalid type: null, expected a sequence"},
    {"array form with three values", R"(["notes","note","n"])",
     "invalid length 4, expected struct CloudFileBackedChangeRecord with 8 elements"},
    {"array form with a ninth value", R"(["notes","note","n",[],null,1,null,1,2])", "trailing"},
    {"link kind not in the list",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","link_changes":[{"relation":"r","kind":"parent","source":["a","b"],"target":["c","d"],"version":1,"tombstone":false}],"updated_at":1,"payload":1})",
     "unknown variant `parent`, expected one of `required_parent`, `context_route`, "
     "`owned_content`, `weak_association`"},
    {"link change without tombstone",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","link_changes":[{"relation":"r","kind":"owned_content","source":["a","b"],"target":["c","d"],"version":1}],"updated_at":1,"payload":1})",
     "missing field `tombstone`"},
    {"entity key with one value",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","link_changes":[{"relation":"r","kind":"owned_content","source":["a"],"target":["c","d"],"version":1,"tombstone":true}],"updated_at":1,"payload":1})",
     "invalid length 1, expected struct CloudSyncEntityKey with 2 elements"},
    {"a string where a record belongs", R"("note")",
     "invalid type: string \"note\", expected struct CloudFileBackedChangeRecord"},
    {"payload nested too deep",
     R"({"scope":"notes","entity_type":"note","entity_uuid":"n","updated_at":1,"payload":)"
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
     "recursion limit exceeded"},
};

TEST(ChangeRecordTest, RefusesMalformedRecordsWithTheReadersMessages) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    auto record = json::read_text<CloudFileBackedChangeRecord>(c.input);
    // Ends the test if the input was accepted, since there is no error to read then.
    ASSERT_FALSE(record);
    // A prefix match, because the position that follows depends on the input.
    EXPECT_THAT(record.error().message, StartsWith(std::string(c.message)));
    // The position has to be present, though its numbers are not fixed here.
    EXPECT_THAT(record.error().message, ::testing::HasSubstr(" at line "));
  }
}

// Lists are all or nothing: two good records followed by a bad one give an error and no partial
// list.
TEST(ChangeRecordTest, ListReaderFailsOnAnyBadElement) {
  const std::string good =
      R"({"scope":"notes","entity_type":"note","entity_uuid":"n","updated_at":1,"payload":1})";
  auto list = change_records_from_json("[" + good + "," + good + "]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // The third element lacks other members too, yet the unknown scope is what gets reported: the
  // bad value is met before the missing members are noticed.
  auto bad = change_records_from_json("[" + good + "," + good + R"(,{"scope":"x"}])");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, StartsWith("unknown variant `x`"));
  EXPECT_FALSE(change_records_from_json(good));  // a record is not a list
  std::string empty;
  // An empty list still writes its brackets, so the result is valid JSON and not an empty string.
  append_change_records(empty, {});
  EXPECT_EQ(empty, "[]");
}

// The type is compared first, so note sorts before note_block although its uuid b is greater than
// a. Within one type the bytes decide, and upper-case B (0x42) comes before a (0x61). The packer
// keeps such keys in a std::set, which needs this order to be consistent.
TEST(EntityKeyTest, OrdersByTypeThenUuidAsBytes) {
  const CloudSyncEntityKey note{"note", "b"};
  const CloudSyncEntityKey block{"note_block", "a"};
  EXPECT_LT(note, block);
  EXPECT_LT((CloudSyncEntityKey{"note", "B"}), (CloudSyncEntityKey{"note", "a"}));
  // Reading accepts the two members in either order; writing puts entity_type first.
  auto swapped = entity_key_from_json(R"({"entity_uuid":"u","entity_type":"t"})");
  ASSERT_TRUE(swapped);
  EXPECT_EQ(json::write(*swapped), R"({"entity_type":"t","entity_uuid":"u"})");
}

}  // namespace
}  // namespace bq::sync::records
