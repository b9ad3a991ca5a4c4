/*
 * Checks the S3 client code without a network: header values, local files, scripted response
 * bodies, and calls that must be refused before a request goes out. Helpers turn a result into one
 * string, its fields or its error text, so a table of cases can hold both outcomes.
 * UploadSourceTest supplies a fresh temporary directory, which the download tests get by
 * inheritance. ScriptedResponse plays the server's body for the download and body reader tests,
 * while CountingGovernor counts what it is asked and told.
 */
#include "core/sync/providers/s3/s3_client.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sync/providers/s3/s3_responses.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "core/utils/uuid.h"

namespace bq::sync::providers::s3 {
namespace {

std::string metadata_outcome(std::vector<net::HttpHeader> headers) {
  auto metadata = s3_object_metadata("Brindlequay/v3/a", headers);
  if (!metadata) return metadata.error().display();
  return fmt::format("{}|{}|{}", metadata->etag.value_or("-"), metadata->size_bytes,
                     metadata->updated_at ? std::to_string(*metadata->updated_at) : "-");
}

// The size must be a decimal number that is not negative. An ETag that is empty or holds non-ASCII
// bytes counts as missing. The time is optional: `yesterday` cannot be parsed, yet the object is
// accepted with no time. Header names match in either case. 9223372036854775808 is 2^63, one more
// than int64_t can hold, so it must fail and not wrap.
TEST(S3ObjectMetadata, LengthEtagAndTimeFromTheHeaders) {
  const net::HttpHeader etag{"ETag", "\"e1\""};
  const net::HttpHeader modified{"Last-Modified", "Thu, 01 Jan 2026 00:00:00 GMT"};
  struct Case {
    std::vector<net::HttpHeader> headers;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"Content-Length", "12"}, etag, modified}, "\"e1\"|12|1767225600"},
      {{{"content-length", "+0"}, etag}, "\"e1\"|0|-"},
      {{{"Content-Length", "3"}, etag, {"Last-Modified", "yesterday"}}, "\"e1\"|3|-"},
      {{etag}, "S3 response missing Content-Length"},
      {{{"Content-Length", "-1"}, etag}, "Invalid S3 Content-Length"},
      {{{"Content-Length", "12a"}, etag}, "invalid Content-Length: 12a"},
      {{{"Content-Length", "9223372036854775808"}, etag},
       "invalid Content-Length: 9223372036854775808"},
      {{{"Content-Length", "3"}}, "S3 response missing ETag"},
      {{{"Content-Length", "3"}, {"ETag", ""}}, "S3 response missing ETag"},
      {{{"Content-Length", "3"}, {"ETag", "\"caf\xc3\xa9\""}}, "S3 response missing ETag"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& h : c.headers) label += h.name + ": " + h.value + "; ";
    EXPECT_EQ(metadata_outcome(c.headers), c.expected) << label;
  }
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UploadSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("bq-s3-source-" + new_uuid_string());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "book.epub";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // ten bytes are written before a test opens the file.
    std::ofstream(file_, std::ios::binary) << "book bytes";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Success shows the size and digest held by the opened source, not the arguments, so a case can
  // pass -1 or an empty hash and still see the real values.
  std::string outcome(const std::filesystem::path& path, int64_t size, std::string hash) {
    auto source = open_s3_upload_source(path, size, hash);
    if (!source) return source.error().display();
    return fmt::format("{}|{}", source->size, source->sha256);
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

TEST_F(UploadSourceTest, SizeAndDigestMustMatch) {
  const std::string digest = sha256_hex("book bytes");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The 10 is the length of `book bytes`. The upper-case call must give this same string, so the
  // hash is compared without regard to case.
  const std::string ok = "10|" + digest;
  EXPECT_EQ(outcome(file_, 10, digest), ok);
  EXPECT_EQ(outcome(file_, 10, upper), ok);
  EXPECT_EQ(outcome(file_, -1, ""), ok) << "negative size and empty hash are not compared";
  EXPECT_EQ(outcome(file_, 9, digest), "S3 source size mismatch");
  EXPECT_EQ(outcome(file_, 10, sha256_hex("other")), "S3 source hash mismatch");
  EXPECT_EQ(outcome(dir_, 10, digest), "S3 source size mismatch");
  // 5 GiB is 5368709120 bytes and this is one more. The file holds only ten bytes, so the expected
  // text shows that the limit on the declared size wins over the size mismatch.
  EXPECT_EQ(outcome(file_, 5368709121, digest), "S3 single upload exceeds 5 GiB");
  const auto missing = open_s3_upload_source(dir_ / "missing", 10, digest);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("No such file or directory"), std::string::npos);
}

class CountingGovernor : public storage::CloudRequestGovernor {
 public:
  Status check_not_blocked(std::string_view) override {
    ++checks;
    return {};
  }
  void observe_response(std::string_view, uint16_t, std::optional<uint64_t>,
                        const std::optional<std::string>&) override {}
  void record_failure(const domain::CloudRemoteError&) override { ++failures; }
  void record_transport_event(const storage::TransportEvent&) override {}
  int checks = 0;
  int failures = 0;
};

// Passes validation as it stands, so a test can spoil one field and know that this field caused
// the refusal.
domain::S3ConnectionInput unreachable_record() {
  domain::S3ConnectionInput record;
  // Nothing listens on port 9 of this host; nothing here may reach it anyway.
  record.config = {"https://127.0.0.1:9", "books", "us-east-1", "", true};
  record.access_key_id = "key";
  record.secret_access_key = "secret";
  return record;
}

// These calls are settled from their arguments alone. The governor handed to the client must not
// have been asked once by the end, and the probe state must not have moved.
TEST(S3ClientOffline, RefusalsThatSendNothing) {
  auto governor = std::make_shared<CountingGovernor>();
  auto client = new_s3_client(unreachable_record(), governor, {}).value();
  // ASSERT_FALSE inside a lambda leaves only the lambda, so a call that wrongly succeeds fails the
  // test but the later checks still run. Results that carry a value are mapped to void first, to
  // fit the Status parameter.
  const auto check = [&](const Status& status, std::string_view expected) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), expected);
  };
  check(client
            ->s3_put_object("Brindlequay/books/b", std::string_view("x"), kS3MaxSingleUpload + 1,
                            "", S3WritePrecondition::none(), "put_object")
            .map([](auto&&) {}),
        "S3 single upload exceeds 5 GiB");
  check(client->put_temp("Brindlequay/v3/x", "t"),
        "cloud path Brindlequay/v3/x is not under "
        "Brindlequay/tmp");
  check(client->promote_temp("Brindlequay/tmp/a", "Brindlequay/v3/a").map([](auto&&) {}),
        "S3 has no atomic rename; use v3 immutable objects and conditional heads");
  // Without an ETag there is nothing to make a conditional write or delete depend on. The update
  // answers with an error, whereas the delete further down reports Unsupported as a normal value.
  records::CloudFileBackedObjectMetadata no_etag;
  check(client->update_head("Brindlequay/v3/heads/h", "x", no_etag).map([](auto&&) {}),
        "S3 head update requires ETag");
  check(client->put_content_addressed("Brindlequay/v3/objects/o", "x", "00").map([](auto&&) {}),
        "content-addressed object hash mismatch for Brindlequay/v3/objects/o: expected 00, got " +
            sha256_hex("x"));
  check(client->ensure_collection("Other/x"), "cloud path must be under Brindlequay: Other/x");
  EXPECT_TRUE(client->ensure_collection("Brindlequay/v3/new"));
  EXPECT_EQ(client->delete_conditional("Brindlequay/v3/a", no_etag).value(),
            storage::ConditionalDeleteOutcome::Unsupported);
  EXPECT_EQ(client->provider_object_id("Brindlequay/v3/a").value(), std::nullopt);
  EXPECT_EQ(governor->checks, 0);
  EXPECT_EQ(client->probe_state(), S3ProbeState::Unknown);
}

// new_s3_client refuses a bad record itself, before there is a client to call, and accepts a null
// governor. Each step starts from a new valid record, otherwise the previous change could decide
// the result.
TEST(S3ClientOffline, RecordIsValidatedFirst) {
  domain::S3ConnectionInput record = unreachable_record();
  record.access_key_id = "key\n";
  EXPECT_EQ(new_s3_client(record, nullptr, {}).error().display(), "Invalid S3 credentials");
  record = unreachable_record();
  record.secret_access_key = " ";
  EXPECT_EQ(new_s3_client(record, nullptr, {}).error().display(), "S3 credentials are required");
  record = unreachable_record();
  record.config.endpoint = "http://127.0.0.1:9";
  EXPECT_EQ(new_s3_client(record, nullptr, {}).error().display(), "S3 endpoint must use HTTPS");
  record = unreachable_record();
  record.access_key_id = "key ";
  EXPECT_TRUE(new_s3_client(record, nullptr, {})) << "kept as given, with the space";
}

// An answer whose body arrives in small pieces and then ends, breaks off or
// stalls.
class ScriptedResponse : public net::HttpResponse {
 public:
  enum class End { Clean, Cut, Stall };
  ScriptedResponse(std::vector<net::HttpHeader> headers, std::string body, End end)
      : headers_(std::move(headers)), body_(std::move(body)), end_(end) {}
  uint16_t status() const override { return 200; }
  const std::vector<net::HttpHeader>& headers() const override { return headers_; }
  // Hands out at most three bytes a call, so `01234` arrives as `012` then `34` and callers must
  // loop. The scripted ending comes only once the body is used up: 0 marks a normal end, while Cut
  // and Stall return a failure on that call and later ones. An empty body goes straight to the
  // ending.
  net::HttpResult<size_t> read(std::span<char> buffer) override {
    if (offset_ == body_.size()) {
      if (end_ == End::Clean) return size_t{0};
      net::HttpFailure failure;
      failure.failure_class =
          end_ == End::Cut ? net::HttpFailureClass::Body : net::HttpFailureClass::Timeout;
      failure.timed_out = end_ == End::Stall;
      failure.message = "transfer closed with outstanding read data remaining";
      return tl::unexpected(failure);
    }
    const size_t n = std::min({buffer.size(), body_.size() - offset_, size_t{3}});
    std::copy_n(body_.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }

 private:
  std::vector<net::HttpHeader> headers_;
  std::string body_;
  End end_;
  size_t offset_ = 0;
};

class DownloadTest : public UploadSourceTest {};

// The headers announce ten bytes, so a five-byte body is a failure even when the stream ends
// normally, and it is reported with the same kind as a cut connection. A stall gets its own kind.
// After a failure the old file must still be there unchanged, and in all cases the directory must
// hold just the target.
TEST_F(DownloadTest, OnlyACompleteBodyReplacesTheDestination) {
  using End = ScriptedResponse::End;
  using Kind = domain::CloudRemoteErrorKind;
  const std::vector<net::HttpHeader> headers = {{"Content-Length", "10"}, {"ETag", "\"e\""}};
  struct Case {
    std::string body;
    End end;
    std::optional<Kind> kind;  // nothing: the download succeeds
  };
  const std::vector<Case> cases = {
      {"0123456789", End::Clean, std::nullopt},
      {"01234", End::Cut, Kind::NetworkUnavailable},
      {"01234", End::Stall, Kind::TimeoutUnknownOutcome},
      {"01234", End::Clean, Kind::NetworkUnavailable},
  };
  for (const Case& c : cases) {
    const auto target = dir_ / "books" / "b.epub";
    std::filesystem::create_directories(target.parent_path());
    // Written anew for each case, because the first case leaves its download here and the later
    // checks for `old` would then fail.
    std::ofstream(target, std::ios::binary) << "old";
    auto governor = std::make_shared<CountingGovernor>();
    ScriptedResponse response(headers, c.body, c.end);
    const auto result = s3_download_to_file("Brindlequay/books/b", response, target,
                                            storage::kSizeUnknown, governor.get());
    const std::string label = c.body + " end " + std::to_string(static_cast<int>(c.end));
    if (!c.kind) {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(result->size_bytes, 10);
      EXPECT_EQ(result->sha256, sha256_hex(c.body));
      EXPECT_EQ(read_all(target), c.body);
    } else {
      ASSERT_FALSE(result) << label;
      const auto* record = find_error_record<domain::FileBackedStoreError>(result.error());
      ASSERT_NE(record, nullptr) << result.error().chain();
      const auto& error = std::get<domain::file_backed::RemoteFailure>(*record).error;
      EXPECT_EQ(error.kind, *c.kind) << label;
      EXPECT_EQ(error.provider, "s3") << label;
      EXPECT_EQ(error.operation, "get_object") << label;
      EXPECT_TRUE(error.retryable) << label;
      EXPECT_TRUE(error.outcome_unknown) << label;
      EXPECT_EQ(governor->failures, 1) << label;
      EXPECT_EQ(read_all(target), "old") << label;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1)
        << label << ": no staging file is left";
  }
}

// The parent directory does not exist beforehand, so its absence afterwards shows that the headers
// are checked before anything is created on disk.
TEST_F(DownloadTest, AnswerWithoutEtagCreatesNothing) {
  ScriptedResponse response({{"Content-Length", "1"}}, "x", ScriptedResponse::End::Clean);
  const auto target = dir_ / "new" / "b.epub";
  const auto result =
      s3_download_to_file("Brindlequay/books/b", response, target, storage::kSizeUnknown, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "S3 response missing ETag");
  EXPECT_FALSE(std::filesystem::exists(target.parent_path()));
}

// The limit itself is allowed: with a limit of 5, five bytes pass and six do not. Those two bodies
// announce no length, so the excess can be noticed only while reading.
TEST(S3BodyReader, LimitAndBrokenBodies) {
  using End = ScriptedResponse::End;
  ScriptedResponse exact({}, "12345", End::Clean);
  EXPECT_EQ(read_s3_body_limited(exact, 5, "get_object").value(), "12345");
  ScriptedResponse over({}, "123456", End::Clean);
  EXPECT_EQ(read_s3_body_limited(over, 5, "get_object").error().display(),
            "S3 response exceeds size limit");
  // Announced too long: refused before a byte is read (this body would
  // never end).
  ScriptedResponse announced({{"Content-Length", "314572800"}}, "", End::Stall);
  EXPECT_EQ(read_s3_body_limited(announced, 5, "get_object").error().display(),
            "S3 response exceeds size limit");
  ScriptedResponse cut({}, "12", End::Cut);
  const auto broken = read_s3_body_limited(cut, 5, "list_objects");
  ASSERT_FALSE(broken);
  const auto* record = find_error_record<domain::FileBackedStoreError>(broken.error());
  ASSERT_NE(record, nullptr);
  const auto& error = std::get<domain::file_backed::RemoteFailure>(*record).error;
  EXPECT_EQ(error.operation, "list_objects");
  EXPECT_TRUE(error.retryable);
}

}  // namespace
}  // namespace bq::sync::providers::s3
