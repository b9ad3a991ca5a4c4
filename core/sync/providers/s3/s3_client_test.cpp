#include "core/sync/providers/s3/s3_client.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/utils/sha256.h"
#include "core/utils/value_helpers.h"

namespace bq::sync::providers::s3 {
namespace {

std::string metadata_outcome(std::vector<net::HttpHeader> headers) {
  auto metadata = s3_object_metadata("Brindlequay/v3/a", headers);
  if (!metadata) return metadata.error().display();
  return fmt::format("{}|{}|{}", metadata->etag.value_or("-"), metadata->size_bytes,
                     metadata->updated_at ? std::to_string(*metadata->updated_at) : "-");
}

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

class UploadSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("bq-s3-source-" + new_uuid_string());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "book.epub";
    std::ofstream(file_, std::ios::binary) << "book bytes";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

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
  const std::string ok = "10|" + digest;
  EXPECT_EQ(outcome(file_, 10, digest), ok);
  EXPECT_EQ(outcome(file_, 10, upper), ok);
  EXPECT_EQ(outcome(file_, -1, ""), ok) << "negative size and empty hash are not compared";
  EXPECT_EQ(outcome(file_, 9, digest), "S3 source size mismatch");
  EXPECT_EQ(outcome(file_, 10, sha256_hex("other")), "S3 source hash mismatch");
  EXPECT_EQ(outcome(dir_, 10, digest), "S3 source size mismatch");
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

domain::S3ConnectionInput unreachable_record() {
  domain::S3ConnectionInput record;
  // Nothing listens on port 9 of this host; nothing here may reach it anyway.
  record.config = {"https://127.0.0.1:9", "books", "us-east-1", "", true};
  record.access_key_id = "key";
  record.secret_access_key = "secret";
  return record;
}

TEST(S3ClientOffline, RefusalsThatSendNothing) {
  auto governor = std::make_shared<CountingGovernor>();
  auto client = new_s3_client(unreachable_record(), governor, {}).value();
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

}  // namespace
}  // namespace bq::sync::providers::s3
