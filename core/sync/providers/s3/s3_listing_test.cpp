/*
 * Checks how an S3 listing answer becomes a page of remote paths, child folders and a continuation
 * token, and which answers are refused. Small builders assemble ListBucketResult text, and
 * `outcome` runs it through `s3_list_page_from_document` and flattens the page or the error chain
 * into one string, so a table row can state its whole result. Further tests cover the configured
 * prefix, the request query, the body size limit and the date-time reader. The cases share no
 * state and touch no network.
 */
#include "core/sync/providers/s3/s3_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::sync::providers::s3 {
namespace {

// Only the key prefix varies between tests; it is the fourth value of the positional initialiser,
// so reordering the fields of the config would break this helper.
domain::S3ConnectionConfig config_with_prefix(std::string prefix) {
  return {"https://s3.example.com", "books", "eu-west-1", std::move(prefix), true};
}

// `extra` replaces the whole default tail, not a part of it: a case that passes its own must write
// size, ETag and date itself, and leaving one out is how the missing-field cases are made. The key
// goes in unescaped, so callers write `&amp;` themselves.
std::string object_xml(std::string_view key, std::string_view extra =
                                                 "<Size>3</Size>"
                                                 "<ETag>\"e\"</ETag>"
                                                 "<LastModified>2026-01-02T03:"
                                                 "04:05.000Z</LastModified>") {
  return "<Contents><Key>" + std::string(key) + "</Key>" + std::string(extra) + "</Contents>";
}

// An `IsTruncated` element is already written here, so a body that adds another one produces the
// duplicate-field case. The body lands directly under the root, after that element.
std::string listing(std::string_view body, std::string_view truncated = "false") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
         "<Name>books</Name><IsTruncated>" +
         std::string(truncated) + "</IsTruncated>" + std::string(body) + "</ListBucketResult>";
}

// The page's paths, prefixes and token as one text, or the error's chain.
std::string outcome(const std::string& document, std::string prefix = "p",
                    std::optional<std::string> request_token = std::nullopt) {
  // The same prefix feeds the config and the list prefix, so this helper cannot show a mismatch
  // between the two; the configured-prefix test calls the parser directly for that.
  const domain::S3ConnectionConfig config = config_with_prefix(prefix);
  // The slash is added only to a non-empty prefix: "p" gives "p/Brindlequay/v3/heads/", and an
  // empty one gives "Brindlequay/v3/heads/" with no leading slash.
  const std::string list_prefix =
      (prefix.empty() ? std::string() : prefix + "/") + "Brindlequay/v3/heads/";
  auto page = s3_list_page_from_document(document, list_prefix, config, request_token);
  if (!page) return "error: " + page.error().chain();
  std::string out;
  for (const auto& object : page->objects) {
    // An absent ETag prints as "-" and an absent time as 0, so a lost field shows up in the
    // compared text instead of vanishing.
    out += object.path + "|" + object.etag.value_or("-") + "|" + std::to_string(object.size_bytes) +
           "|" + std::to_string(object.updated_at.value_or(0)) + ";";
  }
  for (const auto& p : page->prefixes) out += "dir " + p + ";";
  if (page->next_continuation_token) out += "next " + *page->next_continuation_token;
  return out;
}

TEST(S3Listing, PagesOfObjectsAndFolders) {
  const std::string k = "p/Brindlequay/v3/heads/";
  struct Case {
    std::string document;
    std::string expected;
    // Stands for the token the page was asked for; the row with "t1" on both sides expects a
    // refusal, since following the same token again would bring no progress.
    std::optional<std::string> request_token = std::nullopt;
  };
  // 1767323045 is 2026-01-02T03:04:05Z, and 04:04:05+01:00 is the same instant. The size "+7"
  // reads as 7, while "-1" is a valid integer and is refused later, as metadata.
  // 9223372036854775808 is one above the signed 64-bit maximum, so it fails while the document is
  // read. With no LastModified the date error ends in an empty text.
  const std::vector<Case> cases = {
      {listing(object_xml(k + "w1.json")), "Brindlequay/v3/heads/w1.json|\"e\"|3|1767323045;"},
      // A folder marker is skipped; child folders lose their trailing "/".
      {listing(object_xml(k, "<Size>0</Size><ETag>\"d\"</ETag>") + "<CommonPrefixes><Prefix>" + k +
               "sub/</Prefix></CommonPrefixes>"),
       "dir Brindlequay/v3/heads/sub;"},
      // Escaped key text; unknown elements anywhere are ignored.
      {listing(object_xml(k + "a&amp;b &lt;x&gt;.json",
                          "<Owner><ID>1</ID></Owner><Size>+7</Size><ETag>&quot;q&quot;</ETag>"
                          "<LastModified>2026-01-02T04:04:05+01:00</LastModified>"
                          "<StorageClass>STANDARD</StorageClass>")),
       "Brindlequay/v3/heads/a&b <x>.json|\"q\"|7|1767323045;"},
      // Not truncated: the last page whatever the token says.
      {listing("<NextContinuationToken>t2</NextContinuationToken>"), ""},
      {listing("<NextContinuationToken>t2</NextContinuationToken>", "true"), "next t2"},
      {listing("<NextContinuationToken></NextContinuationToken>", "true"),
       "error: Truncated S3 listing missing continuation token"},
      {listing("", "true"), "error: Truncated S3 listing missing continuation token"},
      {listing("<NextContinuationToken>t1</NextContinuationToken>", "true"),
       "error: S3 listing repeated continuation token", std::string("t1")},
      // Bad entries fail the whole page.
      {listing(object_xml(k + "a",
                          "<Size>3</Size><LastModified>2026-01-02T03:04:05Z"
                          "</LastModified>")),
       "error: Invalid S3 object metadata"},
      {listing(object_xml(k + "a", "<Size>-1</Size><ETag>e</ETag>")),
       "error: Invalid S3 object metadata"},
      {listing(object_xml(k + "a", "<Size>3</Size><ETag>e</ETag>")),
       "error: invalid RFC 3339 date-time: "},
      {listing(object_xml(k + "a",
                          "<Size>3</Size><ETag>e</ETag><LastModified>Fri, 02 Jan 2026 "
                          "03:04:05 GMT</LastModified>")),
       "error: invalid RFC 3339 date-time: Fri, 02 Jan 2026 03:04:05 GMT"},
      {listing(object_xml("p/Brindlequay/v3/other/a")),
       "error: S3 listing escaped requested prefix"},
      {listing(object_xml(k + "../../../x")),
       "error: cloud path contains unsafe segment: Brindlequay/v3/heads/../../../x"},
      // Malformed documents.
      {listing(object_xml(k + "a") + "<CommonPrefixes><Prefix>" + k +
               "d/</Prefix></CommonPrefixes>" + object_xml(k + "b")),
       "error: Invalid S3 listing: duplicate field `Contents`"},
      {listing("<Contents><Key>" + k + "a</Key><Key>" + k +
               "b</Key><Size>1</Size><ETag>e</ETag></Contents>"),
       "error: Invalid S3 listing: duplicate field `Key`"},
      {listing("<Contents><Size>1</Size></Contents>"),
       "error: Invalid S3 listing: missing field `Key`"},
      {listing(object_xml(k + "a", "<Size>1x</Size>")),
       "error: Invalid S3 listing: invalid Size: 1x"},
      {listing(object_xml(k + "a", "<Size>9223372036854775808</Size>")),
       "error: Invalid S3 listing: invalid Size: 9223372036854775808"},
      {listing("<IsTruncated>false</IsTruncated>"),
       "error: Invalid S3 listing: duplicate field `IsTruncated`"},
      {"<ListBucketResult></ListBucketResult>",
       "error: Invalid S3 listing: missing field `IsTruncated`"},
      {listing("", "maybe"), "error: Invalid S3 listing: invalid IsTruncated: maybe"},
      {listing(object_xml(k + "a&bogus;")),
       "error: Invalid S3 listing: unsupported XML reference: bogus"},
      {"", "error: Invalid S3 listing: no root element"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.document, "p", c.request_token), c.expected) << c.document;
  }
}

// The first document closes `Contents` while `Key` is open, the second never closes its root. Only
// the start of the message is compared, which leaves the wording of the markup error free to
// change.
TEST(S3Listing, MalformedMarkupIsRefusedWithTheReadersError) {
  const std::string result = outcome(listing("<Contents><Key>x</Contents>"));
  EXPECT_TRUE(result.starts_with("error: Invalid S3 listing: ")) << result;
  const std::string unclosed = outcome("<ListBucketResult><IsTruncated>false</IsTruncated>");
  EXPECT_TRUE(unclosed.starts_with("error: Invalid S3 listing: ")) << unclosed;
}

// The key does begin with the requested list prefix, so the first prefix check passes and the
// refusal must come from the configured prefix "p".
TEST(S3Listing, KeysMustStayInsideTheConfiguredPrefix) {
  const std::string document = listing(object_xml("q/Brindlequay/v3/heads/w1.json"));
  const std::string list_prefix = "q/Brindlequay/v3/heads/";
  const auto page =
      s3_list_page_from_document(document, list_prefix, config_with_prefix("p"), std::nullopt);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), "S3 listing escaped configured prefix");
  // With an empty configured prefix the key is already the remote path, and nothing is cut off its
  // front.
  EXPECT_EQ(outcome(listing(object_xml("Brindlequay/v3/heads/w1.json")), ""),
            "Brindlequay/v3/heads/w1.json|\"e\"|3|1767323045;");
}

// Compares the full text, so parameter order counts as well as escaping: a slash becomes %2F, a
// space %20 and not "+", and the token "1+/=" becomes 1%2B%2F%3D.
TEST(S3Listing, QueryIsEncodedInOrder) {
  EXPECT_EQ(s3_list_query("p/Brindlequay/v3/heads/", std::nullopt),
            "list-type=2&prefix=p%2FBrindlequay%2Fv3%2Fheads%2F&delimiter=%2F&max-keys=1000");
  EXPECT_EQ(
      s3_list_query("a b/", std::string("1+/=")),
      "list-type=2&prefix=a%20b%2F&delimiter=%2F&max-keys=1000&continuation-token=1%2B%2F%3D");
}

TEST(S3Listing, DocumentSizeIsBoundedByTheLimit) {
  const std::string base = listing("");
  std::string exact = base;
  // The padding goes in front of the closing root tag, so it is blank text inside the root and the
  // document stays well formed at exactly 8388608 bytes.
  exact.insert(exact.size() - std::string("</ListBucketResult>").size(),
               kS3ListingBodyLimit - base.size(), ' ');
  ASSERT_EQ(exact.size(), kS3ListingBodyLimit);
  EXPECT_EQ(outcome(exact), "");
  std::string over = exact;
  // One more blank lands before the final ">", where XML allows white space in an end tag, so the
  // size is the reason for the refusal and not the markup.
  over.insert(over.size() - 1, " ");
  EXPECT_TRUE(outcome(over).starts_with("error: Invalid S3 listing"))
      << outcome(over).substr(0, 80);
}

TEST(S3Listing, Rfc3339Times) {
  struct Case {
    std::string text;
    std::optional<int64_t> seconds;
  };
  // Fractions of a second are dropped and lower-case "t" and "z" are accepted. The offset -00:30
  // means 03:34:05 in UTC, hence 1800 seconds more than the row above it. 2024 is a leap year and
  // 2023 is not, so the same day is valid in one row and refused in the other. A missing zone, a
  // blank for the "T", an empty fraction and trailing text are refused.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-01-02T03:04:05.123Z", 1767323045},
      {"2026-01-02t03:04:05z", 1767323045},
      {"2026-01-02T03:04:05-00:30", 1767324845},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-02T03:04:05", std::nullopt},
      {"2026-01-02 03:04:05Z", std::nullopt},
      {"2026-01-02T03:04:05.Z", std::nullopt},
      {"2026-01-02T03:04:05Zjunk", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = parse_rfc3339_seconds(c.text);
    // A failure becomes an empty optional, so valid and refused texts share one comparison; the
    // error wording is not checked here.
    EXPECT_EQ(result ? std::optional<int64_t>(*result) : std::nullopt, c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace bq::sync::providers::s3
