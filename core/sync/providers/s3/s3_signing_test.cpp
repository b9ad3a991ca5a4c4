#include "core/sync/providers/s3/s3_signing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bq::sync::providers::s3 {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Test-only credentials.
const S3Credentials kCredentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                 std::nullopt};
const system_clock::time_point k20130524{seconds(1369353600)};

std::string header(const S3Signature& s, std::string_view name) {
  for (const auto& h : s.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

// The worked GET example of the published standard.
TEST(S3Signing, MatchesThePublishedGetObjectExample) {
  const S3SigningRequest request{"GET",
                                 "https://examplebucket.s3.amazonaws.com/test.txt",
                                 {{"Range", "bytes=0-9"}},
                                 std::string(kS3EmptyPayloadHash)};
  const auto signature = sign_s3_request(request, kCredentials, "us-east-1", k20130524);
  ASSERT_TRUE(signature) << signature.error().display();
  EXPECT_EQ(header(*signature, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(header(*signature, "x-amz-date"), "20130524T000000Z");
  EXPECT_EQ(header(*signature, "x-amz-content-sha256"), kS3EmptyPayloadHash);
  EXPECT_EQ(header(*signature, "x-amz-security-token"), "<absent>");
}

TEST(S3Signing, SessionTokenIsSentSignedAndSensitive) {
  const S3SigningRequest request{
      "HEAD", "https://h.example/books/Brindlequay", {}, std::string(kS3EmptyPayloadHash)};
  S3Credentials with_token = kCredentials;
  with_token.session_token = "token/with+chars=";
  const auto signed_with = sign_s3_request(request, with_token, "eu-west-1", k20130524).value();
  EXPECT_EQ(header(signed_with, "x-amz-security-token"), "token/with+chars=");
  EXPECT_THAT(header(signed_with, "Authorization"),
              testing::HasSubstr("SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                                 "x-amz-security-token,"));
  for (const auto& h : signed_with.headers) {
    EXPECT_EQ(h.sensitive, h.name == "Authorization" || h.name == "x-amz-security-token") << h.name;
  }
  // An empty token is no token: no empty header, and the same signature as none.
  with_token.session_token = "";
  const auto signed_empty = sign_s3_request(request, with_token, "eu-west-1", k20130524).value();
  const auto signed_none = sign_s3_request(request, kCredentials, "eu-west-1", k20130524).value();
  EXPECT_EQ(header(signed_empty, "x-amz-security-token"), "<absent>");
  EXPECT_EQ(header(signed_empty, "Authorization"), header(signed_none, "Authorization"));
}

TEST(S3Signing, HeadersTheTransportOwnsAreLeftOutAndSignerHeadersReplaced) {
  S3SigningRequest request{"PUT",
                           "https://h.example/books/Brindlequay/a",
                           {{"Content-Length", "3"}},
                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
  const auto plain = sign_s3_request(request, kCredentials, "eu-west-1", k20130524).value();
  request.headers.push_back({"User-Agent", "x"});
  request.headers.push_back({"Transfer-Encoding", "chunked"});
  request.headers.push_back({"X-Amzn-Trace-Id", "Root=1"});
  request.headers.push_back({"Authorization", "stale"});
  request.headers.push_back({"X-Amz-Date", "19990101T000000Z"});
  request.headers.push_back({"Host", "elsewhere.example"});
  const auto extra = sign_s3_request(request, kCredentials, "eu-west-1", k20130524).value();
  EXPECT_EQ(extra.canonical_request, plain.canonical_request);
  EXPECT_EQ(header(extra, "Authorization"), header(plain, "Authorization"));
  EXPECT_EQ(header(extra, "x-amz-date"), "20130524T000000Z");
}

TEST(S3Signing, RefusesWhatCannotBeSentAndNeverEchoesValues) {
  const auto error = [](S3SigningRequest request, S3Credentials credentials = kCredentials) {
    auto result = sign_s3_request(request, credentials, "eu-west-1", k20130524);
    return result ? std::string("signed") : result.error().display();
  };
  const std::string hash(kS3EmptyPayloadHash);
  const auto get = [&](std::string url, std::vector<S3HttpHeader> headers = {}) {
    return S3SigningRequest{"GET", std::move(url), std::move(headers), hash};
  };
  EXPECT_EQ(error(get("https://h.example/b/k")), "signed");
  EXPECT_EQ(error(get("https://h.example/b/k", {{"If-Match", "\"a\tb\""}})), "signed");
  EXPECT_EQ(error(get("h.example/b/k")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("ftp://h.example/b/k")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https:///b/k")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https://u@h.example/b/k")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https://h.example/b/my key")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https://h.example/b/k\xc3\xa9")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https://h.example/b/k#frag")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https://h.example/b/?prefix=%zz")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https://h.example:x/b/k")), "Invalid S3 request URL");
  EXPECT_EQ(error(get("https://h.example/b/k", {{"If-Match", "secret\r\nX: y"}})),
            "S3 request header if-match is not visible ASCII");
  EXPECT_EQ(error(get("https://h.example/b/k", {{"Bad Name", "v"}})),
            "Invalid S3 request header name");
  EXPECT_EQ(error(S3SigningRequest{"G ET", "https://h.example/b/k", {}, hash}),
            "Invalid S3 request method");
  EXPECT_EQ(error(S3SigningRequest{"GET", "https://h.example/b/k", {}, "hash\n"}),
            "S3 request header x-amz-content-sha256 is not visible ASCII");
  S3Credentials token = kCredentials;
  token.session_token = "t\xc3\xa9";
  EXPECT_EQ(error(get("https://h.example/b/k"), token),
            "S3 request header x-amz-security-token is not visible ASCII");
}

}  // namespace
}  // namespace bq::sync::providers::s3
