/*
 * Checks the wait-time, entity-tag and time-out rules with tables of inputs and expected results.
 * The date cases use a fixed `now`, which makes the expected waits exact, while a separate test
 * calls the overload that reads the clock.
 */
#include "core/sync/storage/request_rules.h"

#include <gtest/gtest.h>

namespace bq::sync::storage {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr int64_t kNov1994 = 784111777;

TEST(ParseHttpDate, SecondsAndDates) {
  struct Case {
    std::string text;
    std::optional<uint64_t> seconds;
  };
  // The dates are placed around kNov1994: an hour later gives 3600, a second earlier gives 0, and
  // a year later is cut to 86400. The count with 23 digits does not fit an int64_t and is no date
  // either, so it gives none.
  const Case cases[] = {
      {"120", 120},
      {"  120\t", 120},
      {"-5", 0},
      {"+7", 7},
      {"0", 0},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-9223372036854775808", 0},
      // Longer than a day is held to a day.
      {"86400", 86400},
      {"86401", 86400},
      {"1000000000", 86400},
      {"9223372036854775807", 86400},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 3600},
      {"sun, 06 nov 1994 09:49:37 GMT", 3600},
      {"Sun, 6 Nov 1994 09:49:37 GMT", 3600},
      {"Sun, 06 Nov 1994 08:49:36 GMT", 0},
      {"Sun, 06 Nov 1995 08:49:37 GMT", 86400},
      {"Sun, 06 Nov 1994 09:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 09:49:37", std::nullopt},
      {"Sunday, 06-Nov-94 09:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 09:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace tells which text failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text, kNov1994), c.seconds);
  }
}

TEST(ParseHttpDate, ReadsTheClock) {
  // Both dates lie far from the present, so the results hold whatever the clock says: the first is
  // long past, and the second is more than a day ahead.
  EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0u);
  EXPECT_EQ(parse_http_date("Fri, 31 Dec 9999 23:59:59 GMT"), 86400u);
}

TEST(ParseEtagHeader, VisibleAsciiOnly) {
  struct Case {
    std::vector<net::HttpHeader> headers;
    std::optional<std::string> etag;
  };
  // An empty value is expected back as an empty string, which is a different answer from none.
  // With two ETag headers the first one wins, and the name matches in any case.
  const Case cases[] = {
      {{{"ETag", "\"abc\""}}, "\"abc\""},
      {{{"etag", "W/\"abc\""}}, "W/\"abc\""},
      {{{"Content-Length", "3"}, {"ETAG", "\"a\tb\""}}, "\"a\tb\""},
      {{{"ETag", ""}}, ""},
      {{{"ETag", "\"caf\xc3\xa9\""}}, std::nullopt},
      {{{"ETag", "\"a\x7f\""}}, std::nullopt},
      {{{"ETag", "\"a\nb\""}}, std::nullopt},
      {{{"Content-Type", "text/plain"}}, std::nullopt},
      {{{"ETag", "\"first\""}, {"ETag", "\"second\""}}, "\"first\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_etag_header(c.headers), c.etag);
  }
}

TEST(ObjectPathRequestClass, TimeoutByPrefix) {
  struct Case {
    std::string path;
    int64_t seconds;
  };
  // "Brindlequay/tmpx" and the bare "Brindlequay" guard the slash at the end of each prefix:
  // without it, "tmpx" would get the 300 s meant for the folder.
  const Case cases[] = {
      {"Brindlequay/v3/objects/books/ab/abcd", 300},
      {"Brindlequay/books/x.epub", 300},
      {"Brindlequay/fonts/a.ttf", 300},
      {"Brindlequay/tmp/upload-1", 300},
      {"Brindlequay/v3/checkpoints/c1.json", 120},
      {"Brindlequay/v3/transactions/t1.json", 30},
      {"Brindlequay/v3/heads/w.json", 30},
      {"Brindlequay/tmpx", 30},
      {"Brindlequay", 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(object_path_request_class(c.path).count(), c.seconds) << c.path;
  }
}

}  // namespace
}  // namespace bq::sync::storage
