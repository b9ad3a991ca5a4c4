/*
 * Holds the record codecs to exact texts, exact error messages and exact selections. Most tests
 * run over tables whose rows carry their codec as a function, so one loop covers record types that
 * share no base class. The canonical documents serve twice: they must survive the trip through
 * text, value and array form unchanged, and they must still read after being scrubbed as
 * tombstones. A second table pairs inputs with the text or the message they have to give. The last
 * tests put payloads into change records and check which of them the typed selection returns, and
 * when it fails.
 */
#include "core/sync/records/entity_codecs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/json/text_format.h"
#include "core/sync/records/records_test_support.h"
#include "core/sync/records/tombstones.h"

namespace bq::sync::records {
namespace {

using namespace bq::domain;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// The codecs of one record type, behind one signature so that a table can
// hold documents of every type.
struct Codecs {
  std::string_view entity_type;
  // Reads the text and writes the record back as text.
  std::function<Result<std::string>(std::string_view)> text_round_trip;
  // Reads the value and gives the record back as a value.
  std::function<Result<nlohmann::json>(const nlohmann::json&)> value_round_trip;
  // Whether the records read from the text and from the value are equal.
  std::function<bool(std::string_view, const nlohmann::json&)> same_record;
};

// The record type disappears behind the signatures: each lambda captures nothing and has T fixed
// inside it, so codecs of different types fit in one vector. A failed read passes its error on
// unaltered, which lets the tests compare the reader's own message.
template <class T>
Codecs codecs() {
  return {
      kEntityKind<T>.entity_type,
      [](std::string_view text) -> Result<std::string> {
        auto entry = entry_from_json<T>(text);
        if (!entry) return tl::unexpected(entry.error());
        return entry_to_json(*entry);
      },
      [](const nlohmann::json& value) -> Result<nlohmann::json> {
        auto entry = entry_from_value<T>(value);
        if (!entry) return tl::unexpected(entry.error());
        return entry_to_value(*entry);
      },
      [](std::string_view text, const nlohmann::json& value) {
        auto a = entry_from_json<T>(text);
        auto b = entry_from_value<T>(value);
        // The order matters: json::equal dereferences both results, so it may run only after both
        // reads succeeded. A failed read therefore counts as "not the same" and its message is
        // lost here; the round trips report it.
        return a && b && json::equal(*a, *b);
      },
  };
}

// Gives the keys in iteration order. nlohmann::json keeps an object's members in a sorted map, so
// this is ascending byte order, whatever order they were added in.
std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// One row of the round-trip table. A new record type needs a row of its own in
// canonical_documents(), since the round-trip test and the scrubbing loop cover just the types
// found there.
struct CanonicalDocument {
  const char* name;
  Codecs codecs;
  // Must be exactly what the writer gives, because the result is compared byte for byte: no
  // spaces, every field in field order, absent optionals written as null, and floats in their
  // shortest form.
  std::string text;
  // The keys of the JSON value form in the order it writes them; empty when
  // the case does not check them.
  std::vector<std::string> value_keys;
};

// Every record type in its canonical text: escapes, non-ASCII text, the
// ends of the integer ranges and floats in their shortest forms.
std::vector<CanonicalDocument> canonical_documents() {
  return {
      {"note",
       codecs<CloudNoteEntry>(),
       R"({"uuid":"n1","title":"Café ☕ 書","content":"a\"q\"\\/\n\t\b\f\r\u0001\u001f)"
       "\x7f"
       R"(","note_type":"note","related_book_uuid":"b1","created_at":-9223372036854775808,)"
       R"("updated_at":9223372036854775807,"deleted_at":0,"device_id":"d1"})",
       {"content", "created_at", "deleted_at", "device_id", "note_type", "related_book_uuid",
        "title", "updated_at", "uuid"}},
      {"note without optionals",
       codecs<CloudNoteEntry>(),
       R"({"uuid":"n2","title":null,"content":"","note_type":"note","related_book_uuid":null,)"
       R"("created_at":1,"updated_at":2,"deleted_at":null,"device_id":"d"})",
       {}},
      {"note block",
       codecs<CloudNoteBlockEntry>(),
       R"({"block_uuid":"k1","note_uuid":"n1","related_book_uuid":null,"block_type":"paragraph",)"
       R"("payload_json":"{\"text\":\"日本語\"}","sort_order":-1,"created_at":0,"updated_at":1,)"
       R"("deleted_at":null,"device_id":""})",
       {"block_type", "block_uuid", "created_at", "deleted_at", "device_id", "note_uuid",
        "payload_json", "related_book_uuid", "sort_order", "updated_at"}},
      {"ask-book thread",
       codecs<CloudAskBookThreadEntry>(),
       R"({"uuid":"t1","title":null,"summary":"","related_book_uuid":"b1",)"
       R"("anchor_payload_json":"{\"cfi\":\"/6/2\"}","context_json":"{}","created_at":1,)"
       R"("updated_at":2,"deleted_at":3,"device_id":"d"})",
       {"anchor_payload_json", "context_json", "created_at", "deleted_at", "device_id",
        "related_book_uuid", "summary", "title", "updated_at", "uuid"}},
      {"ask-book message",
       codecs<CloudAskBookMessageEntry>(),
       R"({"message_uuid":"m1","thread_uuid":"t1","related_book_uuid":null,"role":"assistant",)"
       R"("content":"答え\u0000","payload_json":"{}","generation_uuid":"g1",)"
       R"("generation_status":"running","generation_request_json":"{\"model\":\"x\"}",)"
       R"("generation_started_at":10,"generation_finished_at":null,"generation_error":null,)"
       R"("generation_retry_of_message_uuid":"m0","generation_output_revision":3,"sort_order":2,)"
       R"("created_at":5,"updated_at":6,"deleted_at":null,"device_id":"d"})",
       {"content", "created_at", "deleted_at", "device_id", "generation_error",
        "generation_finished_at", "generation_output_revision", "generation_request_json",
        "generation_retry_of_message_uuid", "generation_started_at", "generation_status",
        "generation_uuid", "message_uuid", "payload_json", "related_book_uuid", "role",
        "sort_order", "thread_uuid", "updated_at"}},
      {"user account",
       codecs<CloudUserAccountEntry>(),
       R"({"account_uuid":"a1","username":"Zoë","avatar":null,"updated_at":1,"deleted_at":null})",
       {"account_uuid", "avatar", "deleted_at", "updated_at", "username"}},
      {"user AI profile",
       codecs<CloudUserAiProfileEntry>(),
       R"({"profile_key":"default","summary_json":"{\"themes\":[\"時間\"]}","updated_at":7,)"
       R"("model":"m","input_hash":"abc","deleted_at":null})",
       {"deleted_at", "input_hash", "model", "profile_key", "summary_json", "updated_at"}},
      {"setting",
       codecs<CloudSettingEntry>(),
       R"({"key":"reader.theme.v1","value":"{\"font\":\"serif\"}","updated_at":1700000000,)"
       R"("deleted_at":1700000001})",
       {"deleted_at", "key", "updated_at", "value"}},
      {"device",
       codecs<CloudDeviceEntry>(),
       R"({"device_uuid":"dv","device_name":"Laptop \"work\"","platform":"linux","model":null,)"
       R"("app_version":"1.9.3","created_at":1,"updated_at":2,"last_seen_at":3,"deleted_at":null})",
       {"app_version", "created_at", "deleted_at", "device_name", "device_uuid", "last_seen_at",
        "model", "platform", "updated_at"}},
      {"user font",
       codecs<CloudUserFontEntry>(),
       R"({"uuid":"f1","original_filename":"Noto Serif.ttf","display_name":"Noto Serif",)"
       R"("file_extension":"ttf","file_size":-1,"imported_at":0,)"
       R"("post_script_names":["NotoSerif-Regular","NotoSerif-Bold"],"sha256":"00ff",)"
       R"("file_id":null,"cloud_path":"Brindlequay/v3/objects/fonts/f1","updated_at":4,)"
       R"("deleted_at":null})",
       {"cloud_path", "deleted_at", "display_name", "file_extension", "file_id", "file_size",
        "imported_at", "original_filename", "post_script_names", "sha256", "updated_at", "uuid"}},
      {"user font without names",
       codecs<CloudUserFontEntry>(),
       R"({"uuid":"f2","original_filename":"a.otf","display_name":"A","file_extension":"otf",)"
       R"("file_size":9223372036854775807,"imported_at":1,"post_script_names":[],"sha256":"",)"
       R"("file_id":"id","cloud_path":null,"updated_at":4,"deleted_at":5})",
       {}},
      {"reading position",
       codecs<CloudReadingPositionEntry>(),
       R"j({"book_uuid":"b1","last_cfi":"epubcfi(/6/4!/4/2)","last_href":null,)j"
       R"("last_chapter_label":"第一章","last_percentage":0.1,"updated_at":3,"deleted_at":null,)"
       R"("device_uuid":"dv"})",
       {"book_uuid", "deleted_at", "device_uuid", "last_cfi", "last_chapter_label", "last_href",
        "last_percentage", "updated_at"}},
      {"reading position at a whole percentage",
       codecs<CloudReadingPositionEntry>(),
       R"({"book_uuid":"b1","last_cfi":null,"last_href":"c.xhtml","last_chapter_label":null,)"
       R"("last_percentage":42.0,"updated_at":3,"deleted_at":4,"device_uuid":"dv"})",
       {}},
      {"reading-session slice",
       codecs<CloudReadingSessionSliceEntry>(),
       R"({"uuid":"s1","session_uuid":"se","book_uuid":"b1","device_uuid":"dv",)"
       R"("local_date":"2026-12-27","started_at":1700000000,"read_seconds":0,)"
       R"("estimated_chars":-3,"session_count":1,"baseline_percentage":5e-324,)"
       R"("max_percentage":1.7976931348623157e308,"updated_at":1,"deleted_at":null})",
       {"baseline_percentage", "book_uuid", "deleted_at", "device_uuid", "estimated_chars",
        "local_date", "max_percentage", "read_seconds", "session_count", "session_uuid",
        "started_at", "updated_at", "uuid"}},
      {"bookmark",
       codecs<CloudBookmarkEntry>(),
       R"({"uuid":"bm","book_uuid":"b1","cfi":"/6/2","href":null,"chapter_label":"Ⅰ",)"
       R"("text_snapshot":"«quoted»","percentage":1e21,"created_at":1,"updated_at":2,)"
       R"("deleted_at":null,"device_id":"d"})",
       {"book_uuid", "cfi", "chapter_label", "created_at", "deleted_at", "device_id", "href",
        "percentage", "text_snapshot", "updated_at", "uuid"}},
      {"highlight",
       codecs<CloudHighlightEntry>(),
       R"({"uuid":"h1","book_uuid":"b1","source_type":"kindle","source_id":"k-1",)"
       R"("locator_json":"not json","cfi_range":null,"text":"𝄞 music","color":"#ffcc00",)"
       R"("style":"wavy_underline","href":null,"chapter_label":null,"created_at":1,)"
       R"("updated_at":2,"deleted_at":null,"device_id":"d"})",
       {"book_uuid", "cfi_range", "chapter_label", "color", "created_at", "deleted_at", "device_id",
        "href", "locator_json", "source_id", "source_type", "style", "text", "updated_at", "uuid"}},
      {"book tag",
       codecs<CloudBookTagEntry>(),
       R"({"uuid":"tg","book_uuid":"b1","name":"Sci-Fi","normalized_name":"","created_at":1,)"
       R"("updated_at":2,"deleted_at":null,"device_id":"d"})",
       {"book_uuid", "created_at", "deleted_at", "device_id", "name", "normalized_name",
        "updated_at", "uuid"}},
      {"book folder",
       codecs<CloudBookFolderEntry>(),
       R"({"uuid":"fo","name":"Ünread","color":null,"icon":"📚","created_at":1,"updated_at":2,)"
       R"("deleted_at":3,"device_id":"d"})",
       {"color", "created_at", "deleted_at", "device_id", "icon", "name", "updated_at", "uuid"}},
      {"folder membership",
       codecs<CloudBookFolderMembershipEntry>(),
       R"({"book_uuid":"b1","folder_uuid":null,"updated_at":1700000000,"deleted_at":null,)"
       R"("device_id":"d"})",
       {"book_uuid", "deleted_at", "device_id", "folder_uuid", "updated_at"}},
      {"read-aloud progress",
       codecs<CloudBookTtsProgressEntry>(),
       R"({"uuid":"b1","book_uuid":"b1","section_index":4294967295,"locator":null,)"
       R"("sentence_mark":"s-3","sentence_text_hash":null,"updated_at":1,"deleted_at":null,)"
       R"("device_id":"d"})",
       {"book_uuid", "deleted_at", "device_id", "locator", "section_index", "sentence_mark",
        "sentence_text_hash", "updated_at", "uuid"}},
      {"translation block",
       codecs<CloudTranslationBlockEntry>(),
       R"({"uuid":"tb","book_uuid":"b1","source_revision":"r1","target_locale":"zh-Hans",)"
       R"("section_index":0,"chunk_index":4294967295,"block_index":7,"href":"c1.xhtml",)"
       R"("locator_json":"{oops","source_text_hash":"h","source_prefix_hash":null,)"
       R"("source_suffix_hash":"x","source_text":"Hello","translated_text":"你好",)"
       R"("status":"completed","model":null,"prompt_version":-2,"created_at":1,"updated_at":2,)"
       R"("completed_at":3,"deleted_at":null,"device_id":"d"})",
       {}},
  };
}

// Takes each document down three roads: text to record to text, value to record to value, and
// array to record to text. The roads share the field definitions but not the reader, so a field
// that only one reader handles differently shows up as a mismatch on that road.
TEST(EntityCodecs, CanonicalDocumentsReadAndWriteBackByteForByte) {
  for (const CanonicalDocument& doc : canonical_documents()) {
    SCOPED_TRACE(doc.name);
    auto text = doc.codecs.text_round_trip(doc.text);
    // A streamed message is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value. The same pattern is used throughout these tests.
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, doc.text);

    auto parsed = json::parse(doc.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    auto value = doc.codecs.value_round_trip(*parsed);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, *parsed);
    // The equality above compares numbers by value, so 42 and 42.0 pass as equal there. The
    // written texts differ, which catches a float that turned into an integer on the way.
    EXPECT_EQ(json::write_json(*value), json::write_json(*parsed));
    // nlohmann::json sorts its keys anyway, so what this really checks is the set of names: a
    // field that is missing, added or renamed in the value form changes the list.
    if (!doc.value_keys.empty()) EXPECT_THAT(keys_of(*value), ElementsAreArray(doc.value_keys));
    EXPECT_TRUE(doc.codecs.same_record(doc.text, *parsed));

    // The same fields as an array in field order read as the same record.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    // The ordered parse keeps the members as they stand in the text. The sorted value from above
    // would put "content" before "uuid", and the array would then offer each value to the wrong
    // field.
    auto ordered = json::parse_ordered(doc.text);
    ASSERT_TRUE(ordered);
    // Iterating over a JSON object this way yields the member values without their keys, which is
    // just what the array form holds.
    for (const auto& member : *ordered) array.push_back(member);
    auto from_array = doc.codecs.text_round_trip(json::write_json(array));
    ASSERT_TRUE(from_array) << from_array.error().message;
    // The array is accepted for reading only; writing the record gives the object form again, so
    // the original text is the expected result.
    EXPECT_EQ(*from_array, doc.text);
  }
}

// Pins the number kind that to_value picks by sign: -1 is stored as a signed integer, 5 as an
// unsigned one. The round trips cannot see this, because a signed 5 and an unsigned 5 compare
// equal and are written alike.
TEST(EntityCodecs, JsonValueKeepsNonNegativeIntegersUnsigned) {
  CloudNoteBlockEntry block;
  block.sort_order = -1;
  block.updated_at = 5;
  const nlohmann::json value = entry_to_value(block);
  // is_number_integer() is true for unsigned numbers too, so the second condition is needed to
  // prove that the value is stored as signed.
  EXPECT_TRUE(value["sort_order"].is_number_integer() && !value["sort_order"].is_number_unsigned());
  EXPECT_TRUE(value["updated_at"].is_number_unsigned());
  EXPECT_TRUE(value["created_at"].is_number_unsigned());
  EXPECT_TRUE(value["related_book_uuid"].is_null());
}

// JSON has no notation for NaN or the infinities. A present but non-finite percentage is therefore
// written as null, and null reads back as an absent optional: the write succeeds, yet the record
// that returns is not equal to the one that left.
TEST(EntityCodecs, NonFiniteFloatsAreWrittenAsNullAndReadBackAbsent) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    CloudBookmarkEntry bookmark;
    bookmark.percentage = x;
    // The text writer and entry_to_value reach null through separate code, to_value testing
    // std::isfinite itself, so each is checked on its own.
    EXPECT_THAT(entry_to_json(bookmark), ::testing::HasSubstr(R"("percentage":null)"));
    EXPECT_TRUE(entry_to_value(bookmark)["percentage"].is_null());
    auto back = entry_from_json<CloudBookmarkEntry>(entry_to_json(bookmark));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_FALSE(back->percentage.has_value());

    CloudReadingSessionSliceEntry slice;
    slice.max_percentage = x;
    EXPECT_TRUE(entry_to_value(slice)["max_percentage"].is_null());
    CloudReadingPositionEntry position;
    position.last_percentage = x;
    // The same loss through the value form alone, with no text in between.
    auto from_value = entry_from_value<CloudReadingPositionEntry>(entry_to_value(position));
    ASSERT_TRUE(from_value);
    EXPECT_FALSE(from_value->last_percentage.has_value());
  }
}

using test_support::DecodeCase;
using TextDecoder = test_support::Decoder;

// Picks the text round trip out of the codecs, so a decode case sees the record as it was
// understood: the input may leave out fields or reorder them, while the output is always the full
// canonical text.
template <class T>
TextDecoder text_codec() {
  return codecs<T>().text_round_trip;
}

// Parses the text into a value first, then reads the record from the value.
template <class T>
TextDecoder value_codec() {
  // The record is written as text although it was read from a value. That way a case can expect
  // the same string from either reader; entry_to_value would give the keys in sorted order instead
  // of field order.
  return [](std::string_view text) -> Result<std::string> {
    auto parsed = json::parse(text);
    if (!parsed) return tl::unexpected(parsed.error());
    auto entry = entry_from_value<T>(*parsed);
    if (!entry) return tl::unexpected(entry.error());
    return entry_to_json(*entry);
  };
}

// The end of a note object without its opening brace. It supplies the required fields other than
// uuid and leaves out title, related_book_uuid and deleted_at, so a case can add those in front
// without creating a duplicate key.
constexpr std::string_view kNoteTail =
    R"("content":"c","note_type":"note","created_at":1,"updated_at":2,"device_id":"d"})";
// What note "n" with the tail above is written as, the three left-out optionals now shown as null.
// It is the expected output of several cases and also the input of those that add white space or
// trailing text.
constexpr std::string_view kNoteNulls =
    R"({"uuid":"n","title":null,"content":"c","note_type":"note","related_book_uuid":null,)"
    R"("created_at":1,"updated_at":2,"deleted_at":null,"device_id":"d"})";
// Has no braces, so that a case can append further members. Style is left out: the reader accepts
// a highlight without it, as the stored-payload test at the end relies on, but refuses an explicit
// null.
constexpr std::string_view kHighlightRequired =
    R"("uuid":"h","book_uuid":"b","source_type":"reader","text":"t","color":"yellow",)"
    R"("created_at":1,"updated_at":2,"device_id":"d")";

// The members must end with a comma, since the tail follows directly. They come first in the
// object, so a case that sets deleted_at puts it ahead of content and thereby also shows that the
// order of keys does not matter when reading an object.
std::string note_with(std::string_view members) {
  return std::string("{") + std::string(members) + std::string(kNoteTail);
}

// Each row gives a name, a decoder, an input, the expected text and whether the read succeeds. On
// success the text is the whole record as written back. On failure it is the message, given
// without the line and column that the text reader appends. Where the wording goes on with
// details, only its beginning is listed, as with "EOF while parsing". The message matters as much
// as the refusal: with several fields missing it has to name the first in field order, so a
// highlight lacking text and device_id reports `text`.
std::vector<DecodeCase> decode_cases() {
  // Used for most rows, among them the integer limits. 9223372036854775808 is 2^63: still an
  // integer, but too large for i64, so it is an invalid value. 18446744073709551616 is 2^64,
  // beyond the unsigned range as well; it is read as a floating point number and so is an invalid
  // type. 1e3 and 1700000000.0 are refused in the same way although they are whole numbers. The
  // other direction is allowed: an integer 12 is accepted for a percentage and written as 12.0.
  const auto note = text_codec<CloudNoteEntry>();
  // Needed where the two readers word a refusal differently. For a note array of ten elements the
  // text reader stops after the ninth and reports trailing characters, while the value reader
  // knows the full length and reports "invalid length 10".
  const auto note_value = value_codec<CloudNoteEntry>();
  // The lengths in the array messages need care. A note array of 8 elements reports length 8, the
  // position of the missing device_id. A highlight array of 8 elements reports 9: its next field,
  // style, may be absent, so the reader passes over it and fails at href. In the same way 13
  // message elements report 14 and 7 slice elements report 8. An optional field gets no such
  // leniency in array form, so a device array without its final deleted_at is refused, whereas the
  // object form may omit that key.
  return {
      // Object form: optional, required and unknown keys.
      {"missing title reads as none", note, note_with(R"("uuid":"n",)"), std::string(kNoteNulls),
       true},
      {"null title reads as none", note, note_with(R"("uuid":"n","title":null,)"),
       std::string(kNoteNulls), true},
      {"null uuid", note, note_with(R"("uuid":null,)"), "invalid type: null, expected a string",
       false},
      {"missing device_id", note,
       R"({"uuid":"n","content":"c","note_type":"note","created_at":1,"updated_at":2})",
       "missing field `device_id`", false},
      {"duplicate key", note, note_with(R"("uuid":"n","uuid":"m",)"), "duplicate field `uuid`",
       false},
      {"unknown keys skipped", note,
       note_with(R"("uuid":"n","sync_status":{"a":[1,{"b":null}]},"x":1.5,"y":"s",)"),
       std::string(kNoteNulls), true},
      {"keys compared byte for byte", text_codec<CloudDeviceEntry>(),
       R"({"Device_uuid":"x","device_name":"n","created_at":1,"updated_at":2,"last_seen_at":3})",
       "missing field `device_uuid`", false},
      {"first missing field in field order", text_codec<CloudHighlightEntry>(),
       R"({"uuid":"h","book_uuid":"b","source_type":"reader","color":"y","created_at":1,)"
       R"("updated_at":2})",
       "missing field `text`", false},
      {"device without name and creation time", text_codec<CloudDeviceEntry>(),
       R"({"device_uuid":"x","updated_at":2,"last_seen_at":3})", "missing field `device_name`",
       false},
      // Integers.
      {"negative time", note, note_with(R"("uuid":"n","deleted_at":-5,)"),
       R"({"uuid":"n","title":null,"content":"c","note_type":"note","related_book_uuid":null,)"
       R"("created_at":1,"updated_at":2,"deleted_at":-5,"device_id":"d"})",
       true},
      {"time with a fraction", note, note_with(R"("uuid":"n","deleted_at":1700000000.0,)"),
       "invalid type: floating point `1700000000.0`, expected i64", false},
      {"time with an exponent", note, note_with(R"("uuid":"n","deleted_at":1e3,)"),
       "invalid type: floating point `1000.0`, expected i64", false},
      {"time above the signed range", note,
       note_with(R"("uuid":"n","deleted_at":9223372036854775808,)"),
       "invalid value: integer `9223372036854775808`, expected i64", false},
      {"time above the unsigned range", note,
       note_with(R"("uuid":"n","deleted_at":18446744073709551616,)"),
       "invalid type: floating point", false},
      {"time given as text", text_codec<CloudAskBookMessageEntry>(),
       R"({"message_uuid":"m","thread_uuid":"t","role":"user","content":"c","payload_json":"{}",)"
       R"("generation_started_at":"1","sort_order":0,"created_at":1,"updated_at":1,)"
       R"("device_id":"d"})",
       "invalid type: string \"1\", expected i64", false},
      {"section index below range", text_codec<CloudBookTtsProgressEntry>(),
       R"({"uuid":"u","book_uuid":"b","section_index":-1,"updated_at":1,"device_id":"d"})",
       "invalid value: integer `-1`, expected u32", false},
      {"section index above range", text_codec<CloudBookTtsProgressEntry>(),
       R"({"uuid":"u","book_uuid":"b","section_index":4294967296,"updated_at":1,"device_id":"d"})",
       "invalid value: integer `4294967296`, expected u32", false},
      {"estimated chars null", text_codec<CloudReadingSessionSliceEntry>(),
       R"({"uuid":"s","session_uuid":"e","book_uuid":"b","device_uuid":"d","local_date":"x",)"
       R"("started_at":1,"read_seconds":2,"estimated_chars":null,"session_count":1,"updated_at":1})",
       "invalid type: null, expected i64", false},
      {"estimated chars missing", text_codec<CloudReadingSessionSliceEntry>(),
       R"({"uuid":"s","session_uuid":"e","book_uuid":"b","device_uuid":"d","local_date":"x",)"
       R"("started_at":1,"read_seconds":2,"session_count":1,"updated_at":1,)"
       R"("baseline_percentage":12})",
       R"({"uuid":"s","session_uuid":"e","book_uuid":"b","device_uuid":"d","local_date":"x",)"
       R"("started_at":1,"read_seconds":2,"estimated_chars":0,"session_count":1,)"
       R"("baseline_percentage":12.0,"max_percentage":null,"updated_at":1,"deleted_at":null})",
       true},
      // Other kinds.
      {"percentage as text", text_codec<CloudReadingPositionEntry>(),
       R"({"book_uuid":"b","last_percentage":"0.5","updated_at":1,"device_uuid":"d"})",
       "invalid type: string \"0.5\", expected f64", false},
      {"setting value as number", text_codec<CloudSettingEntry>(),
       R"({"key":"k","value":5,"updated_at":1})", "invalid type: integer `5`, expected a string",
       false},
      {"setting value as object", text_codec<CloudSettingEntry>(),
       R"({"key":"k","value":{"a":1},"updated_at":1})", "invalid type: map, expected a string",
       false},
      {"font names null", text_codec<CloudUserFontEntry>(),
       R"({"uuid":"f","original_filename":"a","display_name":"A","file_extension":"ttf",)"
       R"("file_size":1,"imported_at":1,"post_script_names":null,"sha256":"s","updated_at":1})",
       "invalid type: null, expected a sequence", false},
      {"font names with a number", value_codec<CloudUserFontEntry>(),
       R"({"uuid":"f","original_filename":"a","display_name":"A","file_extension":"ttf",)"
       R"("file_size":1,"imported_at":1,"post_script_names":["A",1],"sha256":"s","updated_at":1})",
       "invalid type: integer `1`, expected a string", false},
      {"style null", text_codec<CloudHighlightEntry>(),
       std::string("{") + std::string(kHighlightRequired) + R"(,"style":null})",
       "invalid type: null, expected a string", false},
      // Array form.
      {"one element short", note, R"(["n",null,"c","note",null,1,2,null])",
       "invalid length 8, expected struct CloudNoteEntry with 9 elements", false},
      {"every element present", note, R"(["n",null,"c","note",null,1,2,null,"d"])",
       std::string(kNoteNulls), true},
      {"one element too many in text", note, R"(["n",null,"c","note",null,1,2,null,"d",1])",
       "trailing characters", false},
      {"one element too many in a value", note_value,
       R"(["n",null,"c","note",null,1,2,null,"d",1])",
       "invalid length 10, expected fewer elements in array", false},
      {"short value array", note_value, R"(["n",null])",
       "invalid length 2, expected struct CloudNoteEntry with 9 elements", false},
      {"highlight array ending at the style", text_codec<CloudHighlightEntry>(),
       R"(["h","b","reader",null,null,null,"t","y"])",
       "invalid length 9, expected struct CloudHighlightEntry with 15 elements", false},
      {"highlight array one short", text_codec<CloudHighlightEntry>(),
       R"(["h","b","reader",null,null,null,"t","y","highlight",null,null,1,2,null])",
       "invalid length 14, expected struct CloudHighlightEntry with 15 elements", false},
      {"highlight array with a null style", text_codec<CloudHighlightEntry>(),
       R"(["h","b","reader",null,null,null,"t","y",null,null,null,1,2,null,"d"])",
       "invalid type: null, expected a string", false},
      {"message array ending at the revision", text_codec<CloudAskBookMessageEntry>(),
       R"(["m","t",null,"user","c","{}",null,null,null,null,null,null,null])",
       "invalid length 14, expected struct CloudAskBookMessageEntry with 19 elements", false},
      {"slice array ending at the estimate", text_codec<CloudReadingSessionSliceEntry>(),
       R"(["s","e","b","d","x",1,2])",
       "invalid length 8, expected struct CloudReadingSessionSliceEntry with 13 elements", false},
      {"device array", text_codec<CloudDeviceEntry>(), R"(["x","n",null,null,null,1,2,3,null])",
       R"({"device_uuid":"x","device_name":"n","platform":null,"model":null,"app_version":null,)"
       R"("created_at":1,"updated_at":2,"last_seen_at":3,"deleted_at":null})",
       true},
      {"device array one short", text_codec<CloudDeviceEntry>(),
       R"(["x","n",null,null,null,1,2,3])",
       "invalid length 8, expected struct CloudDeviceEntry with 9 elements", false},
      {"membership array", text_codec<CloudBookFolderMembershipEntry>(),
       R"(["b",null,1700000000,null,"d"])",
       R"({"book_uuid":"b","folder_uuid":null,"updated_at":1700000000,"deleted_at":null,)"
       R"("device_id":"d"})",
       true},
      {"membership array one short", text_codec<CloudBookFolderMembershipEntry>(),
       R"(["b",null,1700000000,null])",
       "invalid length 4, expected struct CloudBookFolderMembershipEntry with 5 elements", false},
      {"bookmark value array too long", value_codec<CloudBookmarkEntry>(),
       R"(["u","b","c",null,null,null,null,1,2,null,"d",0])",
       "invalid length 12, expected fewer elements in array", false},
      {"font array one short", text_codec<CloudUserFontEntry>(),
       R"(["f","a","A","ttf",1,1,[],"s",null,null,1])",
       "invalid length 11, expected struct CloudUserFontEntry with 12 elements", false},
      // Neither an object nor an array.
      {"string payload", note_value, R"("x")",
       "invalid type: string \"x\", expected struct CloudNoteEntry", false},
      {"number payload", text_codec<CloudTranslationBlockEntry>(), "7",
       "invalid type: integer `7`, expected struct CloudTranslationBlockEntry", false},
      {"null payload", text_codec<CloudBookTagEntry>(), "null",
       "invalid type: null, expected struct CloudBookTagEntry", false},
      // Text syntax.
      {"white space around the text", note, std::string(" \t\r\n") + std::string(kNoteNulls) + "\n",
       std::string(kNoteNulls), true},
      {"text after the record", note, std::string(kNoteNulls) + "x", "trailing characters", false},
      {"two records", note, std::string(kNoteNulls) + std::string(kNoteNulls),
       "trailing characters", false},
      {"empty text", note, "", "EOF while parsing", false},
      {"truncated text", note, R"({"uuid":"n")", "EOF while parsing", false},
      {"invalid escape", note, note_with(R"("uuid":"\x",)"), "invalid escape", false},
      {"lone leading surrogate", note, note_with(R"("uuid":"\ud800",)"),
       "unexpected end of hex escape", false},
      {"leading surrogate before another escape", note, note_with(R"("uuid":"\ud800\u0041",)"),
       "lone leading surrogate", false},
      {"lone trailing surrogate", note, note_with(R"("uuid":"\udc00",)"), "lone leading surrogate",
       false},
      {"unescaped control character", note, note_with("\"uuid\":\"a\x01\","), "control character",
       false},
      {"escapes decoded", note, note_with(R"("uuid":"\u00e9\ud834\udd1e\/",)"),
       R"({"uuid":"é𝄞/","title":null,"content":"c","note_type":"note","related_book_uuid":null,)"
       R"("created_at":1,"updated_at":2,"deleted_at":null,"device_id":"d"})",
       true},
  };
}

// The rows are independent of each other, so a new rule can be added to the table at any place
// without touching this test.
TEST(EntityCodecs, DecodingAcceptsAndRefusesAsTheReaderRulesSay) {
  test_support::expect_decodes(decode_cases());
}

// Reads the same input through both readers. The text reader knows where it stopped, whereas a
// parsed value has no trace of its source, so a failure inside a change record's payload names the
// problem but not the place.
TEST(EntityCodecs, TextFailuresCarryTheirPositionAndValueFailuresNone) {
  const std::string text = note_with(R"("uuid":null,)");
  auto from_text = entry_from_json<CloudNoteEntry>(text);
  ASSERT_FALSE(from_text);
  // Column 12 is the last letter of null: the brace is column 1, "uuid" with its quotes fills 2 to
  // 7, the colon is 8 and null fills 9 to 12.
  EXPECT_EQ(from_text.error().message, "invalid type: null, expected a string at line 1 column 12");
  auto from_value = entry_from_value<CloudNoteEntry>(*json::parse(text));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message, "invalid type: null, expected a string");
}

TEST(EntityCodecs, NestingBeyondTheLimitInsideAnUnknownKeyFails) {
  // Builds that many nested empty arrays under a key the record does not have. The reader skips
  // the value, but it still has to walk through it, so the depth limit applies to ignored data
  // too.
  const auto nested = [](int levels) {
    return note_with(R"("uuid":"n","extra":)" + std::string(levels, '[') +
                     std::string(levels, ']') + ",");
  };
  // The record's own object is the first level.
  auto deepest = entry_from_json<CloudNoteEntry>(nested(126));
  // 126 arrays inside the record's object make 127 levels, which still read; one more array makes
  // 128 and is refused.
  EXPECT_TRUE(deepest) << deepest.error().message;
  auto too_deep = entry_from_json<CloudNoteEntry>(nested(127));
  ASSERT_FALSE(too_deep);
  EXPECT_THAT(too_deep.error().message, StartsWith("recursion limit exceeded"));
}

// Scrubbing works on the JSON value and knows nothing of the record types, so its result has to
// satisfy the strict readers afterwards. Contents must be emptied to a value of the same kind: a
// required string set to null, or a key removed, would make the tombstone unreadable.
TEST(EntityCodecs, ScrubbedTombstonesReadBackWithTheirIdentity) {
  const auto block = entry_from_json<CloudNoteBlockEntry>(
      R"({"block_uuid":"k","note_uuid":"n","related_book_uuid":"b","block_type":"paragraph",)"
      R"("payload_json":"{\"text\":\"secret\"}","sort_order":3,"created_at":1,"updated_at":2,)"
      R"("deleted_at":2,"device_id":"d"})");
  ASSERT_TRUE(block) << block.error().message;
  nlohmann::json value = entry_to_value(*block);
  scrub_tombstone_payload(value, std::nullopt);
  auto scrubbed = entry_from_value<CloudNoteBlockEntry>(value);
  ASSERT_TRUE(scrubbed) << scrubbed.error().message;
  // The identifiers, the sort order and the times stay, as they say which block was deleted and
  // when. The block type and the device become empty strings, and the payload becomes an empty
  // JSON object held as text.
  EXPECT_EQ(entry_to_json(*scrubbed),
            R"({"block_uuid":"k","note_uuid":"n","related_book_uuid":"b","block_type":"",)"
            R"("payload_json":"{}","sort_order":3,"created_at":1,"updated_at":2,"deleted_at":2,)"
            R"("device_id":""})");

  const auto thread = entry_from_json<CloudAskBookThreadEntry>(
      R"({"uuid":"t","title":"Why","summary":"s","related_book_uuid":"b",)"
      R"("anchor_payload_json":"{\"cfi\":\"x\"}","context_json":"{\"k\":1}","created_at":0,)"
      R"("updated_at":4,"deleted_at":4,"device_id":"d"})");
  ASSERT_TRUE(thread) << thread.error().message;
  value = entry_to_value(*thread);
  scrub_tombstone_payload(value, std::nullopt);
  auto thread_back = entry_from_value<CloudAskBookThreadEntry>(value);
  ASSERT_TRUE(thread_back) << thread_back.error().message;
  // The optional title turns from "Why" into an empty string and not into null, so a scrubbed
  // thread differs from one that never had a title. The book reference is kept.
  EXPECT_EQ(entry_to_json(*thread_back),
            R"({"uuid":"t","title":"","summary":"","related_book_uuid":"b",)"
            R"("anchor_payload_json":"{}","context_json":"{}","created_at":0,"updated_at":4,)"
            R"("deleted_at":4,"device_id":""})");

  // Every record type keeps its shape when scrubbed.
  for (const CanonicalDocument& doc : canonical_documents()) {
    SCOPED_TRACE(doc.name);
    nlohmann::json tombstone = *json::parse(doc.text);
    scrub_tombstone_payload(tombstone, std::nullopt);
    auto back = doc.codecs.value_round_trip(tombstone);
    ASSERT_TRUE(back) << back.error().message;
    // Writing a record as a value gives it every field, so equality proves more than readability:
    // had scrubbing dropped an optional key, the read would succeed, but the key would return as
    // null and the two objects would differ.
    EXPECT_EQ(*back, tombstone);
  }
}

// Sets what the selection looks at, namely type, times and payload, along with the uuid. The times
// are those of the change record and are independent of any times within the payload. The scope is
// not set here; a test that stores the record has to fill it in.
CloudFileBackedChangeRecord change(std::string_view entity_type, std::string_view uuid,
                                   int64_t updated_at, std::optional<int64_t> deleted_at,
                                   nlohmann::json payload) {
  CloudFileBackedChangeRecord record;
  record.entity_type = entity_type;
  record.entity_uuid = uuid;
  record.updated_at = updated_at;
  record.deleted_at = deleted_at;
  record.payload.value = std::move(payload);
  return record;
}

// A payload that the strict reader accepts. Its own times are left at their defaults, so when a
// note passes a cursor of 100 this can only be due to the times of the change record around it.
nlohmann::json note_payload(std::string_view uuid) {
  CloudNoteEntry note;
  note.uuid = uuid;
  note.content = "c";
  note.note_type = "note";
  note.device_id = "d";
  return entry_to_value(note);
}

// Keeps the order of the notes, so that comparing the result checks the order of the selection
// along with its content.
std::vector<std::string> uuids(const std::vector<CloudNoteEntry>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.uuid);
  return out;
}

// With the cursor at 100, "a" is kept because its deletion at 100 is later than its update at 90,
// "d" because a time equal to the cursor counts, and "e" because its update at 101 outweighs the
// earlier deletion at 50. "b" at 99 is dropped. The highlight and the record typed "Note" hold
// payloads that could not be read as notes; they do no harm because the type, compared with its
// case, is checked before the payload is read.
TEST(EntityCodecs, SelectionFromChangeRecordsFollowsTypeAndCursor) {
  const std::vector<CloudFileBackedChangeRecord> records = {
      change("note", "a", 90, 100, note_payload("a")),
      change("note", "b", 99, std::nullopt, note_payload("b")),
      change("highlight", "h", 200, std::nullopt, "not a highlight"),
      change("Note", "c", 200, std::nullopt, "not a note either"),
      change("note", "d", 100, std::nullopt, note_payload("d")),
      change("note", "e", 101, 50, note_payload("e")),
  };
  auto from_cursor = decode_entity_payloads<CloudNoteEntry>(records, 100);
  ASSERT_TRUE(from_cursor) << from_cursor.error().message;
  EXPECT_THAT(uuids(*from_cursor), ElementsAreArray({"a", "d", "e"}));

  // Without a cursor "b" comes back too. "a" and "e" are included although they are deleted: the
  // selection does not filter out tombstones, so callers have to look at deleted_at themselves.
  auto all = decode_entity_payloads<CloudNoteEntry>(records);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_THAT(uuids(*all), ElementsAreArray({"a", "b", "d", "e"}));

  // No match is a success with an empty list, not an error.
  auto none = decode_entity_payloads<CloudBookmarkEntry>(records);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The two readable notes in front of the broken one are discarded with the failure, so a caller
// never receives a partial list. The fourth record is broken in another way and would give another
// message, which proves that reading stopped at the third.
TEST(EntityCodecs, SelectionFailsWholeAtTheFirstPayloadThatDoesNotRead) {
  nlohmann::json broken = note_payload("c");
  broken.erase("device_id");
  const std::vector<CloudFileBackedChangeRecord> records = {
      change("note", "a", 1, std::nullopt, note_payload("a")),
      change("note", "b", 1, std::nullopt, note_payload("b")),
      change("note", "c", 1, std::nullopt, broken),
      change("note", "d", 1, std::nullopt, "also broken"),
  };
  // No cursor is passed here. With one, records older than it are skipped before their payload is
  // read, so a broken payload among them would not fail the selection.
  auto result = decode_entity_payloads<CloudNoteEntry>(records);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "missing field `device_id`");

  CloudDeviceEntry device;
  device.device_uuid = "dv";
  CloudSettingEntry setting;
  setting.key = "k";
  // entry_to_value writes every field, so the key is certain to be there and erasing it leaves
  // exactly one required field missing. The device record in front is passed over by its type, and
  // the error comes from the second setting.
  nlohmann::json valueless = entry_to_value(setting);
  valueless.erase("value");
  const std::vector<CloudFileBackedChangeRecord> account = {
      change("cloud_device", "dv", 1, std::nullopt, entry_to_value(device)),
      change("setting", "k", 1, std::nullopt, entry_to_value(setting)),
      change("setting", "j", 1, std::nullopt, valueless),
  };
  auto settings = decode_entity_payloads<CloudSettingEntry>(account);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message, "missing field `value`");
}

// Follows a payload through storage: record to value, value into a change record, change record to
// text, and all the way back. The created_at of -1 has to survive as a signed number, and the
// style, absent from the input, has to come back with the value it was first read with.
TEST(EntityCodecs, PayloadsReadFromStoredChangeRecords) {
  // A payload as it comes out of a pulled transaction's canonical text.
  const auto highlight = entry_from_json<CloudHighlightEntry>(
      R"({"uuid":"h","book_uuid":"b","source_type":"reader","text":"«t»","color":"yellow",)"
      R"("created_at":-1,"updated_at":3,"device_id":"d"})");
  ASSERT_TRUE(highlight) << highlight.error().message;
  CloudFileBackedChangeRecord record =
      change("highlight", "h", 3, std::nullopt, entry_to_value(*highlight));
  // Taken from the entity kind of the type, so the scope and the entity type given to change()
  // belong together: "highlight" goes with Structured.
  record.scope = kEntityKind<CloudHighlightEntry>.scope;
  std::string text;
  append_change_records(text, {record});
  auto pulled = change_records_from_json(text);
  ASSERT_TRUE(pulled) << pulled.error().message;
  // The cursor equals the record's updated_at of 3, so the record is just inside the selection.
  auto highlights = decode_entity_payloads<CloudHighlightEntry>(*pulled, 3);
  ASSERT_TRUE(highlights) << highlights.error().message;
  ASSERT_EQ(highlights->size(), 1u);
  EXPECT_TRUE(json::equal(highlights->front(), *highlight));
  EXPECT_EQ(entry_to_json(highlights->front()), entry_to_json(*highlight));
}

}  // namespace
}  // namespace bq::sync::records
