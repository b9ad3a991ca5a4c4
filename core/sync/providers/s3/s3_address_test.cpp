/*
 * Pins down how a cloud path turns into an S3 object key and then into a request URL, without
 * sending anything. The config helper builds the connection settings, and url_or_error folds a URL
 * or an error text into one string, so one table holds accepted and refused inputs side by side.
 * Expected texts are exact, error messages included.
 */
#include "core/sync/providers/s3/s3_address.h"

#include <gtest/gtest.h>

namespace bq::sync::providers::s3 {
namespace {

// Bucket and region are fixed, so "books" in an expected URL comes from here.
domain::S3ConnectionConfig config(std::string endpoint, std::string prefix, bool path_style) {
  return domain::S3ConnectionConfig{std::move(endpoint), "books", "eu-west-1", std::move(prefix),
                                    path_style};
}

std::string url_or_error(const domain::S3ConnectionConfig& c, std::optional<std::string> path) {
  auto result = s3_request_url(c, path);
  return result ? *result : result.error().display();
}

TEST(S3Address, ObjectKeyLiesBehindThePrefixInsideTheProductFolder) {
  EXPECT_EQ(s3_object_key(config("https://h", "p", true), "Brindlequay").value(), "p/Brindlequay");
  // The leading slash, the doubled slash and the "." segment are dropped, and an empty prefix adds
  // no slash in front.
  EXPECT_EQ(
      s3_object_key(config("https://h", "", true), "/Brindlequay/v3//heads/./w1.json").value(),
      "Brindlequay/v3/heads/w1.json");
  // The folder rule applies to the caller's path before the prefix is added, and the error quotes
  // that path without "backups".
  EXPECT_EQ(s3_object_key(config("https://h", "backups", true), "Other/x").error().display(),
            "cloud path must be under Brindlequay: Other/x");
  // A ".." segment is refused rather than resolved, so a path cannot climb out of the product
  // folder.
  EXPECT_EQ(s3_object_key(config("https://h", "", true), "Brindlequay/../x").error().display(),
            "cloud path contains unsafe segment: Brindlequay/../x");
}

TEST(S3Address, RequestUrlsInBothAddressingStyles) {
  struct Case {
    domain::S3ConnectionConfig config;
    std::optional<std::string> path;
    std::string expected;
  };
  // Path style puts the bucket first in the path; the other style puts it before the host and
  // keeps the port. No path gives the bucket URL with its closing slash. The configured prefix
  // keeps its empty segment in "a//b", unlike a cloud path.
  const std::vector<Case> cases = {
      {config("https://h.example", "", true), std::nullopt, "https://h.example/books/"},
      {config("https://h.example", "", false), std::nullopt, "https://books.h.example/"},
      {config("https://h.example:9000", "", false), std::nullopt, "https://books.h.example:9000/"},
      {config("https://127.0.0.1:9000", "", true), "Brindlequay/v3/a.json",
       "https://127.0.0.1:9000/books/Brindlequay/v3/a.json"},
      {config("https://h.example", "p/q", false), "Brindlequay/v3/a.json",
       "https://books.h.example/p/q/Brindlequay/v3/a.json"},
      {config("https://h.example", "a//b", true), "Brindlequay",
       "https://h.example/books/a//b/Brindlequay"},
      // Every byte outside the unreserved set is encoded, so the URL path is
      // also the canonical path S3 recomputes when it checks the signature.
      {config("https://h.example", "", true), "Brindlequay/my book #1?%+!(x)=y;z*é.epub",
       "https://h.example/books/Brindlequay/"
       "my%20book%20%231%3F%25%2B%21%28x%29%3Dy%3Bz%2A%C3%A9.epub"},
      {config("https://h.example", "", true), "Elsewhere/a",
       "cloud path must be under Brindlequay: Elsewhere/a"},
      {config("s3.example", "", true), "Brindlequay", "Invalid S3 endpoint"},
  };
  for (const auto& c : cases) {
    // The endpoint and path name the failing row, with "-" for a bucket URL.
    EXPECT_EQ(url_or_error(c.config, c.path), c.expected)
        << c.config.endpoint << " " << c.path.value_or("-");
  }
}

}  // namespace
}  // namespace bq::sync::providers::s3
