/*
 * Checks that records, enums and choices declared through the BQ_JSON_ macros turn into JSON and
 * back with exact text and exact error messages. Each declaration fixes the field names, their
 * order and their options, and the tests pass the declared types through the readers, the writers,
 * the debug printer and equal(). Failing inputs go through text_error and value_error, because a
 * read from text adds a line and column to the message while a read from a parsed value does not.
 * The expected strings follow declaration order, so moving or renaming a field changes them too.
 * The tests share types and helpers but no mutable state.
 */
#include "core/json/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/pretty_text.h"

namespace bq::json::testing {

struct Note {
  std::string uuid;
  std::optional<std::string> title;
  std::string content;
  std::string note_type;
  std::optional<std::string> related_book_uuid;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string device_id;
};
// The quoted name is the one that type errors print, as in `expected struct CloudNoteEntry`; the
// C++ name does not appear there. The order of the fields is also the order of places in the array
// form.
BQ_JSON_RECORD(Note, "CloudNoteEntry", field("uuid", &Note::uuid), field("title", &Note::title),
               field("content", &Note::content), field("note_type", &Note::note_type),
               field("related_book_uuid", &Note::related_book_uuid),
               field("created_at", &Note::created_at), field("updated_at", &Note::updated_at),
               field("deleted_at", &Note::deleted_at), field("device_id", &Note::device_id))

struct Sort {
  std::string field;
  std::string order;
};
// Strict means that a key outside these two fails the read, where a plain record skips it.
BQ_JSON_STRICT_RECORD(Sort, "LibrarySortPreference", field("field", &Sort::field),
                      field("order", &Sort::order))

enum class Domain { AppShell, Reader, Devices };
// Each item pairs a value with its JSON text and its debug name: Devices is `devices` in JSON and
// `Devices` in debug text. The item order is the order of the list in `unknown variant` messages.
BQ_JSON_ENUM(Domain, "Domain", item(Domain::AppShell, "app_shell", "AppShell"),
             item(Domain::Reader, "reader", "Reader"), item(Domain::Devices, "devices", "Devices"))

struct Numbers {
  uint32_t count = 0;
  int64_t when = 0;
  double size = 0;
  bool flag = false;
  std::vector<std::string> names;
  std::map<std::string, int32_t> weights;
  std::vector<Domain> domains;
  // Not zero, so a test can tell that a left-out level kept this initializer and was not simply
  // zeroed.
  int32_t level = 7;
  std::optional<nlohmann::json> extra;
};
// With defaulted, level may be missing from the input. With null_when_absent, an empty extra is
// written as null instead of being dropped. count has neither option, so leaving it out is an
// error.
BQ_JSON_RECORD(Numbers, "Numbers", field("count", &Numbers::count), field("when", &Numbers::when),
               field("size", &Numbers::size), field("flag", &Numbers::flag),
               field("names", &Numbers::names), field("weights", &Numbers::weights),
               field("domains", &Numbers::domains), field("level", &Numbers::level, defaulted),
               field("extra", &Numbers::extra, null_when_absent))

struct Folder {
  std::string folder_uuid;
  std::optional<std::string> tag;
};
struct Everything {};
// The three strings name the choice, the variant as messages and debug text show it, and its JSON
// tag: a wrong body reports `struct variant Collection::Folder`, while the JSON itself says
// `folder`.
BQ_JSON_VARIANT(Folder, "Collection", "Folder", "folder",
                field("folder_uuid", &Folder::folder_uuid), field("tag", &Folder::tag))
BQ_JSON_VARIANT(Everything, "Collection", "All", "all")
using Collection = std::variant<Everything, Folder>;
// The tag wraps the value here, as in {"folder":{"folder_uuid":"f"}}, and the variant without
// fields is the bare string "all". The order inside std::variant matters: a default Collection
// holds Everything, and messages list `all` before `folder`.
BQ_JSON_CHOICE(Collection, "Collection", "")

struct TaggedFolder {
  std::string folder_uuid;
};
struct TaggedAll {};
// Only this variant is strict, so an extra key beside folder_uuid is an error. The kind key is not
// treated as unknown, although the message lists only `folder_uuid`.
BQ_JSON_STRICT_VARIANT(TaggedFolder, "Scope", "Folder", "folder",
                       field("folder_uuid", &TaggedFolder::folder_uuid))
BQ_JSON_VARIANT(TaggedAll, "Scope", "All", "all")
using Scope = std::variant<TaggedAll, TaggedFolder>;
// Here the tag is a member beside the variant's own fields, as in
// {"kind":"folder","folder_uuid":"g"}, and the variant without fields becomes {"kind":"all"}.
BQ_JSON_CHOICE(Scope, "Scope", "kind")

struct Holder {
  Collection collection;
  Scope scope;
};
BQ_JSON_RECORD(Holder, "Holder", field("collection", &Holder::collection),
               field("scope", &Holder::scope))

constexpr std::string_view kNote =
    R"({"uuid":"n1","title":"T","content":"c","note_type":"plain","related_book_uuid":null,)"
    R"("created_at":1,"updated_at":2,"deleted_at":null,"device_id":"d"})";

// Success gives "ok" and not an empty string, so a read that should have failed shows up plainly
// in the comparison.
template <class T>
std::string text_error(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? std::string("ok") : r.error().display();
}

// The text must be valid JSON, since nlohmann::json::parse throws on a syntax error. A repeated
// key is already gone when the record is read, because the parsed object keeps one value per key.
template <class T>
std::string value_error(std::string_view text) {
  auto r = read_value<T>(nlohmann::json::parse(text));
  return r ? std::string("ok") : r.error().display();
}

struct Tagged {
  std::string name;
  std::vector<std::string> tags;
  int64_t at = 0;
};
// The two options on tags work as a pair: omit_when_empty drops an empty list from the object
// form, and defaulted lets the reader accept the text that results.
BQ_JSON_RECORD(Tagged, "Tagged", field("name", &Tagged::name),
               field("tags", &Tagged::tags, defaulted | omit_when_empty), field("at", &Tagged::at))

TEST(RecordWrite, EmptyListLeftOutWhereDeclared) {
  EXPECT_EQ(write(Tagged{"a", {}, 1}), R"({"name":"a","at":1})");
  EXPECT_EQ(write(Tagged{"a", {"x"}, 1}), R"({"name":"a","tags":["x"],"at":1})");
  // The empty list keeps its place here. Without it, at would move from index 2 to index 1, where
  // tags belongs.
  EXPECT_EQ(write_array(Tagged{"a", {}, 1}), R"(["a",[],1])");
  auto back = read_text<Tagged>(R"({"name":"a","at":1})");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->tags.empty());
}

// A member added to a record after others read and wrote its array form:
// arrays keep their old length, and the member is read and written by name.
struct AddedLater {
  std::string name;
  int64_t at = 0;
  std::optional<int64_t> base;
};
BQ_JSON_RECORD(AddedLater, "AddedLater", field("name", &AddedLater::name),
               field("at", &AddedLater::at), field("base", &AddedLater::base, object_form_only))

TEST(RecordRead, AMemberOfTheObjectFormOnlyHasNoPlaceInTheArrayForm) {
  EXPECT_EQ(write(AddedLater{"a", 2, 1}), R"({"name":"a","at":2,"base":1})");
  EXPECT_EQ(write(AddedLater{"a", 2, std::nullopt}), R"({"name":"a","at":2})");
  EXPECT_EQ(write_array(AddedLater{"a", 2, 1}), R"(["a",2])");
  auto by_name = read_text<AddedLater>(R"({"name":"a","at":2,"base":1})");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->base, 1);
  auto old_array = read_text<AddedLater>(R"(["a",2])");
  ASSERT_TRUE(old_array) << old_array.error().display();
  EXPECT_EQ(old_array->base, std::nullopt);
  // The length counts only name and at, and column 5 is the closing bracket.
  EXPECT_EQ(text_error<AddedLater>(R"(["a"])"),
            "invalid length 1, expected struct AddedLater with 2 elements at line 1 column 5");
  // A third element is refused and not read into base; column 8 is where it stands.
  EXPECT_EQ(text_error<AddedLater>(R"(["a",2,1])"), "trailing characters at line 1 column 8");
}

TEST(RecordRead, ReadsObjectAndArrayForms) {
  auto note = read_text<Note>(kNote);
  ASSERT_TRUE(note) << note.error().display();
  EXPECT_EQ(note->uuid, "n1");
  EXPECT_EQ(note->title, "T");
  EXPECT_FALSE(note->deleted_at);
  EXPECT_EQ(note->updated_at, 2);

  // Empty optionals need null to hold their places: related_book_uuid is at index 4 and deleted_at
  // at index 7.
  auto from_array = read_text<Note>(R"(["n1","T","c","plain",null,1,2,null,"d"])");
  ASSERT_TRUE(from_array) << from_array.error().display();
  EXPECT_TRUE(equal(*note, *from_array));

  auto from_value = read_value<Note>(nlohmann::json::parse(kNote));
  ASSERT_TRUE(from_value);
  EXPECT_TRUE(equal(*note, *from_value));
}

TEST(RecordRead, AbsentOptionalAndDefaultedMembers) {
  // level and extra are both left out. extra has no defaulted option, yet its absence is accepted
  // because it is a std::optional. size is given as the integer 3, which a double member takes.
  auto n = read_text<Numbers>(
      R"({"count":1,"when":-2,"size":3,"flag":true,"names":[],"weights":{"a":1},"domains":[]})");
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(n->level, 7);
  EXPECT_FALSE(n->extra);
  EXPECT_EQ(n->size, 3.0);
  EXPECT_EQ(n->weights.at("a"), 1);
  // The unknown x comes first and holds nested containers, so the reader has to skip the whole
  // value to find uuid after it.
  auto unknown_skipped = read_text<Note>(R"({"x":[1,{"y":null}],"uuid":"u","content":"c",)"
                                         R"("note_type":"t","created_at":1,"updated_at":1,)"
                                         R"("device_id":"d"})");
  ASSERT_TRUE(unknown_skipped) << unknown_skipped.error().display();
  EXPECT_FALSE(unknown_skipped->title);
}

struct MessageCase {
  const char* text;
  const char* from_text;   // message when read from text
  const char* from_value;  // message when read from a parsed value ("" = not applicable)
};

TEST(RecordRead, MessageVocabularyForNote) {
  // Columns count from 1 and usually name the last character taken: in {"uuid":5} the 5 is column
  // 9. An array or object is refused before its bracket is taken, so "title":[] reports column 20,
  // the colon, and not 21. A missing field is reported at the closing brace, column 13 for
  // {"title":"t"}. The first error ends the read, so a case can leave out later required fields.
  // 9223372036854775808 is 2^63, one more than int64_t can hold.
  const MessageCase cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct CloudNoteEntry at line 1 column 3)",
       R"(invalid type: string "x", expected struct CloudNoteEntry)"},
      {"true", "invalid type: boolean `true`, expected struct CloudNoteEntry at line 1 column 4",
       "invalid type: boolean `true`, expected struct CloudNoteEntry"},
      {"null", "invalid type: null, expected struct CloudNoteEntry at line 1 column 4",
       "invalid type: null, expected struct CloudNoteEntry"},
      {"1.5",
       "invalid type: floating point `1.5`, expected struct CloudNoteEntry at line 1 column 3",
       "invalid type: floating point `1.5`, expected struct CloudNoteEntry"},
      {R"(["a"])",
       "invalid length 1, expected struct CloudNoteEntry with 9 elements at line 1 column 5",
       "invalid length 1, expected struct CloudNoteEntry with 9 elements"},
      {R"(["n1","T","c","plain",null,1,2,null,"d","extra"])",
       "trailing characters at line 1 column 41",
       "invalid length 10, expected fewer elements in array"},
      {R"({"title":"t"})", "missing field `uuid` at line 1 column 13", "missing field `uuid`"},
      {R"({"uuid":"a","uuid":"b"})", "duplicate field `uuid` at line 1 column 18", ""},
      {R"({"uuid":5})", "invalid type: integer `5`, expected a string at line 1 column 9",
       "invalid type: integer `5`, expected a string"},
      {R"({"uuid":"u","created_at":"1"})",
       R"(invalid type: string "1", expected i64 at line 1 column 28)",
       R"(invalid type: string "1", expected i64)"},
      {R"({"uuid":"u","created_at":1.0})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 28",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"uuid":"u","created_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"uuid":"u","title":[]})",
       "invalid type: sequence, expected a string at line 1 column 20",
       "invalid type: sequence, expected a string"},
      {"{\n  \"uuid\": \"u\",\n  \"title\": {}\n}",
       "invalid type: map, expected a string at line 3 column 11",
       "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Note>(c.text), c.from_text) << c.text;
    // The repeated uuid has no value message, since parsing leaves no duplicate to report.
    if (*c.from_value) {
      EXPECT_EQ(value_error<Note>(c.text), c.from_value) << c.text;
    }
  }
}

TEST(RecordRead, MessageVocabularyForMembers) {
  // Holds each required member except count. Missing fields are noticed only when the object ends,
  // so the last check expects column 69: 67 characters here plus the two braces.
  const std::string base = R"("when":0,"size":0,"flag":false,"names":[],"weights":{},"domains":[])";
  // 4294967296 is 2^32, one above the largest uint32_t. For the 5 in domains, the two readers
  // differ in wording and not just in position, and column 13 is the 5 itself.
  const MessageCase cases[] = {
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11",
       "invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"size":"big"})", R"(invalid type: string "big", expected f64 at line 1 column 13)",
       R"(invalid type: string "big", expected f64)"},
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"names":{}})", "invalid type: map, expected a sequence at line 1 column 9",
       "invalid type: map, expected a sequence"},
      {R"({"weights":[]})", "invalid type: sequence, expected a map at line 1 column 11",
       "invalid type: sequence, expected a map"},
      {R"({"names":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 15",
       "invalid type: integer `1`, expected a string"},
      {R"({"domains":["reader","bogus"]})",
       "unknown variant `bogus`, expected one of `app_shell`, `reader`, `devices` at line 1 "
       "column 28",
       "unknown variant `bogus`, expected one of `app_shell`, `reader`, `devices`"},
      {R"({"domains":[5]})", "expected value at line 1 column 13",
       "invalid type: integer `5`, expected string or map"},
      {R"({"weights":{"a":1,"a":2}})", "duplicate field `a` at line 1 column 21", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Numbers>(c.text), c.from_text) << c.text;
    if (*c.from_value) {
      EXPECT_EQ(value_error<Numbers>(c.text), c.from_value) << c.text;
    }
  }
  EXPECT_EQ(text_error<Numbers>("{" + base + "}"), "missing field `count` at line 1 column 69");
}

TEST(RecordRead, UnknownFieldsRejectedOnlyWhereDeclared) {
  // order is missing as well, but the unknown key is met first and reported at its closing quote,
  // column 20.
  EXPECT_EQ(text_error<Sort>(R"({"field":"title","x":1})"),
            "unknown field `x`, expected `field` or `order` at line 1 column 20");
  EXPECT_EQ(value_error<Sort>(R"({"field":"title","x":1})"),
            "unknown field `x`, expected `field` or `order`");
  EXPECT_EQ(text_error<Sort>(R"({"field":"title","order":"ascending"})"), "ok");
}

TEST(RecordRead, TaggedChoices) {
  auto h = read_text<Holder>(
      R"({"collection":{"folder":{"folder_uuid":"f"}},"scope":{"kind":"folder","folder_uuid":"g"}})");
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(std::get<Folder>(h->collection).folder_uuid, "f");
  EXPECT_EQ(std::get<TaggedFolder>(h->scope).folder_uuid, "g");
  EXPECT_EQ(
      write(*h),
      R"({"collection":{"folder":{"folder_uuid":"f"}},"scope":{"kind":"folder","folder_uuid":"g"}})");

  auto unit = read_text<Holder>(R"({"collection":"all","scope":{"kind":"all"}})");
  ASSERT_TRUE(unit) << unit.error().display();
  EXPECT_TRUE(std::holds_alternative<Everything>(unit->collection));
  EXPECT_EQ(write(*unit), R"({"collection":"all","scope":{"kind":"all"}})");

  // An unknown variant name is reported at its own closing quote, column 20 for "nope". Errors
  // about the content of scope are placed at the closing brace of the outer object instead: column
  // 48 for the missing kind and 70 for the unknown x, each one past the brace that closes scope.
  const MessageCase cases[] = {
      {R"({"collection":"nope"})",
       "unknown variant `nope`, expected `all` or `folder` at line 1 column 20",
       "unknown variant `nope`, expected `all` or `folder`"},
      {R"({"collection":{"folder":{}}})", "missing field `folder_uuid` at line 1 column 26",
       "missing field `folder_uuid`"},
      {R"({"collection":{"folder":"x"}})",
       R"(invalid type: string "x", expected struct variant Collection::Folder at line 1 column 27)",
       R"(invalid type: string "x", expected struct variant Collection::Folder)"},
      {R"({"collection":"folder"})",
       "invalid type: unit variant, expected struct variant at line 1 column 23",
       "invalid type: unit variant, expected struct variant"},
      {R"({"collection":"all","scope":{"folder_uuid":"g"}})",
       "missing field `kind` at line 1 column 48", "missing field `kind`"},
      {R"({"collection":"all","scope":{"kind":"folder","folder_uuid":"g","x":1}})",
       "unknown field `x`, expected `folder_uuid` at line 1 column 70",
       "unknown field `x`, expected `folder_uuid`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Holder>(c.text), c.from_text) << c.text;
    if (*c.from_value) {
      EXPECT_EQ(value_error<Holder>(c.text), c.from_value) << c.text;
    }
  }
}

TEST(RecordWrite, CanonicalForm) {
  Numbers n;
  n.count = 3;
  n.when = -4;
  // Written as 1.0 and not 1, so the text still shows a floating point number.
  n.size = 1.0;
  n.names = {"a\"b", "\n"};
  // Filled with z first but written with a first, since std::map iterates in key order. The lists
  // names and domains keep the order given.
  n.weights = {{"z", 1}, {"a", 2}};
  n.domains = {Domain::Reader, Domain::AppShell};
  EXPECT_EQ(write(n),
            R"({"count":3,"when":-4,"size":1.0,"flag":false,"names":["a\"b","\n"],)"
            R"("weights":{"a":2,"z":1},"domains":["reader","app_shell"],"level":7,"extra":null})");
  auto back = read_text<Numbers>(write(n));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(equal(n, *back));

  // Empty strings and zero times are still written; only the empty optionals title,
  // related_book_uuid and deleted_at are dropped.
  Note note;
  note.uuid = "u";
  EXPECT_EQ(
      write(note),
      R"({"uuid":"u","content":"","note_type":"","created_at":0,"updated_at":0,"device_id":""})");
}

TEST(RecordWrite, PrettyKeepsTheDeclaredOrderAndTooDeepAValueStaysCompact) {
  Sort sort{"title", "asc"};
  EXPECT_EQ(write_pretty(sort), "{\n  \"field\": \"title\",\n  \"order\": \"asc\"\n}");
  Numbers n;
  n.names = {"a"};
  // An empty object is still a present value, so extra prints as {} and not as null. Empty
  // containers stay on one line in the pretty form.
  n.extra = nlohmann::json::object();
  EXPECT_EQ(write_pretty(n),
            "{\n  \"count\": 0,\n  \"when\": 0,\n  \"size\": 0.0,\n  \"flag\": false,\n"
            "  \"names\": [\n    \"a\"\n  ],\n  \"weights\": {},\n  \"domains\": [],\n"
            "  \"level\": 7,\n  \"extra\": {}\n}");
  // Wraps the number in kDepthLimit + 1 arrays, so extra alone passes the limit before the record
  // around it adds a level. The explicit array() makes sure that each pass adds one array.
  nlohmann::json deep = 1;
  for (int i = 0; i < kDepthLimit + 1; ++i) deep = nlohmann::json::array({deep});
  n.extra = deep;
  EXPECT_EQ(write_pretty(n), write(n));
}

TEST(RecordDebug, CompactAndMultiLine) {
  // Debug text shows the empty tag as None, whereas the JSON form leaves it out.
  Folder f{"f1", std::nullopt};
  EXPECT_EQ(debug_text(f), R"(Folder { folder_uuid: "f1", tag: None })");
  Collection all = Everything{};
  EXPECT_EQ(debug_text(all), "All");

  Numbers n;
  n.size = 0.5;
  n.names = {"a"};
  n.domains = {Domain::Devices};
  // nlohmann::json reads a list of pairs that start with a string as an object, so this is {"k":1}
  // and not a nested array.
  n.extra = nlohmann::json{{"k", 1}};
  EXPECT_EQ(debug_text(n),
            R"(Numbers { count: 0, when: 0, size: 0.5, flag: false, names: ["a"], weights: {}, )"
            R"(domains: [Devices], level: 7, extra: Some(Object {"k": Number(1)}) })");
  // Each filled level puts one entry on a line, indented by four more spaces and ended by a comma,
  // even after the last entry. The empty weights stays {} on its line.
  EXPECT_EQ(debug_text(n, true),
            "Numbers {\n"
            "    count: 0,\n"
            "    when: 0,\n"
            "    size: 0.5,\n"
            "    flag: false,\n"
            "    names: [\n"
            "        \"a\",\n"
            "    ],\n"
            "    weights: {},\n"
            "    domains: [\n"
            "        Devices,\n"
            "    ],\n"
            "    level: 7,\n"
            "    extra: Some(\n"
            "        Object {\n"
            "            \"k\": Number(1),\n"
            "        },\n"
            "    ),\n"
            "}");
}

TEST(RecordEquality, FloatsCompareNumerically) {
  Numbers a;
  Numbers b;
  // The two zeros differ in their bits but compare equal, while NaN is unequal even to itself. So
  // equal() can return false for an object compared with itself.
  a.size = 0.0;
  b.size = -0.0;
  EXPECT_TRUE(equal(a, b));
  a.size = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(equal(a, a));
  // Both sizes are then set to 1, which leaves the added name as the only difference; otherwise
  // NaN alone would make the last check pass.
  b = a;
  b.size = 1;
  a.size = 1;
  b.names.push_back("x");
  EXPECT_FALSE(equal(a, b));
}

// A nested record given in the input starts from its own defaults; one left
// out keeps the enclosing record's default for that member.
struct Shade {
  std::string tone = "light";
  int32_t depth = 1;
};
// Only the object form is read for this type: the array ["x",1] fails with `expected struct
// Shade`.
BQ_JSON_OBJECT_RECORD(Shade, "Shade", field("tone", &Shade::tone, defaulted),
                      field("depth", &Shade::depth, defaulted))
struct Shades {
  Shade day;
  // These values differ from Shade's own initializers, so the result shows which default was used:
  // a missing night gives dark and 9, while {"depth":2} gives light and 2.
  Shade night{"dark", 9};
  double level = 0.5;
};
BQ_JSON_RECORD(Shades, "Shades", field("day", &Shades::day, defaulted),
               field("night", &Shades::night, defaulted), field("level", &Shades::level, defaulted))

TEST(RecordRead, DefaultsOfNestedAndArrayForms) {
  struct Case {
    const char* text;
    const char* written;  // or the failure
    bool ok;
  };
  // The array with one element is accepted because the members after it are defaulted, but four
  // elements are more than the three members. The messages carry no position, since these reads
  // start from a parsed value.
  const Case cases[] = {
      {"{}", R"({"day":{"tone":"light","depth":1},"night":{"tone":"dark","depth":9},"level":0.5})",
       true},
      {R"({"night":{"depth":2}})",
       R"({"day":{"tone":"light","depth":1},"night":{"tone":"light","depth":2},"level":0.5})",
       true},
      {R"([{"tone":"x"}])",
       R"({"day":{"tone":"x","depth":1},"night":{"tone":"dark","depth":9},"level":0.5})", true},
      {"[{},{},1,2]", "invalid length 4, expected fewer elements in array", false},
      {R"({"day":["x",1]})", "invalid type: sequence, expected struct Shade", false},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text;
    auto read = read_value<Shades>(*value);
    if (c.ok) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().display();
      EXPECT_EQ(write(*read), c.written) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().display(), c.written) << c.text;
    }
  }
}

TEST(RecordWrite, ArrayFormNonFiniteAndIllFormedText) {
  Numbers n;
  n.count = 2;
  // The byte ff cannot occur in UTF-8, so it is written as U+FFFD, the bytes ef bf bd. The pair c3
  // a9 is valid and passes unchanged.
  n.names = {"a\xff", "\xc3\xa9"};
  // JSON has no way to write infinity or NaN, so either one becomes null.
  n.size = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_array(n), "[2,0,null,false,[\"a\xef\xbf\xbd\",\"\xc3\xa9\"],{},[],7,null]");
  Shades s;
  s.level = std::numeric_limits<double>::quiet_NaN();
  // level is declared last, so the text from the last comma on is that member alone.
  EXPECT_EQ(write(s).substr(write(s).rfind(',')), ",\"level\":null}");
}

struct Stamped : Sort {
  int64_t at = 0;
};
// The fields of the base follow at, which gives the indexes at 0, field 1 and order 2. The strict
// check covers the combined list.
BQ_JSON_STRICT_RECORD(Stamped, "Stamped", field("at", &Stamped::at), fields_of<Sort>())

struct Wrapped {
  // fields_of takes a start index and a count, or runs to the end without a count. Of Stamped's
  // fields, <Stamped, 1, 1> picks field, <Stamped, 0, 1> picks at and <Stamped, 2> picks order, so
  // each appears once, with label after the first.
  Stamped stamped;
  std::optional<std::string> label;
};
// The held record's fields around one of the wrapper's own.
BQ_JSON_STRICT_RECORD(Wrapped, "Wrapped", fields_of<Stamped, 1, 1>(&Wrapped::stamped),
                      field("label", &Wrapped::label, null_when_absent),
                      fields_of<Stamped, 0, 1>(&Wrapped::stamped),
                      fields_of<Stamped, 2>(&Wrapped::stamped))

TEST(RecordIncludes, FieldsOfBasesAndMembersReadAndWriteFlat) {
  Wrapped w;
  w.stamped.field = "title";
  w.stamped.order = "asc";
  w.stamped.at = 5;
  EXPECT_EQ(write(w), R"({"field":"title","label":null,"at":5,"order":"asc"})");
  EXPECT_EQ(write(w.stamped), R"({"at":5,"field":"title","order":"asc"})");
  EXPECT_EQ(write_array(w), R"(["title",null,5,"asc"])");
  EXPECT_EQ(debug_text(w), R"(Wrapped { field: "title", label: None, at: 5, order: "asc" })");

  // The keys come in another order than declared; they are matched by name and land in the nested
  // stamped.
  auto back = read_text<Wrapped>(R"({"order":"desc","at":1,"field":"f","label":"l"})");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->stamped.order, "desc");
  EXPECT_EQ(back->stamped.at, 1);
  EXPECT_EQ(back->label, "l");
  Wrapped other = *back;
  EXPECT_TRUE(equal(*back, other));
  // Changes one included field only, to show that equal() looks inside the held record.
  other.stamped.field = "g";
  EXPECT_FALSE(equal(*back, other));

  // The included fields keep their names in the messages of the record.
  auto missing = read_text<Wrapped>(R"({"field":"f","at":1})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `order`"), std::string::npos);
  auto unknown = read_text<Stamped>(R"({"at":1,"field":"f","order":"o","x":0})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().display().find("expected one of `at`, `field`, `order`"),
            std::string::npos)
      << unknown.error().display();
}

}  // namespace bq::json::testing
