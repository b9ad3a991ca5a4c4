// The two uploads against the loopback feedback service over TLS with its
// own test CA.
#include "core/services/diagnostics/feedback_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/db/schema.h"
#include "core/services/diagnostics/os_version.h"
#include "testing/diagnostics/service_mock.h"

namespace bq::diagnostics {
namespace {

namespace fs = std::filesystem;

// The mock service and its directory are shared by the whole suite through two static raw
// pointers, made in SetUpTestSuite and deleted in TearDownTestSuite. Tests therefore run against
// the same recorder and differ only in their own subdirectories of root_.
class FeedbackUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::path(::testing::TempDir()) / "feedback_upload");
    // Leftovers of a run that ended early go first, so the mock starts in a fresh directory.
    fs::remove_all(*root_);
    auto started = testing::ServiceMock::start(*root_ / "mock");
    // A failed start leaves mock_ null; SetUp checks for that, so each test fails there instead of
    // dereferencing it.
    ASSERT_TRUE(started) << started.error().chain();
    // Ownership passes from the result to the static pointer, which TearDownTestSuite deletes.
    mock_ = started->release();
  }
  static void TearDownTestSuite() {
    // The mock goes before the directory it was started in is removed.
    delete mock_;
    mock_ = nullptr;
    fs::remove_all(*root_);
    delete root_;
  }
  void SetUp() override {
    ASSERT_NE(mock_, nullptr);
    // The tests count requests and set replies on the shared mock, so each one has to begin from a
    // reset.
    ASSERT_TRUE(mock_->control("reset"));
  }
  // The timeout keeps its 30 second default and cancel stays unset; a test changes its own copy.
  FeedbackService service() const {
    FeedbackService s;
    s.base_url = mock_->base_url();
    s.ca_file = mock_->ca_file();
    return s;
  }
  // When the log cannot be fetched the test is marked failed and an empty list returned, so the
  // size assertions stop a test before it indexes sent[0].
  std::vector<testing::RecordedRequest> requests() {
    auto recorded = mock_->requests();
    EXPECT_TRUE(recorded);
    return recorded ? *recorded : std::vector<testing::RecordedRequest>{};
  }
  static fs::path* root_;
  static testing::ServiceMock* mock_;
};

fs::path* FeedbackUploadTest::root_ = nullptr;
testing::ServiceMock* FeedbackUploadTest::mock_ = nullptr;

TEST_F(FeedbackUploadTest, ACrashReportIsPostedByteForByteWithTheFourHeaders) {
  const fs::path dir = *root_ / "crash_reports";
  fs::create_directories(dir);
  // Bytes that a parser would normalise: spacing, escapes, no final newline.
  const std::string stored = "{\"id\":\"linux-7\", \"summary\":\"Panic: \\u00e9\"}";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(dir / "linux-7.json", std::ios::binary) << stored;
  ASSERT_TRUE(upload_crash_report(dir, "linux-7", "1.9.3", "x86_64", service()));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/v1/feedback/crashes");
  EXPECT_EQ(sent[0].body, stored);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent[0].header("X-Brindlequay-Platform"), "linux");
  EXPECT_EQ(sent[0].header("X-Brindlequay-App-Version"), "1.9.3");
  // The OS text depends on the machine running the test, so it is compared with a fresh read
  // rather than a literal.
  EXPECT_EQ(sent[0].header("X-Brindlequay-OS-Version"), read_os_version());
  EXPECT_EQ(sent[0].header("X-Brindlequay-Device"), "x86_64");
  // Sending neither deletes nor changes the report.
  std::ifstream again(dir / "linux-7.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), stored);

  // No linux-8.json exists: the upload fails on reading the file, and the request count staying at
  // 1 shows that nothing was sent.
  auto missing = upload_crash_report(dir, "linux-8", "1.9.3", "x86_64", service());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(FeedbackUploadTest, TheBundleIsPostedAndNoFileStaysBehindWhateverTheAnswer) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(db::initialize_library_schema(*conn));
  DiagnosticEnvironment environment;
  // The version header of a bundle comes from the environment, not from a separate argument as
  // with crash reports.
  environment.app_version = "7.7.7-front";
  auto documents = sample_cloud_sync_diagnostics(*conn, environment, 5);
  ASSERT_TRUE(documents) << documents.error().chain();
  const fs::path temp = *root_ / "tmp";
  fs::create_directories(temp);

  ASSERT_TRUE(upload_diagnostic_bundle(*documents, environment, "x86_64", temp, 100, service()));
  // The bundle is written into temp first, so an empty directory here proves it was deleted after
  // a successful upload.
  EXPECT_TRUE(fs::is_empty(temp));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/v1/feedback/diagnostics");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/zip");
  EXPECT_EQ(sent[0].header("X-Brindlequay-App-Version"), "7.7.7-front");
  // These four bytes are the signature of a ZIP local file header.
  EXPECT_TRUE(sent[0].body.starts_with("PK\x03\x04"));

  struct Case {
    int status;
    std::string error;
  };
  // Each reply carries a body that claims success and a Location, so only the status can decide.
  // If the 302 were followed, the error would come from the second address and not read "HTTP
  // 302".
  for (const Case& c : std::vector<Case>{{503, "HTTP 503"}, {404, "HTTP 404"}, {302, "HTTP 302"}}) {
    ASSERT_TRUE(mock_->reply({{"path", "/api/v1/feedback/diagnostics"},
                              {"status", c.status},
                              {"location", "https://127.0.0.1:1/elsewhere"},
                              {"body", "{\"ok\":true}"}}));
    auto refused =
        upload_diagnostic_bundle(*documents, environment, "x86_64", temp, 101, service());
    ASSERT_FALSE(refused) << c.status;
    EXPECT_EQ(refused.error().display(), c.error);
    // The interface says what the status means from the code and the field.
    EXPECT_EQ(refused.error().code, "service_http_status");
    EXPECT_EQ(refused.error().fields, (std::vector<std::pair<std::string, std::string>>{
                                          {"http_status", std::to_string(c.status)}}));
    EXPECT_TRUE(fs::is_empty(temp)) << c.status;
  }
}

TEST_F(FeedbackUploadTest, AStalledServiceFailsAtTheTimeOut) {
  ASSERT_TRUE(mock_->reply({{"path", "/api/v1/feedback/crashes"}, {"status", 201}, {"stall", 5}}));
  const fs::path dir = *root_ / "stall";
  fs::create_directories(dir);
  std::ofstream(dir / "linux-1.json") << "{}";
  FeedbackService s = service();
  // The program's bound is 30 seconds; the test shortens it to keep the
  // run short, the rule is the same.
  s.timeout = std::chrono::milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  auto failed = upload_crash_report(dir, "linux-1", "1.9.3", "x86_64", s);
  ASSERT_FALSE(failed);
  // The limit of 4 seconds leaves slack above the 1.5 second timeout yet lies far below the 30
  // second default, so it fails if the setting is ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The text comes from the HTTP client, so only its presence is checked.
  EXPECT_FALSE(failed.error().display().empty());

  FeedbackService plain = service();
  // The exact message below shows that the scheme check refused this address; a connection attempt
  // would give another text.
  plain.base_url = "http://127.0.0.1:1";
  auto refused = upload_crash_report(dir, "linux-1", "1.9.3", "x86_64", plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the feedback address is not an HTTPS address");
}

}  // namespace
}  // namespace bq::diagnostics
