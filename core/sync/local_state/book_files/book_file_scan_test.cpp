/*
 * Runs scan_local_book_files over an in-test catalogue and checks which sync actions, states and
 * counts come out. The local side is built from rows in the books and cloud_book_files tables plus
 * real files in a temporary directory; the remote side is built from the entries put into a
 * BookFileScanRequest. The scan helper runs the request and the actions helper flattens the
 * resulting plan to one string, so a single comparison covers the content and the order of the
 * actions. A table of cases covers one book at a time, and two further tests cover an unreadable
 * file and several books together.
 */
#include "core/sync/local_state/book_files/book_file_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/utils/sha256.h"

namespace bq::sync::local_state {
namespace {

namespace fs = std::filesystem;
using records::CloudBookCatalogEntry;
using records::CloudBookFileCatalogEntry;

class BookFileScanTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer, and tmpl holds
    // the real directory name only after the call.
    std::string tmpl = (fs::temp_directory_path() / "bq_book_scan_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void book(std::string_view uuid, std::string_view title = "Local") {
    // The values are pasted into the SQL text, so a uuid or title holding a single quote would
    // break the statement.
    exec(fmt::format("INSERT INTO books(uuid, title, path) VALUES ('{}', '{}', 'src/x')", uuid,
                     title));
  }
  // A record whose file holds `content` (none: no file); `sha` is the stored
  // hash ("NULL" for none).
  void record(std::string_view book_uuid, std::string_view local_path,
              std::optional<std::string_view> content, std::string_view sha,
              std::string_view status = "uploaded", int64_t updated_at = 1) {
    // The file gets the trimmed name while the row keeps the path as given: "  spaced.epub  " is
    // stored with its spaces, but the file on disk is spaced.epub.
    if (content) {
      std::ofstream(dir_ / std::string(trim(local_path))) << *content;
    }
    // sha goes in without added quotes, so callers write "'S'" for a hash and "NULL" for none. The
    // row's uuid joins book and time, as in b-1, so two records of one book need different
    // updated_at values.
    exec(fmt::format(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, sha256, status, updated_at) "
        "VALUES ('{}-{}', '{}', '{}', {}, '{}', {})",
        book_uuid, updated_at, book_uuid, local_path, sha, status, updated_at));
  }
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }
  static CloudBookCatalogEntry entry(std::string_view uuid, std::string_view title,
                                     std::optional<int64_t> deleted_at = std::nullopt) {
    CloudBookCatalogEntry e;
    e.book_uuid = uuid;
    e.title = title;
    e.deleted_at = deleted_at;
    return e;
  }
  static CloudBookFileCatalogEntry remote(std::string_view uuid, std::string_view sha,
                                          std::optional<int64_t> uploaded_at = std::nullopt,
                                          std::optional<int64_t> deleted_at = std::nullopt) {
    CloudBookFileCatalogEntry f;
    f.book_uuid = uuid;
    f.sha256 = sha;
    f.uploaded_at = uploaded_at;
    f.deleted_at = deleted_at;
    return f;
  }
  BookFileScanReport scan(BookFileScanRequest request) {
    auto report = scan_local_book_files(conn_, dir_, std::move(request));
    EXPECT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->scanned);
    return std::move(*report);
  }
  // One action reads action:book:reason:hash:priority; with "-" where it carries no hash. The
  // plan's order is kept, so a test that compares this string also fixes the order.
  static std::string actions(const BookFileScanReport& report) {
    std::string out;
    for (const auto& a : report.actions) {
      out += fmt::format("{}:{}:{}:{}:{};", a.action, a.book_uuid, a.reason,
                         a.sha256.value_or("-"), a.priority);
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(BookFileScanTest, DecisionPerBook) {
  const std::string kContent = "book bytes";
  const std::string kHash = sha256_hex(kContent);
  struct Case {
    std::string name;
    // Runs after the tables are emptied and fills both sides: rows through the fixture, remote
    // entries through the request.
    std::function<void(BookFileScanRequest&)> arrange;
    std::string status;
    std::string actions;
    std::optional<std::string> local_sha;
  };
  const std::vector<Case> cases = {
      {"local only, no record, no remote",
       [&](auto&) { book("b"); },
       "missing",
       "",
       std::nullopt},
      {"remote only",
       [&](auto& r) { r.files.push_back(remote("b", "R")); },
       "local_missing",
       "download_book_file:b:local_file_missing:R:70;"
       "index_book:b:downloaded_book_file_requires_index:R:60;",
       std::nullopt},
      {"stored hash matches: file not opened",
       [&](auto& r) {
         // The file's real hash is not R. Reporting R as the local hash therefore shows that the
         // stored value was taken without reading the file.
         book("b");
         record("b", "a.epub", "other bytes", "'R'");
         r.files.push_back(remote("b", "R"));
       },
       "complete",
       "",
       "R"},
      {"no stored hash: the file is hashed and matches",
       [&](auto& r) {
         // With no stored hash to compare, only hashing the content can give kHash and make the
         // book complete.
         book("b");
         record("b", "a.epub", kContent, "NULL");
         r.files.push_back(remote("b", kHash));
       },
       "complete",
       "",
       kHash},
      {"file differs from the remote version",
       [&](auto& r) {
         // The stored S does not match the remote R, so the file itself is hashed. The report then
         // carries kHash, the hash of the content, and not the stored S.
         book("b");
         record("b", "a.epub", kContent, "'S'");
         r.files.push_back(remote("b", "R"));
       },
       "local_missing",
       "download_book_file:b:remote_version_differs:R:70;"
       "index_book:b:downloaded_book_file_requires_index:R:60;",
       kHash},
      {"file gone, stored hash equal",
       [&](auto& r) {
         // A matching stored hash is not enough when the file is gone: the book is still
         // downloaded, with the missing file as the reason.
         book("b");
         record("b", "gone.epub", std::nullopt, "'R'");
         r.files.push_back(remote("b", "R"));
       },
       "local_missing",
       "download_book_file:b:local_file_missing:R:70;"
       "index_book:b:downloaded_book_file_requires_index:R:60;",
       "R"},
      {"file gone, stored hash older",
       [&](auto& r) {
         // The file is missing here too, but the stored S already differs from R, and that
         // difference decides the reason given.
         book("b");
         record("b", "gone.epub", std::nullopt, "'S'");
         r.files.push_back(remote("b", "R"));
       },
       "local_missing",
       "download_book_file:b:remote_version_differs:R:70;"
       "index_book:b:downloaded_book_file_requires_index:R:60;",
       "S"},
      {"relative path with spaces resolves under the data directory",
       [&](auto&) { book("b"); record("b", "  spaced.epub  ", kContent, "'S'"); },
       "cloud_missing",
       "upload_book_file:b:local_file_missing_remote_file:S:70;",
       "S"},
      {"empty path is the data directory, not a file",
       [&](auto&) { book("b"); record("b", "", std::nullopt, "'S'"); },
       "missing",
       "",
       "S"},
      {"record in a state the scan does not read",
       [&](auto& r) {
         // The file exists and its stored hash equals the remote one, yet the record's status
         // keeps it out: the result is that of a book with no record, with no local hash.
         book("b");
         record("b", "a.epub", kContent, "'R'", "content_stored");
         r.files.push_back(remote("b", "R"));
       },
       "local_missing",
       "download_book_file:b:local_file_missing:R:70;"
       "index_book:b:downloaded_book_file_requires_index:R:60;",
       std::nullopt},
      {"deleted remote entries count as absent",
       [&](auto& r) {
         // Both the book entry and its file carry a deleted_at of 5, so neither a download nor a
         // metadata action may follow.
         book("b");
         r.books.push_back(entry("b", "Remote", 5));
         r.files.push_back(remote("b", "R", 1, 5));
       },
       "missing",
       "",
       std::nullopt},
      {"complete book with catalogue entry only syncs metadata",
       [&](auto& r) {
         // The earlier complete cases had no catalogue entry for the book and gave no action.
         // Adding one yields just the metadata action, which has no hash and so prints "-".
         book("b");
         record("b", "a.epub", kContent, fmt::format("'{}'", kHash));
         r.books.push_back(entry("b", "Remote"));
         r.files.push_back(remote("b", kHash));
       },
       "complete",
       "sync_metadata:b:remote_book_metadata_available:-:80;",
       kHash},
  };
  for (const Case& c : cases) {
    // Only the tables are reset. Files written by earlier cases stay in dir_, so a case that needs
    // a missing file must use a name no other case writes, as gone.epub does.
    exec("DELETE FROM books");
    exec("DELETE FROM cloud_book_files");
    BookFileScanRequest request;
    c.arrange(request);
    const auto report = scan(std::move(request));
    // Guards the indexing below: an empty report would otherwise be read out of bounds.
    ASSERT_EQ(report.books.size(), 1u) << c.name;
    const auto& file = report.books[0].files.at(0);
    EXPECT_EQ(file.status, c.status) << c.name;
    // The book's state has two values here, so local_missing, cloud_missing and missing all fold
    // into incomplete.
    EXPECT_EQ(report.books[0].state, c.status == "complete" ? "complete" : "incomplete")
        << c.name;
    EXPECT_EQ(actions(report), c.actions) << c.name;
    EXPECT_EQ(file.local_sha256, c.local_sha) << c.name;
    EXPECT_EQ(report.complete_count + report.incomplete_count, 1u) << c.name;
    // A download brings an index action with it, so the two counts match: 1 and 1 for a fetched
    // book, 0 and 0 for an upload.
    EXPECT_EQ(report.index_count, report.download_count) << c.name;
  }
}

TEST_F(BookFileScanTest, UnreadableFileIsDownloadedAgain) {
  // Permission bits do not stop root from reading, so the file could not be made unreadable.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  // S differs from R, which forces the scan to open the file, and mode 0 makes that fail.
  record("b", "locked.epub", "bytes", "'S'");
  ::chmod((dir_ / "locked.epub").c_str(), 0);
  BookFileScanRequest request;
  request.files.push_back(remote("b", "R"));
  const auto report = scan(std::move(request));
  // The stored S is not used as a fallback: the hash stays empty and the reason is
  // local_file_missing, although the file is reported as existing.
  EXPECT_EQ(report.books[0].files[0].local_sha256, std::nullopt);
  EXPECT_TRUE(report.books[0].files[0].local_file_exists);
  EXPECT_EQ(report.actions.at(0).reason, "local_file_missing");
}

TEST_F(BookFileScanTest, LatestEntriesWinAndLocalOnlyBooksAreLeftOut) {
  book("a", "Local A");
  book("c");
  book("x");
  exec("INSERT INTO local_only_books VALUES ('x')");
  record("c", "c.epub", "bytes", "'R'");
  BookFileScanRequest request;
  // Book a is listed twice and the later entry supplies the title, "Remote A".
  request.books = {entry("a", "First"), entry("a", "Remote A"), entry("c", "Remote C"),
                   entry("x", "Local only")};
  // For b, an entry with an upload time beats one without, so NEW replaces OLD. TIE has the same
  // time, 5, and does not replace NEW.
  request.files = {remote("b", "OLD", std::nullopt), remote("b", "NEW", 5),
                   remote("b", "TIE", 5), remote("c", "R", 1), remote("x", "X")};
  const auto report = scan(std::move(request));
  // Actions run from priority 80 down to 60, with a before c at equal priority. Book x is
  // local-only and gives none, despite its remote entries.
  EXPECT_EQ(actions(report),
            "sync_metadata:a:remote_book_metadata_available:-:80;"
            "sync_metadata:c:remote_book_metadata_available:-:80;"
            "download_book_file:b:local_file_missing:NEW:70;"
            "index_book:b:downloaded_book_file_requires_index:NEW:60;");
  // The books are a, b and c. Only c has a file matching the remote one; a has no file at all and
  // b is still to be fetched, hence one complete and two incomplete.
  ASSERT_EQ(report.books.size(), 3u);
  EXPECT_EQ(report.books[0].title, "Remote A");
  EXPECT_EQ(report.books[0].local_book_uuid, "a");
  EXPECT_EQ(report.books[1].title, "b");  // known only by its uuid
  EXPECT_EQ(report.books[1].local_book_uuid, std::nullopt);
  EXPECT_EQ(report.books[2].state, "complete");
  EXPECT_EQ(report.metadata_count, 2u);
  EXPECT_EQ(report.download_count, 1u);
  EXPECT_EQ(report.complete_count, 1u);
  EXPECT_EQ(report.incomplete_count, 2u);
}

}  // namespace
}  // namespace bq::sync::local_state
