// The Graph error records, item metadata and item URLs, read from answers
// held in memory.
#include "core/sync/providers/onedrive/graph_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::sync::providers::onedrive {
namespace {

using domain::CloudRemoteErrorKind;

// An HTTP answer whose status, headers and body are fixed at construction, so the error reader can
// be run without a network.
class HeldResponse : public net::HttpResponse {
 public:
  HeldResponse(uint16_t status, std::vector<net::HttpHeader> headers, std::string body)
      : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
  uint16_t status() const override { return status_; }
  const std::vector<net::HttpHeader>& headers() const override { return headers_; }
  // Hands out the body in pieces and remembers the position. A 6-byte body read through a 4-byte
  // buffer gives 4, then 2, then 0, and the 0 marks the end. offset_ grows only by what was
  // copied, so it never passes the body's size and the unsigned subtraction cannot wrap.
  net::HttpResult<size_t> read(std::span<char> buffer) override {
    const size_t n = std::min(buffer.size(), body_.size() - offset_);
    std::copy_n(body_.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }

 private:
  uint16_t status_;
  std::vector<net::HttpHeader> headers_;
  std::string body_;
  size_t offset_ = 0;
};

// Friday 15 January 2027, 08:00:00 GMT, in Unix seconds. The Retry-After dates in the table say
// 08:01:00 and expect kNow + 60, so this value and those dates have to change together.
constexpr int64_t kNow = 1'800'000'000;

// Each row is one answer and the record expected from it. Rows that differ in a single input, such
// as the two with a date or the two with an inner code, pin down what that input decides.
TEST(GraphRemoteErrorTest, StatusHeadersAndBodyMakeTheRecord) {
  struct Case {
    std::string name;
    uint16_t status;
    std::vector<net::HttpHeader> headers;
    std::string body;
    // True when the answer came from the download host and not from Graph. A 403 then counts as
    // temporary and retryable with the code cdn_forbidden, while the same status from Graph is a
    // lasting PermissionDenied.
    bool download;
    // The rows show two differences between the rule sets: only kStorage reads a Retry-After given
    // as a date, and only kStorage looks for a code inside innerError.
    GraphErrorRules rules;
    CloudRemoteErrorKind kind;
    bool retryable;
    // The code found in the body, or the status as decimal text when the body is empty, is not
    // JSON or has no code that the rule set reads.
    std::optional<std::string> code;
    // An absolute time in Unix seconds, not a delay. " 120 " is trimmed and gives kNow + 120, "-5"
    // is raised to zero and gives kNow, and "1.5" is not a whole number, so no time is set.
    std::optional<uint64_t> retry_after;
    // request-id wins over x-ms-request-id even when it is listed second; the latter is used only
    // when it stands alone.
    std::optional<std::string> request_id;
    // Last and with a default, so that only the download row has to name another operation. The
    // call below passes read_object_graph for every row, and the download flag changes it in the
    // record.
    std::string operation = "read_object_graph";
  };
  // Longer than the record keeps: of these 200 characters the first 160 are expected back.
  const std::string long_code(200, 'c');
  const Case cases[] = {
      {"throttled",
       429,
       {{"Retry-After", " 120 "}},
       "",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::RateLimited,
       true,
       "429",
       kNow + 120,
       std::nullopt},
      {"negative delay",
       429,
       {{"Retry-After", "-5"}},
       "",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::RateLimited,
       true,
       "429",
       kNow,
       std::nullopt},
      {"fractional delay",
       429,
       {{"Retry-After", "1.5"}},
       "",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::RateLimited,
       true,
       "429",
       std::nullopt,
       std::nullopt},
      {"date, sign-in rules",
       503,
       {{"Retry-After", "Fri, 15 Jan 2027 08:01:00 GMT"}},
       "",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::TemporarilyUnavailable,
       true,
       "503",
       std::nullopt,
       std::nullopt},
      {"date, storage rules",
       503,
       {{"Retry-After", "Fri, 15 Jan 2027 08:01:00 GMT"}},
       "",
       false,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::TemporarilyUnavailable,
       true,
       "503",
       kNow + 60,
       std::nullopt},
      {"graph code",
       404,
       {},
       R"({"error":{"code":"itemNotFound","message":"x"}})",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::NotFound,
       false,
       "itemNotFound",
       std::nullopt,
       std::nullopt},
      {"empty body keeps the status",
       404,
       {},
       "",
       false,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::NotFound,
       false,
       "404",
       std::nullopt,
       std::nullopt},
      {"not JSON",
       404,
       {},
       "<html>",
       false,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::NotFound,
       false,
       "404",
       std::nullopt,
       std::nullopt},
      {"inner code, storage",
       404,
       {},
       R"({"error":{"innerError":{"code":"deep"}}})",
       false,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::NotFound,
       false,
       "deep",
       std::nullopt,
       std::nullopt},
      {"inner code, sign-in",
       404,
       {},
       R"({"error":{"innerError":{"code":"deep"}}})",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::NotFound,
       false,
       "404",
       std::nullopt,
       std::nullopt},
      {"top-level code",
       409,
       {},
       R"({"code":"nameAlreadyExists"})",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::Conflict,
       false,
       "nameAlreadyExists",
       std::nullopt,
       std::nullopt},
      {"download host 403",
       403,
       {},
       "",
       true,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::TemporarilyUnavailable,
       true,
       "cdn_forbidden",
       std::nullopt,
       std::nullopt,
       "read_object_download"},
      {"graph 403",
       403,
       {},
       "",
       false,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::PermissionDenied,
       false,
       "403",
       std::nullopt,
       std::nullopt},
      {"both request ids",
       500,
       {{"x-ms-request-id", "ms"}, {"request-id", "rid"}},
       "",
       false,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::TemporarilyUnavailable,
       true,
       "500",
       std::nullopt,
       "rid"},
      {"only x-ms-request-id",
       500,
       {{"x-ms-request-id", "ms"}},
       "",
       false,
       GraphErrorRules::kStorage,
       CloudRemoteErrorKind::TemporarilyUnavailable,
       true,
       "500",
       std::nullopt,
       "ms"},
      {"long code",
       400,
       {},
       R"({"error":{"code":")" + long_code + R"("}})",
       false,
       GraphErrorRules::kSignIn,
       CloudRemoteErrorKind::Permanent,
       false,
       long_code.substr(0, 160),
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because reading the body moves the response's offset.
    HeldResponse response(c.status, c.headers, c.body);
    const auto error = graph_remote_error("read_object_graph", response, c.download, c.rules, kNow);
    EXPECT_EQ(error.provider, "onedrive");
    EXPECT_EQ(error.operation, c.operation);
    EXPECT_EQ(error.http_status, c.status);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.retryable, c.retryable);
    EXPECT_EQ(error.provider_code, c.code);
    EXPECT_EQ(error.retry_after, c.retry_after);
    EXPECT_EQ(error.request_id, c.request_id);
  }
}

TEST(GraphItemTest, MetadataComesFromTheItemsETagAndSize) {
  struct Case {
    std::string item;
    // eTag is preferred to @odata.etag. An eTag that is present but not a string, like the 7
    // below, gives no tag at all and does not fall back to the other field. The inner quotes
    // belong to the tag.
    std::optional<std::string> etag;
    // An integer that fits int64_t is kept, even -3. A missing size, the fraction 1.5 and
    // 18446744073709551615, which is above the int64_t maximum, all give 0.
    int64_t size;
  };
  const Case cases[] = {
      {R"({"eTag":"\"a\"","@odata.etag":"\"b\"","size":12})", "\"a\"", 12},
      {R"({"@odata.etag":"\"b\"","size":-3})", "\"b\"", -3},
      {R"({"eTag":7,"@odata.etag":"\"b\""})", std::nullopt, 0},
      {R"({"size":1.5})", std::nullopt, 0},
      {R"({"size":18446744073709551615})", std::nullopt, 0},
      {R"(["not", "an", "object"])", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // The path comes from the argument, not from the JSON, so even the array in the last row
    // yields a record with its path set and not an error.
    const auto metadata = onedrive_object_metadata("Brindlequay/x", nlohmann::json::parse(c.item));
    EXPECT_EQ(metadata.path, "Brindlequay/x");
    EXPECT_EQ(metadata.etag, c.etag);
    EXPECT_EQ(metadata.size_bytes, c.size);
    EXPECT_FALSE(metadata.updated_at);
  }
}

TEST(GraphItemTest, ItemUrlsEncodeEachSegmentOfTheNormalisedPath) {
  GraphContext context;
  context.graph_base = "https://graph.example.test/v1.0";
  // The leading slash and the "." segment are dropped. The space becomes %20, "ü" becomes its two
  // UTF-8 bytes %C3%BC, and the colon becomes %3A, since a bare colon ends the path part of a
  // Graph item address.
  const auto url = onedrive_item_url(context, "/Brindlequay/./a b/ü:x.json");
  ASSERT_TRUE(url) << url.error().display();
  EXPECT_EQ(*url,
            "https://graph.example.test/v1.0/me/drive/special/approot:/Brindlequay/a%20b/"
            "%C3%BC%3Ax.json");
  // A ".." segment is refused, not resolved, so a path cannot climb out of the app folder.
  EXPECT_FALSE(onedrive_item_url(context, "Brindlequay/../etc"));
  EXPECT_TRUE(is_graph_api_url(context, "https://graph.example.test/v1.0/me"));
  // The scheme counts as well as the host: plain http on the same host is not the Graph API.
  EXPECT_FALSE(is_graph_api_url(context, "http://graph.example.test/v1.0/me"));
  EXPECT_FALSE(is_graph_api_url(context, "https://cdn.example.test/file"));
}

}  // namespace
}  // namespace bq::sync::providers::onedrive
