/*
 * Checks the exact text that the formatters produce, comparing whole strings. Floats run through a
 * table that holds the canonical and the debug form side by side; string escapes, parsed values
 * and name lists have a test each.
 */
#include "core/json/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bq::json {
namespace {

TEST(TextFormat, FloatForms) {
  struct Case {
    double value;
    const char* written;
    const char* debug;
  };
  // The two forms differ only at 0.00001, which is below the decimal range of the debug form. 1e15
  // and 1e16 sit on either side of the switch to exponents.
  const Case cases[] = {
      {1.0, "1.0", "1.0"},
      {-0.0, "-0.0", "-0.0"},
      {0.1, "0.1", "0.1"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-5"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1e16, "1e16", "1e16"},
      {1e17, "1e17", "1e17"},
      {123.456, "123.456", "123.456"},
      {18446744073709551616.0, "1.8446744073709552e19", "1.8446744073709552e19"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    std::string w;
    append_float(w, c.value);
    EXPECT_EQ(w, c.written) << c.value;
    std::string d;
    append_debug_float(d, c.value);
    EXPECT_EQ(d, c.debug) << c.value;
  }
}

TEST(TextFormat, StringEscapes) {
  std::string j;
  append_json_string(j, std::string("q\"b\\n\n\t\r\b\f\x01\x7f\xc3\xa9", 14));
  EXPECT_EQ(j, "\"q\\\"b\\\\n\\n\\t\\r\\b\\f\\u0001\x7f\xc3\xa9\"");
  std::string d;
  // The explicit length keeps the bytes after the embedded \0, where a C string would end.
  append_debug_string(d, std::string("q\"\\\n\0\x1b\xc3\xa9", 8));
  EXPECT_EQ(d, "\"q\\\"\\\\\\n\\0\\u{1b}\xc3\xa9\"");
}

TEST(TextFormat, WritesParsedValuesCompactly) {
  nlohmann::ordered_json v = nlohmann::ordered_json::parse(R"({"b":[1,-2,1.0,true,null],"a":"x"})");
  // Assigned after parsing because JSON text cannot express infinity.
  v["c"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_json(v), R"({"b":[1,-2,1.0,true,null],"a":"x","c":null})");
}

TEST(TextFormat, NameLists) {
  const std::string_view names[] = {"a", "b", "c"};
  EXPECT_EQ(name_list(names, 1), "`a`");
  EXPECT_EQ(name_list(names, 2), "`a` or `b`");
  EXPECT_EQ(name_list(names, 3), "one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace bq::json
