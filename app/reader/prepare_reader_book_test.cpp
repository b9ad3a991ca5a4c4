/*
 * Opens books through the prepare command and checks the reply, the number of sessions left in the
 * resource service and the change notices. The fixture starts the real resource transport on a
 * cache below the test directory and adds one book for each kind of outcome. The session count
 * matters as much as the reply, because a failed opening must leave none behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "app/commands/command_test_support.h"
#include "app/reader_resource_transport/reader_resource_transport.h"
#include "app/runtime/runtime.h"
#include "app/setup.h"
#include "testing/archive/zip_writer.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;
namespace zip = formats::archive::testing;
using reader_resource_transport::ReaderResourceTransportState;

// Holds the transport so that tests can compare its base URL and count the sessions in its
// service.
class PrepareReaderBookTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // The transport state exists only after this call, so it is fetched right afterwards.
    ASSERT_TRUE(start_reader_resources(*app_, dir_ / "cache", runtime::Runtime::shared()));
    transport_ = app_->try_state<ReaderResourceTransportState>();
    fs::create_directories(dir_ / "app" / "books");
    // Five books: a readable EPUB, a file that is no archive, a PDF, a row whose file was never
    // written, and a row whose path is only spaces.
    const auto epub = zip::make_epub(
        {{"META-INF/container.xml", "<container/>"}, {"OEBPS/text.xhtml", "<html>text</html>"}});
    zip::write_file(dir_ / "app" / "books" / "a.epub", epub.bytes);
    std::ofstream(dir_ / "app" / "books" / "broken.epub") << "not a zip archive";
    std::ofstream(dir_ / "app" / "books" / "doc.pdf") << "%PDF-1.4 not much";
    add_book("epub", "books/a.epub");
    add_book("broken", "books/broken.epub");
    add_book("pdf", "books/doc.pdf");
    add_book("gone", "books/gone.epub");
    add_book("blank", "  ");
  }
  void TearDown() override {
    // The accept loop lets go of the service on an I/O thread after the stop
    // signal; its release removes the lease directory, so wait for it before
    // the test directory is removed.
    std::weak_ptr<reader_resource::ReaderResourceService> service;
    // Held weakly, so that waiting for the service does not itself keep it alive. The three owners
    // below are dropped before the wait begins.
    if (transport_) service = transport_->service();
    transport_.reset();
    state_.reset();
    app_.reset();
    // Waits at most 500 times 10 ms, about five seconds, and then goes on even if the service is
    // still there.
    for (int i = 0; i < 500 && !service.expired(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CommandTest::TearDown();
  }
  // The values are pasted into the SQL text, so they must not contain a single quote.
  void add_book(const std::string& uuid, const std::string& path) {
    exec("INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES ('" + uuid + "', 'T " +
         uuid + "', '" + path + "', 1, 1)");
  }
  nlohmann::json open(const std::string& uuid) {
    return ok("prepare_reader_book", {{"bookUuid", uuid}});
  }
  size_t open_sessions() {
    // Other threads may use the service while a test looks, so the count is read under the
    // service's own mutex.
    std::lock_guard lock(transport_->service()->sessions_mutex);
    return transport_->service()->sessions.size();
  }

  std::shared_ptr<ReaderResourceTransportState> transport_;
};

TEST_F(PrepareReaderBookTest, AnEpubOpensWithASessionBelowTheTransportsBaseUrl) {
  const auto reply = open("epub");
  const auto& source = reply["archive_source"];
  ASSERT_TRUE(source.is_object()) << reply.dump();
  EXPECT_EQ(source["format"], "epub");
  EXPECT_EQ(source["protocol_version"], 1);
  const std::string base = source["resource_base_url"];
  EXPECT_EQ(base, transport_->base_url() + "/__brindlequay_resource/v1/sessions/" +
                      source["session_id"].get<std::string>() + "/resources/");
  // Each dot of the base URL is rewritten as [.] to match only itself. What follows must be
  // exactly 32 lowercase hexadecimal digits.
  EXPECT_TRUE(std::regex_match(
      source["manifest_url"].get<std::string>(),
      std::regex(std::regex_replace(base, std::regex("[.]"), "[.]") + "[0-9a-f]{32}")));
  EXPECT_TRUE(
      std::regex_match(source["session_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_GT(source["manifest_size"].get<uint64_t>(), 0u);
  EXPECT_EQ(source["resource_transport"], "loopback-http");
  EXPECT_EQ(source["supports_large_direct_resource_urls"], true);
  EXPECT_EQ(reply["source_format"], "epub");
  EXPECT_EQ(reply["source_path"], (dir_ / "app" / "books" / "a.epub").string());
  EXPECT_EQ(reply["source_size"], fs::file_size(dir_ / "app" / "books" / "a.epub"));
  // Parsed again as ordered JSON because the plain type sorts its keys, which would hide the order
  // in which the fields are sent. This is the second opening of the book.
  const auto ordered =
      nlohmann::ordered_json::parse(call("prepare_reader_book", {{"bookUuid", "epub"}}).json);
  std::vector<std::string> keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "split_large_sections", "book_uuid", "title", "title_direction", "author",
                      "cover_path", "source_path", "source_format", "source_size", "last_read_at",
                      "last_cfi", "last_href", "last_percentage", "user_rating", "user_comment",
                      "archive_source", "text_source_format"}));
  // Every call opens a session of its own.
  EXPECT_EQ(open_sessions(), 2u);
}

TEST_F(PrepareReaderBookTest, BooksThatDoNotOpen) {
  const std::pair<std::string, std::string> cases[] = {
      {"unknown", "The book was not found."},
      {"gone", "The book's source file does not exist, so the reader cannot open it."},
      {"blank", "This book has no attached file to read."},
  };
  for (const auto& [uuid, message] : cases) {
    EXPECT_EQ(error("prepare_reader_book", {{"bookUuid", uuid}}), message) << uuid;
  }
  // Here the error text is itself a JSON payload, unlike the plain sentences above, since the
  // failure comes from the preparation and not from the look-up.
  const auto broken = nlohmann::json::parse(error("prepare_reader_book", {{"bookUuid", "broken"}}));
  EXPECT_EQ(broken["code"], "invalid_archive") << broken.dump();
  EXPECT_EQ(broken["protocol_version"], 1);
  EXPECT_TRUE(broken.contains("phase"));
  EXPECT_EQ(open_sessions(), 0u);
}

// A book refused under a code the front end lists is replied under it, so
// that the reader says a book past a bound is one, not that it is damaged;
// one under a code it does not list is replied as before.
TEST_F(PrepareReaderBookTest, ARefusalIsRepliedUnderTheCodeItNamesWhereTheFrontEndListsIt) {
  std::string deep = "<FictionBook><body>";
  // The 1000 nested sections are never closed, so the file is damaged as well as too deep; the
  // reply must name the bound.
  for (int i = 0; i < 1000; ++i) deep += "<section>";
  std::ofstream(dir_ / "app" / "books" / "deep.fb2") << deep;
  add_book("deep", "books/deep.fb2");
  // The second column is the code of the reply, the third the one inside its message. They differ
  // for the broken archive, whose code is not passed on.
  const struct {
    const char* uuid;
    const char* code;
    const char* named;
  } cases[] = {
      {"deep", "limit_exceeded", "limit_exceeded"},
      {"broken", "unexpected", "invalid_archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    const auto reply = call("prepare_reader_book", {{"bookUuid", c.uuid}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(error_code(reply), c.code);
    EXPECT_EQ(nlohmann::json::parse(error_text(reply))["code"], c.named);
  }
  EXPECT_EQ(open_sessions(), 0u);
}

// A PDF is no failure: the reply is complete except for the archive source, which is null.
TEST_F(PrepareReaderBookTest, AFormatTheServerDoesNotServeOpensWithoutASession) {
  const auto reply = open("pdf");
  EXPECT_TRUE(reply["archive_source"].is_null());
  EXPECT_EQ(reply["source_format"], "pdf");
  EXPECT_EQ(reply["source_size"], fs::file_size(dir_ / "app" / "books" / "doc.pdf"));
  EXPECT_EQ(open_sessions(), 0u);
}

TEST_F(PrepareReaderBookTest, TheSplitSettingIsTrueOnlyForOne) {
  // The empty text stands for no row at all and so tests the default. "1 " shows that a trailing
  // space is not trimmed away.
  const std::pair<std::string, bool> cases[] = {
      {"", false}, {"1", true}, {"0", false}, {"true", false}, {"1 ", false}};
  for (const auto& [value, split] : cases) {
    // Clears the row of the previous case, so that each insert meets an empty place.
    exec("DELETE FROM settings WHERE key = 'reader.split_large_sections'");
    if (!value.empty()) {
      exec("INSERT INTO settings(key, value, updated_at) VALUES ('reader.split_large_sections', '" +
           value + "', 1)");
    }
    EXPECT_EQ(open("pdf")["split_large_sections"], split) << value;
  }
}

TEST_F(PrepareReaderBookTest, OpeningAHiddenBookShowsItOnTheReadingHomeAgain) {
  // Drops notices left from before, so that the checks below see only what the openings cause.
  take_change_notices();
  open("pdf");
  // The book was not hidden, so opening it changes nothing and announces nothing.
  EXPECT_TRUE(take_change_notices().empty());
  exec("INSERT INTO reading_home_suppressions(book_uuid, hidden_at) VALUES ('pdf', 5)");
  open("pdf");
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["reading_home_changed"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reading_home_suppressions"), 0);
}

TEST_F(PrepareReaderBookTest, AFailedReadingHomeWriteClosesTheSessionItOpened) {
  exec("INSERT INTO reading_home_suppressions(book_uuid, hidden_at) VALUES ('epub', 5)");
  // The trigger makes the delete fail in the last step, after the preparation has already opened a
  // session. That session has to be closed before the error goes out.
  exec(
      "CREATE TRIGGER refuse_home BEFORE DELETE ON reading_home_suppressions "
      "BEGIN SELECT RAISE(ABORT, 'reading home is read-only'); END");
  EXPECT_EQ(error("prepare_reader_book", {{"bookUuid", "epub"}}), "reading home is read-only");
  EXPECT_EQ(open_sessions(), 0u);
}

TEST_F(PrepareReaderBookTest, ClosingASessionTwiceIsFine) {
  const std::string id = open("epub")["archive_source"]["session_id"];
  EXPECT_EQ(open_sessions(), 1u);
  // The second round finds the session already gone and must get the same reply as the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("close_reader_resource_session", {{"sessionId", id}}).json, "null");
  }
  EXPECT_EQ(open_sessions(), 0u);
  EXPECT_EQ(call("close_reader_resource_session", {{"sessionId", "unknown"}}).json, "null");
}

}  // namespace
}  // namespace bq::app::testing
