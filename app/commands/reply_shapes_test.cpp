/*
 * Runs the reply shape language from text to verdict: a shape is parsed, resolved against a set of
 * named records, and then held to a JSON value, checked for unknown names or written back as
 * TypeScript. The matching and refusal tests use a small record set of their own, so their
 * expected texts stay independent of the application's records. The last test joins the registered
 * commands to the application's own records instead. Cases sit in tables, and the loops use
 * non-fatal checks, so one run reports every failing row.
 */
#include "app/ipc/reply_shapes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/commands/command_registry.h"
#include "app/commands/reply_records.h"

namespace bq::app {
namespace {

// Between them the records cover a type parameter, an optional field that may also be null, an
// intersection that adds a field to Row, and a plain union of literals.
const ReplyRecord kTestRecords[] = {
    {"Page<T>", "{ items: T[]; next_cursor: string | null; has_more: boolean }"},
    {"Row", "{ uuid: string; title?: string | null; kind: 'book' | 'folder' }"},
    {"Named", "Row & { name: string }"},
    {"Kind", "'a' | 'b'"},
};

TEST(ReplyShapesTest, RepliesAreHeldToTheirShape) {
  const ReplyShapes shapes(kTestRecords);
  struct Case {
    const char* shape;
    const char* json;
    const char* fault;  // empty: the value matches
  };
  // Each fault is the whole expected text, led by the path from the root `$`: a number as the
  // second item's uuid gives `$.items[1].uuid`. In a union of objects the fault comes from the
  // alternative that `kind` selects, so `{"kind":"y","s":3}` is blamed on `s`, while "b" against
  // `number | 'a' | null` fits no branch and the fault names the whole union.
  const Case cases[] = {
      {"Row", R"({"uuid":"u","kind":"book"})", ""},
      {"Row", R"({"uuid":"u","title":null,"kind":"folder"})", ""},
      {"Row", R"({"kind":"book"})", "$: missing field uuid"},
      {"Row", R"({"uuid":"u","kind":"book","extra":1})", "$: field extra is not described"},
      {"Row", R"({"uuid":"u","kind":"shelf"})",
       "$.kind: expected 'book' | 'folder', got \"shelf\""},
      {"Row", R"({"uuid":7,"kind":"book"})", "$.uuid: expected string, got 7"},
      {"Row | null", "null", ""},
      {"Row | null", R"({"kind":"book"})", "$: missing field uuid"},
      {"Row", "null", "$: expected an object, got null"},
      {"Page<Row>", R"({"items":[{"uuid":"u","kind":"book"}],"next_cursor":null,"has_more":false})",
       ""},
      {"Page<Row>",
       R"({"items":[{"uuid":"u","kind":"book"},{"uuid":1,"kind":"book"}],"next_cursor":null,"has_more":false})",
       "$.items[1].uuid: expected string, got 1"},
      {"Page<string>", R"({"items":["a",2],"next_cursor":"c","has_more":true})",
       "$.items[1]: expected string, got 2"},
      {"Named", R"({"uuid":"u","kind":"book","name":"n"})", ""},
      {"Named", R"({"uuid":"u","kind":"book"})", "$: missing field name"},
      {"Kind[]", R"(["a","b","c"])", "$[2]: expected 'a' | 'b', got \"c\""},
      {"number | 'a' | null", R"("b")", "$: expected number | 'a' | null, got \"b\""},
      {"Record<string, number>", R"({"x":1,"y":"2"})", "$.y: expected number, got \"2\""},
      {"{ code: string; [field: string]: unknown }", R"({"code":"c","path":"/x"})", ""},
      {"{ a: number; [field: string]: string }", R"({"a":1,"b":2})", "$.b: expected string, got 2"},
      {"({ kind: 'x'; n: number } | { kind: 'y'; s: string })[]",
       R"([{"kind":"y","s":"t"},{"kind":"y","s":3}])", "$[1].s: expected string, got 3"},
      {"unknown", R"({"anything":[1,2]})", ""},
      {"never", "null", "$: a command that always fails replied null"},
      {"ArrayBuffer | string", R"("page-drawing:7")", ""},
      {"Array<[string, number, boolean]>", R"([["a",1,true],["b",2,false]])", ""},
      {"Array<[string, number, boolean]>", R"([["a",1,true],["b",2]])",
       "$[1]: expected an array of 3, got [\"b\",2]"},
      {"[string, number]", R"(["a","b"])", "$[1]: expected number, got \"b\""},
      {"ArrayBuffer", "[137, 80]", "$: expected raw bytes, got [137,80]"},
  };
  for (const Case& c : cases) {
    const auto mismatch = shapes.mismatch(parse_shape(c.shape), nlohmann::json::parse(c.json));
    // An empty fault stands for no mismatch at all, so it needs its own check: compared as text, a
    // match would read "(matched)" and never equal it.
    if (std::string(c.fault).empty()) {
      EXPECT_FALSE(mismatch) << c.shape << " against " << c.json << ": " << mismatch.value_or("");
    } else {
      EXPECT_EQ(mismatch.value_or("(matched)"), c.fault) << c.shape << " against " << c.json;
    }
  }
}

TEST(ReplyShapesTest, FaultyShapesAreRefused) {
  const ReplyShapes shapes(kTestRecords);
  struct Case {
    const char* shape;
    const char* fault;
  };
  // The parser sees no records, so unknown names and wrong argument counts can only surface in
  // check_references. Both calls sit inside the try below, and a row passes whichever of them
  // throws.
  const Case cases[] = {
      {"{ a: }", "expected a name"},
      {"{ a: string; a: number }", "field a given twice"},
      {"string |", "expected a name"},
      {"{ a: string", "expected '}'"},
      {"Missing", "no record named Missing"},
      {"Page", "record Page takes one argument"},
      {"Row<string>", "record Row takes no argument"},
      {"string number", "unexpected text"},
  };
  for (const Case& c : cases) {
    try {
      shapes.check_references(parse_shape(c.shape));
      ADD_FAILURE() << c.shape << " was taken";
    } catch (const std::invalid_argument& e) {
      // Only a part of the message is compared, so the thrown text may say more around the fault,
      // such as where it was found.
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos)
          << c.shape << ": " << e.what();
    }
  }
  const ReplyRecord twice[] = {{"Row", "{ a: string }"}, {"Row", "{ b: string }"}};
  // The braces matter: `ReplyShapes(twice)` as a statement would declare a new variable named
  // twice instead of building shapes from the array.
  EXPECT_THROW(ReplyShapes{twice}, std::invalid_argument);
  // A record that names a missing record is refused on construction, before any reply is held to
  // it.
  const ReplyRecord dangling[] = {{"Row", "{ a: Other }"}};
  EXPECT_THROW(ReplyShapes{dangling}, std::invalid_argument);
}

TEST(ReplyShapesTest, TypeScriptIsWrittenBackWithItsComments) {
  struct Case {
    const char* shape;
    const char* typescript;
  };
  // Text comes back unchanged except for `Array<{ a: number }>`, which is written in the `[]`
  // form. Parentheses around a union stay, since `string | null[]` would mean something else, and
  // so do quoted field names and the comments and line breaks inside an object.
  const Case cases[] = {
      {"(string | null)[]", "(string | null)[]"},
      {"[string, number | null][]", "[string, number | null][]"},
      {"Array<{ a: number }>", "{ a: number }[]"},
      {"({ kind: 'x' } & Row) | { kind: 'y' }", "({ kind: 'x' } & Row) | { kind: 'y' }"},
      {"{ 'plugin:x': string; b?: Record<string, number> }",
       "{ 'plugin:x': string; b?: Record<string, number> }"},
      {"{\n  // The pin as set.\n  pinned: boolean;\n  n: number;\n}",
       "{\n  // The pin as set.\n  pinned: boolean;\n  n: number;\n}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shape_typescript(parse_shape(c.shape)), c.typescript) << c.shape;
  EXPECT_EQ(shape_doc("// The pin\n// as set.\nboolean"), "The pin\nas set.");
  // A type's own comment is not its first field's.
  EXPECT_EQ(shape_typescript(parse_shape("// The offer.\n{ source_format: string } | null")),
            "{ source_format: string } | null");
}

// Every command's described reply parses and names records that exist, so
// the generator and the command tests read the same shapes.
TEST(ReplyShapesTest, EveryDescribedReplyNamesKnownRecords) {
  const ReplyShapes& shapes = commands::reply_shapes();
  for (const auto& command : commands::registered_commands()) {
    // A command without a described reply has no shape to parse, so it is passed over and not
    // reported.
    if (command.reply.empty()) continue;
    EXPECT_NO_THROW(shapes.check_references(parse_shape(command.reply))) << command.name;
  }
}

}  // namespace
}  // namespace bq::app
