/*
 * Pins down how a failed S3 answer is classified and which header texts are let through. A table
 * feeds status, body and headers to `s3_remote_error` under a fixed clock and compares kind,
 * retryability, provider code and retry time. Two smaller tests cover the request id and the
 * header lookup. The answers are built in memory, so no connection is involved.
 */
#include "core/sync/providers/s3/s3_responses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::sync::providers::s3 {
namespace {

using domain::CloudRemoteErrorKind;
using Kind = CloudRemoteErrorKind;

// The code goes in unescaped, so a case can pass text that is not a valid code and see it dropped.
std::string error_document(std::string_view code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + std::string(code) +
         "</Code><Message>m</Message><RequestId>r</RequestId></Error>";
}

// A fixed present makes the retry times exact: "5" must give 1800000005.
constexpr int64_t kNow = 1'800'000'000;

TEST(S3ErrorResponse, StatusAndCodeGiveKindRetryAndProviderCode) {
  struct Case {
    uint16_t status;
    // Nothing stands for a body that could not be read, which differs from an empty body; in both
    // cases the status alone decides.
    std::optional<std::string> body;
    std::vector<net::HttpHeader> headers;
    Kind kind;
    bool retryable;
    // Holds the status digits, such as "403", where no usable code was found, so this field shows
    // whether the body's code was taken or dropped.
    std::string provider_code;
    std::optional<uint64_t> retry_after;
  };
  // Pairs of rows isolate one influence. Status 301 is a configuration error with the code
  // PermanentRedirect and a permanent one without a body. A code of 80 letters is kept while the
  // kind stays that of the status, and 81 letters are dropped. The body padded with 70000 blanks
  // exceeds the 65536 byte limit of the parser, so its otherwise valid code is lost. A retry date
  // in 1970 has passed, so the wait is zero and the time equals `kNow`; "soon" gives no time at
  // all.
  const std::vector<Case> cases = {
      {403,
       error_document("SignatureDoesNotMatch"),
       {},
       Kind::InvalidConfiguration,
       false,
       "SignatureDoesNotMatch",
       std::nullopt},
      {503,
       error_document("SlowDown"),
       {{"Retry-After", "5"}},
       Kind::RateLimited,
       true,
       "SlowDown",
       kNow + 5},
      {500,
       std::string("<html><body>Internal</body></html>"),
       {},
       Kind::TemporarilyUnavailable,
       true,
       "500",
       std::nullopt},
      {301,
       error_document("PermanentRedirect"),
       {},
       Kind::InvalidConfiguration,
       false,
       "PermanentRedirect",
       std::nullopt},
      {301, std::string(), {}, Kind::Permanent, false, "301", std::nullopt},
      {403,
       error_document("InvalidAccessKeyId"),
       {},
       Kind::Authentication,
       false,
       "InvalidAccessKeyId",
       std::nullopt},
      {404,
       error_document("NoSuchBucket"),
       {},
       Kind::InvalidConfiguration,
       false,
       "NoSuchBucket",
       std::nullopt},
      {403,
       error_document("QuotaExceeded"),
       {},
       Kind::StorageQuotaExceeded,
       false,
       "QuotaExceeded",
       std::nullopt},
      {400,
       error_document("EntityTooLarge"),
       {},
       Kind::PayloadTooLarge,
       false,
       "EntityTooLarge",
       std::nullopt},
      // Codes are case-sensitive: an unknown code keeps the kind of the status.
      {503,
       error_document("slowdown"),
       {},
       Kind::TemporarilyUnavailable,
       true,
       "slowdown",
       std::nullopt},
      // Dropped codes: too long, or with characters other than letters and digits.
      {403,
       error_document(std::string(81, 'A')),
       {},
       Kind::PermissionDenied,
       false,
       "403",
       std::nullopt},
      {403,
       error_document(std::string(80, 'A')),
       {},
       Kind::PermissionDenied,
       false,
       std::string(80, 'A'),
       std::nullopt},
      {403,
       error_document("Signature_Does"),
       {},
       Kind::PermissionDenied,
       false,
       "403",
       std::nullopt},
      {403, error_document("Sig.Does"), {}, Kind::PermissionDenied, false, "403", std::nullopt},
      // An empty or blank code counts as none.
      {403, error_document(""), {}, Kind::PermissionDenied, false, "403", std::nullopt},
      // Unreadable or oversized bodies: no code.
      {403, std::nullopt, {}, Kind::PermissionDenied, false, "403", std::nullopt},
      {403,
       std::string("<Error><Code>SignatureDoesNotMatch</Code>"),
       {},
       Kind::PermissionDenied,
       false,
       "403",
       std::nullopt},
      {403,
       error_document("SignatureDoesNotMatch") + std::string(70000, ' '),
       {},
       Kind::PermissionDenied,
       false,
       "403",
       std::nullopt},
      // Only a child of the root counts, and only once.
      {403,
       std::string("<Error><Detail><Code>SignatureDoesNotMatch</Code></Detail></Error>"),
       {},
       Kind::PermissionDenied,
       false,
       "403",
       std::nullopt},
      {403,
       std::string("<Error><Code>SlowDown</Code><Code>SlowDown</Code></Error>"),
       {},
       Kind::PermissionDenied,
       false,
       "403",
       std::nullopt},
      // Any root name; other elements ignored; the code may be escaped.
      {503,
       std::string("<Oops><Message>x</Message><Code>Slow&#68;own</Code></Oops>"),
       {},
       Kind::RateLimited,
       true,
       "SlowDown",
       std::nullopt},
      {429,
       std::string(),
       {{"Retry-After", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       Kind::RateLimited,
       true,
       "429",
       kNow},
      {503,
       std::string(),
       {{"Retry-After", "soon"}},
       Kind::TemporarilyUnavailable,
       true,
       "503",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const domain::CloudRemoteError error =
        s3_remote_error(c.status, c.headers, c.body, "get_object", kNow);
    // Cut to 120 characters because one body has 70000 blanks, which would flood the failure
    // output.
    const std::string label =
        std::to_string(c.status) + " " + c.body.value_or("<unread>").substr(0, 120);
    EXPECT_EQ(error.provider, "s3") << label;
    EXPECT_EQ(error.operation, "get_object") << label;
    EXPECT_EQ(error.http_status, c.status) << label;
    EXPECT_EQ(error.kind, c.kind) << label;
    EXPECT_EQ(error.retryable, c.retryable) << label;
    EXPECT_EQ(error.provider_code, c.provider_code) << label;
    EXPECT_EQ(error.retry_after, c.retry_after) << label;
    // A status did arrive in each of these cases, so the record must not claim that the outcome is
    // unknown, as it does for a body that broke off.
    EXPECT_FALSE(error.outcome_unknown) << label;
  }
}

// The id is echoed from a header, so bytes outside visible ASCII and tab make the whole value
// vanish; it is not trimmed or repaired.
TEST(S3ErrorResponse, RequestIdOnlyWhenVisibleAscii) {
  const auto request_id = [](std::string value) {
    return s3_remote_error(500, {{"x-amz-request-id", std::move(value)}}, std::nullopt,
                           "put_object", kNow)
        .request_id;
  };
  EXPECT_EQ(request_id("4442587FB7D0A2F9"), "4442587FB7D0A2F9");
  EXPECT_EQ(request_id("a\tb"), "a\tb");
  // An empty header is present with an empty text, which is a different result from no id.
  EXPECT_EQ(request_id(""), "");
  // The two bytes of the accented letter lie above 0x7E, and the line feed in the next case lies
  // below 0x20.
  EXPECT_EQ(request_id("caf\xc3\xa9"), std::nullopt);
  EXPECT_EQ(request_id("a\nb"), std::nullopt);
}

// Looks up "etag" among two spellings of the same name: the match ignores case and the earlier
// entry wins, quotes included.
TEST(S3ErrorResponse, HeaderTextIsTheFirstValueOfAnyCase) {
  const std::vector<net::HttpHeader> headers = {
      {"ETag", "\"one\""}, {"etag", "\"two\""}, {"X-Bad", "\x01"}};
  EXPECT_EQ(s3_header_text(headers, "etag"), "\"one\"");
  // A value with a control byte gives the same empty result as a missing header, so callers cannot
  // tell the two apart.
  EXPECT_EQ(s3_header_text(headers, "x-bad"), std::nullopt);
  EXPECT_EQ(s3_header_text(headers, "missing"), std::nullopt);
}

}  // namespace
}  // namespace bq::sync::providers::s3
