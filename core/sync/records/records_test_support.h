// A table of decode cases shared by the record tests: each input is read as
// one record type and either re-encoded or refused with a message.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/json/record.h"

namespace bq::sync::records::test_support {

using Decoder = std::function<Result<std::string>(std::string_view)>;

struct DecodeCase {
  const char* name;
  Decoder decode;
  std::string input;
  std::string expect;  // the re-encoded text, or the message before its position
  bool ok;
};

// Reads a T and writes it back canonically.
template <class T>
Decoder via() {
  return [](std::string_view text) -> Result<std::string> {
    auto value = json::read_text<T>(text);
    if (!value) return tl::unexpected(value.error());
    return json::write(*value);
  };
}

template <class Cases>
void expect_decodes(const Cases& cases) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.decode(c.input);
    if (c.ok) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, c.expect);
    } else {
      ASSERT_FALSE(result) << *result;
      EXPECT_THAT(result.error().message, ::testing::StartsWith(c.expect));
    }
  }
}

}  // namespace bq::sync::records::test_support
