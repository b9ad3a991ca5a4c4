/*
 * Pins down the text reader through exact failure messages, converted values and randomly damaged
 * documents. The message table runs each input through parse_error, which folds success and
 * failure into one string. The value test reads one document with the order-keeping parser and
 * writes it back, so reading and writing are checked against each other. The random test asks less
 * of each input: a failure must carry a position, and an accepted document must survive being
 * written and parsed again.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json/record.h"

namespace bq::json {
namespace {

struct Case {
  std::string text;
  std::string message;
};

std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("ok") : r.error().display();
}

TEST(TextSource, SyntaxMessages) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"(["abc)", "EOF while parsing a string at line 1 column 5"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[}", "expected value at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1]\n\n  [", "trailing characters at line 3 column 3"},
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {std::string(127, '[') + std::string(127, ']'), "ok"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(TextSource, ValuesAndNumbers) {
  // The third number is the largest uint64_t and the fourth is one more, so the fourth can only be
  // held as a float.
  auto v = parse_ordered(R"( {"z":[1,-2,18446744073709551615,18446744073709551616,-0.0,1e-400,)"
                         R"("\u00e9\ud83d\ude00\/"],"a":{}} )");
  ASSERT_TRUE(v) << v.error().display();
  const auto& list = (*v)["z"];
  EXPECT_EQ(list[0].get<uint64_t>(), 1u);
  EXPECT_EQ(list[1].get<int64_t>(), -2);
  EXPECT_EQ(list[2].get<uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(list[3].is_number_float());
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(list[4].get<double>()));
  // A number too small for a double becomes zero, whereas 1e999 in the table above is an error.
  EXPECT_EQ(list[5].get<double>(), 0.0);
  EXPECT_EQ(list[6].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80/");
  // The input has "z" before "a"; a key-sorted object would begin with "a".
  EXPECT_EQ(v->begin().key(), "z");
  EXPECT_EQ(write_json(*v), R"({"z":[1,-2,18446744073709551615,1.8446744073709552e19,-0.0,0.0,)"
                            "\"\xc3\xa9\xf0\x9f\x98\x80/\"],\"a\":{}}");
}

// Mutated and random inputs never crash, and every failure names a position.
TEST(TextSource, MalformedInputsAreRejectedSafely) {
  const std::string seeds[] = {
      R"({"a":[1,2.5e3,"x\n\u00e9",true,false,null],"b":{"c":{}}})",
      R"([["x"],{"k":-0},"\ud83d\ude00"])",
  };
  const char alphabet[] = "{}[]\",:\\u0123456789eE.-+ \ntrfalsenul\x01\xff";
  // The fixed seed repeats the same edits on each run, so a failing text can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insertion append; erasing and replacing
      // need an existing byte and check for it.
      const size_t pos = rng() % (text.size() + 1);
      // sizeof counts the terminating zero of the literal, and the - 1 keeps it out of the choice.
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0:
          text.insert(pos, 1, c);
          break;
        case 1:
          if (pos < text.size()) text.erase(pos, 1);
          break;
        default:
          if (pos < text.size()) text[pos] = c;
      }
    }
    auto r = parse(text);
    if (!r) {
      EXPECT_NE(r.error().display().find(" at line "), std::string::npos) << text;
    } else {
      EXPECT_TRUE(parse(write_json(*r))) << text;
    }
  }
}

}  // namespace
}  // namespace bq::json
