#include "core/sync/providers/webdav/http_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::sync::providers::webdav {
namespace {

TEST(ParseRfc2822Date, ReadsHttpDatesAndRefusesOtherText) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"Tue, 15 Nov 1994 08:12:31 GMT", 784887151},
      {"  tue, 15 nov 1994 08:12:31 gmt  ", 784887151},
      {"15 Nov 1994 09:12:31 +0100", 784887151},
      {"Tue, 15 Nov 1994 03:12:31 EST", 784887151},
      {"Tue, 15 Nov 1994 00:12:31 PST (Pacific)", 784887151},
      {"Tue, 15 Nov 94 08:12 UT", 784887120},
      {"Sat, 1 Jan 2000 00:00:00 -0030", 946686600},
      {"Thu, 1 Jan 1970 00:00:00 Z", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
      {"Fri, 29 Feb 2023 12:00:00 GMT", std::nullopt},  // no such day
      {"Mon, 15 Nov 1994 08:12:31 GMT", std::nullopt},  // wrong day name
      {"15 Nov 1994 08:12:31", std::nullopt},           // no zone
      {"15 Nov 1994 08:12:31 XYZ", std::nullopt},
      {"15 Nov 1994 24:00:00 GMT", std::nullopt},
      {"15 Nov 1994 08:12:31 +0160", std::nullopt},
      {"15 Nov 1994 08:12:31 GMT trailing", std::nullopt},
      {"1994-11-15T08:12:31Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_rfc2822_date(text), seconds) << text;
}

}  // namespace
}  // namespace bq::sync::providers::webdav
