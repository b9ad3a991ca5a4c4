/*
 * Checks the S3 settings through the public functions, without any network access. A table pairs
 * each config with one text, either the normalised fields or the error message, so accepted and
 * refused inputs share one loop. Two further tests cover the strict JSON reading of a config and
 * which fields the account id depends on. Messages are mostly compared in full, so rewording one
 * means changing it here too.
 */
#include "core/domain/s3_connection.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

struct ConfigCase {
  S3ConnectionConfig input;
  std::string expected;  // the normalised endpoint|bucket|region|prefix, or the error text
};

// Folds success and failure into one string for the table. path_style is left out, so a case does
// not show whether it was carried over.
std::string outcome(const S3ConnectionConfig& input) {
  auto result = validate_s3_connection_config(input);
  if (!result) return result.error().display();
  return result->endpoint + "|" + result->bucket + "|" + result->region + "|" + result->prefix;
}

TEST(S3ConnectionConfig, ValidatesAndNormalisesEachField) {
  // The defaults are valid, so a case spells out its arguments only up to the field it tests.
  // path_style defaults to true, which keeps the domain-only rule out of the other cases.
  const auto config = [](std::string endpoint, std::string bucket = "books",
                         std::string region = "eu-west-1", std::string prefix = "",
                         bool path_style = true) {
    return S3ConnectionConfig{std::move(endpoint), std::move(bucket), std::move(region),
                              std::move(prefix), path_style};
  };
  // Shared by the path, query, fragment and user-name cases, which the validator reports with one
  // message.
  const std::string kOrigin = "S3 endpoint must be an origin without credentials, path or query";
  const std::vector<ConfigCase> cases = {
      {config("  https://H.example:9000/ "), "https://h.example:9000|books|eu-west-1|"},
      {config("https://@h.example"), "https://h.example|books|eu-west-1|"},
      {config("http://h.example"), "S3 endpoint must use HTTPS"},
      {config("https://h.example/books"), kOrigin},
      {config("https://h.example?"), kOrigin},
      {config("https://h.example/#"), kOrigin},
      {config("https://user@h.example"), kOrigin},
      {config("https://:pw@h.example"), kOrigin},
      {config("https://"), "S3 endpoint requires a host"},
      {config("https://h.example:65535"), "https://h.example:65535|books|eu-west-1|"},
      {config("https://h.example:65536"), "invalid port number"},
      {config("https://h.example:99999"), "invalid port number"},
      {config("https://h.example:443"), "https://h.example|books|eu-west-1|"},
      {config("https://h ex.example"), "invalid domain character"},
      {config("https://h%20.example"), "invalid domain character"},
      {config("https://h|x.example"), "invalid domain character"},
      {config("https://h.example", "ab"), "Invalid S3 bucket name"},
      {config("https://h.example", std::string(64, 'a')), "Invalid S3 bucket name"},
      {config("https://h.example", std::string(63, 'a')),
       "https://h.example|" + std::string(63, 'a') + "|eu-west-1|"},
      {config("https://h.example", " a.b-c "), "https://h.example|a.b-c|eu-west-1|"},
      {config("https://h.example", "a..b"), "Invalid S3 bucket name"},
      {config("https://h.example", "-ab"), "Invalid S3 bucket name"},
      {config("https://h.example", "ab-"), "Invalid S3 bucket name"},
      {config("https://h.example", "Books"), "Invalid S3 bucket name"},
      {config("https://h.example", "my_books"), "Invalid S3 bucket name"},
      {config("https://h.example", "192.168.1.10"), "Invalid S3 bucket name"},
      {config("https://h.example", "192.168.1.1000"),
       "https://h.example|192.168.1.1000|eu-west-1|"},
      {config("https://h.example", "books", ""), "Invalid S3 signing region"},
      {config("https://h.example", "books", "eu west"), "Invalid S3 signing region"},
      {config("https://h.example", "books", "\u00a0eu-west-1 "),
       "https://h.example|books|eu-west-1|"},
      {config("https://h.example", "books", "eu-west-1", "//"),
       "https://h.example|books|eu-west-1|"},
      {config("https://h.example", "books", "eu-west-1", " /backups/books/ "),
       "https://h.example|books|eu-west-1|backups/books"},
      {config("https://h.example", "books", "eu-west-1", "a//b"),
       "https://h.example|books|eu-west-1|a//b"},
      {config("https://h.example", "books", "eu-west-1", "a/../b"), "Invalid S3 prefix"},
      {config("https://h.example", "books", "eu-west-1", "a/./b"), "Invalid S3 prefix"},
      {config("https://h.example", "books", "eu-west-1", "a\\b"), "Invalid S3 prefix"},
      {config("https://h.example", "books", "eu-west-1", "a\u0085b"), "Invalid S3 prefix"},
      {config("https://10.0.0.5", "books", "eu-west-1", "", false),
       "Virtual-hosted S3 requires a domain endpoint"},
      {config("https://[::1]:9000", "books", "eu-west-1", "", false),
       "Virtual-hosted S3 requires a domain endpoint"},
      {config("https://10.0.0.5", "books", "eu-west-1", "", true),
       "https://10.0.0.5|books|eu-west-1|"},
  };
  for (const auto& c : cases) {
    // The inputs are printed on failure, because the loop reports the same source line for each
    // case.
    EXPECT_EQ(outcome(c.input), c.expected) << c.input.endpoint << " " << c.input.bucket << " "
                                            << c.input.region << " " << c.input.prefix;
  }
}

TEST(S3ConnectionConfig, JsonRequiresEveryKeyOnce) {
  // Yields "ok" or the error text, so one string carries both outcomes.
  const auto read = [](std::string_view text) {
    auto result = json::read_text<S3ConnectionConfig>(text);
    return result ? std::string("ok") : result.error().display();
  };
  EXPECT_EQ(
      read(R"({"endpoint":"https://h","bucket":"b","region":"r","prefix":"","path_style":true})"),
      "ok");
  // Searching for the key name proves two things at once: the read failed, since "ok" does not
  // contain it, and the message says which key is missing.
  EXPECT_NE(
      read(R"({"endpoint":"https://h","bucket":"b","region":"r","prefix":""})").find("path_style"),
      std::string::npos);
  // A repeated key has to be an error. Letting the last one win would silently pick the bucket
  // "c".
  EXPECT_NE(read(R"({"endpoint":"https://h","bucket":"b","bucket":"c","region":"r","prefix":"",)"
                 R"("path_style":true})")
                .find("bucket"),
            std::string::npos);
}

TEST(S3ConnectionConfig, AccountIdNamesEndpointBucketAndPrefixOnly) {
  const auto config = [](std::string endpoint, std::string bucket, std::string region,
                         std::string prefix, bool path_style) {
    return S3ConnectionConfig{std::move(endpoint), std::move(bucket), std::move(region),
                              std::move(prefix), path_style};
  };
  // Returns the error text in place of an id, so that the last check can compare failures as well.
  const auto id = [](S3ConnectionConfig c) {
    auto result = s3_account_id(c);
    return result ? *result : result.error().display();
  };
  // Untidy on purpose: the trailing slashes and the blanks around the bucket have to be gone from
  // the id.
  const std::string base =
      id(config("https://s3.example.com/", " books ", "eu-west-1", "lib/", true));
  EXPECT_EQ(base, R"(["https://s3.example.com","books","lib"])");
  // Region and addressing style do not move the account; the prefix does.
  EXPECT_EQ(id(config("https://s3.example.com", "books", "us-east-1", "lib/", false)), base);
  // Another prefix in the same bucket is another account.
  EXPECT_NE(id(config("https://s3.example.com", "books", "eu-west-1", "other/", true)), base);
  // A quote in a prefix stays inside its string.
  EXPECT_EQ(id(config("https://s3.example.com", "books", "eu-west-1", "a\"b", true)),
            R"(["https://s3.example.com","books","a\"b"])");
  // An invalid config gives no id, and the validation error comes through unchanged: both sides
  // hold the HTTPS message.
  EXPECT_EQ(id(config("http://s3.example.com", "books", "eu-west-1", "", true)),
            outcome(config("http://s3.example.com", "books", "eu-west-1", "", true)));
}

}  // namespace
}  // namespace bq::domain
