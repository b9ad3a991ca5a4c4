#include "core/sync/apply/catalog_apply.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <limits>

#include "core/json/record.h"
#include "core/services/cloud_sync/catalog_page.h"
#include "core/sync/engine/entry_records.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/pull_state.h"
#include "core/sync/records/catalog_consolidation.h"
#include "core/utils/sha256.h"

namespace bq::sync::apply {
namespace {

using records::CloudBookCatalogEntry;
using records::CloudBookFileCatalogEntry;

constexpr std::string_view kAccount = "webdav:reader";
constexpr std::string_view kContent = "the book's bytes";

CloudBookCatalogEntry book_entry(std::string uuid, int64_t source_updated_at,
                                 std::string title = "Title") {
  CloudBookCatalogEntry e;
  e.book_uuid = std::move(uuid);
  e.title = std::move(title);
  e.source_type = "local";
  e.source_updated_at = source_updated_at;
  e.last_uploaded_at = source_updated_at;
  return e;
}

CloudBookFileCatalogEntry file_entry(std::string book, std::string sha256, int64_t uploaded_at) {
  CloudBookFileCatalogEntry f;
  f.uuid = "file-" + book;
  f.book_uuid = book;
  f.file_id = "Brindlequay/books/" + sha256 + ".epub";
  f.cloud_path = f.file_id;
  f.sha256 = std::move(sha256);
  f.size_bytes = static_cast<int64_t>(kContent.size());
  f.mime = "application/epub+zip";
  f.uploaded_at = uploaded_at;
  return f;
}

class CatalogApplyTest : public local_state::test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    ASSERT_TRUE(conn_.set_busy_timeout_ms(5000));
    ASSERT_TRUE(local_state::migrate_provider_publication_cursors(conn_));
    digest_ = sha256_hex(kContent);
  }
  // A local book with its file on disk and its upload row.
  void add_local_book(std::string_view uuid, std::string_view row_status,
                      std::optional<std::string> row_sha256 = std::nullopt) {
    const std::string rel = fmt::format("books/{}.epub", uuid);
    std::filesystem::create_directories(dir_ / "books");
    std::ofstream(dir_ / rel, std::ios::binary) << kContent;
    auto book = conn_.prepare(
        "INSERT INTO books (uuid, title, path, source_type, added_at, updated_at) VALUES (?1, "
        "'Title', ?2, 'local', 1, 10)");
    book->bind_all(uuid, rel);
    ASSERT_TRUE(book->run());
    auto row = conn_.prepare(
        "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, sha256, status, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1)");
    row->bind_all(fmt::format("row-{}", uuid), uuid, rel, row_sha256, row_status);
    ASSERT_TRUE(row->run());
  }
  CatalogPullSummary apply(const std::vector<CloudBookCatalogEntry>& books,
                           const std::vector<CloudBookFileCatalogEntry>& files,
                           bool no_delta_listing = false) {
    auto summary = apply_catalog_delta_page(
        conn_, dir_, kAccount, CatalogPullPage{books, files, {}, "cursor-2", no_delta_listing},
        500);
    EXPECT_TRUE(summary) << summary.error().message;
    return summary ? std::move(*summary) : CatalogPullSummary{};
  }
  std::string file_row(std::string_view uuid) {
    return *text(fmt::format(
        "SELECT status || '|' || COALESCE(file_id, '-') FROM cloud_book_files WHERE book_uuid = "
        "'{}'",
        uuid));
  }
  int64_t buffered(std::string_view uuid) {
    return integer(
        fmt::format("SELECT COUNT(*) FROM cloud_book_buffer WHERE book_uuid = '{}'", uuid));
  }
  int64_t queued_book_uploads() {
    return integer(
        "SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND status = "
        "'queued'");
  }
  // The local book as a device that holds it at `time` and sent `sent`.
  void device_holding(int64_t time, const CloudBookCatalogEntry& sent) {
    exec(
        "DELETE FROM books; DELETE FROM cloud_book_files; DELETE FROM cloud_sync_queue; DELETE "
        "FROM cloud_sync_received_versions");
    add_local_book("book-1", "uploaded", digest_);
    exec(fmt::format("UPDATE books SET updated_at = {}", time));
    ASSERT_TRUE(record_sent_book_record(conn_, sent));
  }
  std::string digest_;
};

// A catalog record set aside as a page names it, for each reason, then a
// later page. One that still fails stays aside with its reason and changes
// nothing; one that reads now (a build that could not read it set it aside)
// is applied with the later page, which wins where it holds a newer version
// of the book, and only then does its row go. Before, the retry counted such
// a record as applied and removed it: the book kept its old title for good.
TEST_F(CatalogApplyTest, ACatalogRecordSetAsideIsAppliedOnceItReadsAndKeptWhileItFails) {
  add_local_book("bk-1", "uploaded", digest_);
  struct Case {
    std::string why;
    std::string type;
    std::string payload;
    std::vector<CloudBookCatalogEntry> later_page;
    std::string title;         // the book's title after the later page
    std::string reason_start;  // empty: the row is gone
  };
  const std::string renamed = json::write(book_entry("bk-1", 50, "Renamed"));
  const std::vector<Case> cases = {
      {"payload does not read",
       "book",
       "no catalog entry",
       {},
       "Title",
       "invalid book payload of bk-1: "},
      {"unsafe book uuid",
       "book",
       json::write(book_entry("bk-1/..", 50, "Renamed")),
       {},
       "Title",
       "invalid book uuid"},
      {"reads now", "book", renamed, {}, "Renamed", ""},
      {"reads now, older than the page's",
       "book",
       renamed,
       {book_entry("bk-1", 60, "Newest")},
       "Newest",
       ""},
      {"reads now, newer than the page's",
       "book",
       renamed,
       {book_entry("bk-1", 40, "Older")},
       "Renamed",
       ""},
  };
  int64_t now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    exec("UPDATE books SET title = 'Title', updated_at = 10 WHERE uuid = 'bk-1'");
    exec("DELETE FROM cloud_sync_deferred_remote_records");
    domain::UnreadableSyncRecord record{
        .scope = "catalog",
        .entity_type = c.type,
        .entity_uuid = "bk-1",
        .book_uuid = "bk-1",
        .version = 50,
        .payload_json = c.payload,
        .reason = c.reason_start.empty() ? "not read then" : c.reason_start};
    ASSERT_TRUE(apply_catalog_delta_page(
        conn_, dir_, kAccount, CatalogPullPage{{}, {}, {record}, "cursor-2", false}, now));
    ASSERT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 1);
    now += 1000;  // the set-aside record is due again
    auto later = apply_catalog_delta_page(
        conn_, dir_, kAccount, CatalogPullPage{c.later_page, {}, {}, "cursor-3", false}, now);
    ASSERT_TRUE(later) << later.error().display();
    EXPECT_EQ(text("SELECT title FROM books WHERE uuid = 'bk-1'"), c.title);
    const auto reason = text("SELECT last_error FROM cloud_sync_deferred_remote_records");
    if (c.reason_start.empty()) {
      EXPECT_EQ(reason, std::nullopt);
      EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
    } else {
      ASSERT_TRUE(reason);
      EXPECT_EQ(reason->substr(0, c.reason_start.size()), c.reason_start);
    }
  }
}

TEST_F(CatalogApplyTest, SameDigestFileHereIsAdoptedWithoutADownload) {
  struct Case {
    const char* status;
    std::optional<std::string> stored_sha256;
    bool adopted;
  };
  const Case cases[] = {
      {"failed", std::nullopt, true},  // hashed from the file
      {"pending", "stale", true},      // the stored digest is wrong; the file decides
      {"uploading", std::nullopt, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string uuid = fmt::format("book-{}", ++i);
    add_local_book(uuid, c.status, c.stored_sha256);
    auto summary = apply({book_entry(uuid, 10)}, {file_entry(uuid, digest_, 300)});
    EXPECT_EQ(summary.download_book_count, 0);
    EXPECT_EQ(buffered(uuid), 0);
    EXPECT_EQ(file_row(uuid), c.adopted ? "uploaded|Brindlequay/books/" + digest_ + ".epub"
                                        : std::string(c.status) + "|-");
  }
}

TEST_F(CatalogApplyTest, BookMissingOrDifferentHereIsBufferedForDownload) {
  add_local_book("book-here", "uploaded", "other-digest");
  exec("UPDATE cloud_book_files SET status = 'uploaded'");
  std::ofstream(dir_ / "books/book-here.epub", std::ios::binary) << "different bytes";
  auto summary = apply({book_entry("book-new", 20), book_entry("book-here", 10)},
                       {file_entry("book-new", "aa", 300), file_entry("book-here", digest_, 300)});
  EXPECT_EQ(summary.download_book_count, 2);
  EXPECT_EQ(buffered("book-new"), 1);
  EXPECT_EQ(buffered("book-here"), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_book_buffer_files"), 2);
}

TEST_F(CatalogApplyTest, RemoteDeletionRemovesTheLocalBookAndAfterCommitItsFile) {
  add_local_book("book-1", "uploaded", digest_);
  exec(
      "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at) VALUES "
      "('n1', 'about it', 'book-1', 1, 1)");
  CloudBookCatalogEntry tombstone = book_entry("book-1", 10);
  tombstone.deleted_at = 400;
  auto summary = apply({tombstone}, {});
  EXPECT_EQ(summary.removed_book_uuids, std::vector<std::string>{"book-1"});
  EXPECT_EQ(integer("SELECT COUNT(*) FROM books"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "books/book-1.epub"));
  ASSERT_EQ(summary.changed_notes.size(), 1u);
  EXPECT_EQ(summary.changed_notes[0].entity_uuid, "n1");
  EXPECT_EQ(summary.changes.library_book_uuids, std::vector<std::string>{"book-1"});
}

TEST_F(CatalogApplyTest, LocalOnlyBookIsLeftAloneEvenByADeletion) {
  add_local_book("book-1", "pending");
  exec("INSERT INTO local_only_books (book_uuid) VALUES ('book-1')");
  CloudBookCatalogEntry tombstone = book_entry("book-1", 10);
  tombstone.deleted_at = 400;
  apply({tombstone, book_entry("book-1", 900, "Remote title")}, {file_entry("book-1", "aa", 300)});
  EXPECT_EQ(*text("SELECT title FROM books"), "Title");
  EXPECT_EQ(buffered("book-1"), 0);
  EXPECT_EQ(file_row("book-1"), "pending|-");
}

TEST_F(CatalogApplyTest, MetadataByLastWriterSameSecondDifferentContentIsALocalWin) {
  struct Case {
    const char* name;
    int64_t remote_time;
    std::string title;
    std::string stored_title;
    std::vector<std::string> local_wins;
  };
  const Case cases[] = {
      {"remote newer", 20, "Remote", "Remote", {}},
      {"same second, other title", 10, "Remote", "Title", {"book:book-1"}},
      {"remote older, other title", 5, "Remote", "Title", {"book:book-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM books; DELETE FROM cloud_book_files; DELETE FROM cloud_sync_queue");
    add_local_book("book-1", "uploaded", digest_);
    auto summary =
        apply({book_entry("book-1", c.remote_time, c.title)}, {file_entry("book-1", digest_, 3)});
    EXPECT_EQ(*text("SELECT title FROM books"), c.stored_title);
    EXPECT_EQ(summary.local_wins, c.local_wins);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'cloud_book' "
                      "AND status = 'queued'"),
              c.local_wins.empty() ? 0 : 1);
  }
}

// A record of the local book's fields at another metadata time, against
// what this device knows of the book's version on the account: the record
// replaces the local time only where the log orders it after that version
// (a later upload, or the same upload second and a later time). Of the
// same upload second as the version sent here, the later time is sent
// again (the log may keep either record, see below); one of an earlier
// upload changes nothing and sends nothing. A version not known,
// or a change here not yet sent, takes the record's time as before, an
// older one settling the upload.
TEST_F(CatalogApplyTest, SameFieldsAtAnotherTimeFollowTheLogsOrderAgainstTheVersionSentHere) {
  struct Case {
    const char* name;
    std::optional<std::pair<int64_t, int64_t>> sent;  // metadata time, upload time
    bool queued;
    int64_t record_time;
    int64_t record_upload;
    int64_t stored_time;
    bool sent_again;
  };
  const Case cases[] = {
      {"version on the account not known, older record", std::nullopt, false, 5, 5, 5, false},
      {"sent here, same upload second, older time", std::pair{10, 50}, false, 5, 50, 10, true},
      {"sent here, same upload second, later time", std::pair{10, 50}, false, 20, 50, 20, true},
      {"sent here, later upload, older time", std::pair{10, 50}, false, 5, 60, 5, false},
      {"sent here, earlier upload, later time", std::pair{10, 50}, false, 20, 40, 10, false},
      {"sent here, queued again since, older time", std::pair{10, 50}, true, 5, 50, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM books; DELETE FROM cloud_book_files; DELETE FROM cloud_sync_queue; DELETE "
        "FROM cloud_sync_received_versions");
    add_local_book("book-1", "uploaded", digest_);
    if (c.sent) {
      CloudBookCatalogEntry sent = book_entry("book-1", c.sent->first);
      sent.last_uploaded_at = c.sent->second;
      ASSERT_TRUE(record_sent_book_record(conn_, sent));
    }
    if (c.queued) ASSERT_TRUE(local_state::enqueue_cloud_book_upsert(conn_, "book-1", 70));
    CloudBookCatalogEntry record = book_entry("book-1", c.record_time);
    record.last_uploaded_at = c.record_upload;
    auto summary = apply({record}, {file_entry("book-1", digest_, 3)});
    EXPECT_EQ(integer("SELECT updated_at FROM books"), c.stored_time);
    EXPECT_EQ(summary.local_wins.empty(), !c.sent_again);
    EXPECT_EQ(queued_book_uploads(), c.sent_again ? 1 : 0);
  }
}

// Two devices holding the same book at different metadata times re-send it
// in one second (the server's folder was emptied), and each then pulls the
// other's record, then its own. Each ends with the time of the record the
// log keeps of the two, where each had taken the other's time and they
// differed for good. Neither can tell which record the log keeps (records
// of one version that differ in more than their time are ordered by their
// text), so each, its own record being one of the two, sends the later
// time once more.
TEST_F(CatalogApplyTest, DevicesResendingABookInOneSecondEndWithTheRecordTheLogKeeps) {
  CloudBookCatalogEntry a = book_entry("book-1", 10);
  CloudBookCatalogEntry b = book_entry("book-1", 20);
  a.last_uploaded_at = b.last_uploaded_at = 50;
  const auto kept = records::consolidate_catalog_books({a, b}, 10);
  ASSERT_EQ(kept.size(), 1u);
  for (const auto& [own, other] : {std::pair{a, b}, std::pair{b, a}}) {
    SCOPED_TRACE(fmt::format("device at {}", *own.source_updated_at));
    device_holding(*own.source_updated_at, own);
    apply({other}, {file_entry("book-1", digest_, 3)});
    apply({own}, {file_entry("book-1", digest_, 3)});
    EXPECT_EQ(integer("SELECT updated_at FROM books"), *kept.front().source_updated_at);
    EXPECT_EQ(queued_book_uploads(), 1);
  }
}

// Three devices re-send a book after the server's folder was emptied: A
// and C hold it at 10 with its old cover, B at 20, when it chose another
// cover that the others have not received; A and B send in one second, C
// a second before. The log keeps of A's and B's record the greater text,
// which the covers decide: A's, at 10, carrying B's cover. Each device
// then reads either the book as the log keeps it, or, where its pages fall
// so, the other device's record alone. Before, they stayed apart for good,
// a device reading the log's record at 10 and one that had read B's own at
// 20. Now a device whose own record is one of the two ends at 20 and sends
// it again, as a later version, and all three end at 20 with nothing more
// to send.
TEST_F(CatalogApplyTest, DevicesResendingABookWithOtherCoversInOneSecondEndAlike) {
  const auto cover = [](int64_t version, char digit) {
    const std::string sha(64, digit);
    return records::CloudBookCover{
        version, records::CloudCoverMode::Image, "manual",
        records::CloudCoverObject{sha, "image/png", 10,
                                  fmt::format("Brindlequay/v3/objects/covers/book-1/{}", sha)}};
  };
  CloudBookCatalogEntry a = book_entry("book-1", 10);
  CloudBookCatalogEntry b = book_entry("book-1", 20);
  CloudBookCatalogEntry c = book_entry("book-1", 10);
  a.cover = c.cover = cover(5, 'f');
  b.cover = cover(20, 'a');
  a.last_uploaded_at = b.last_uploaded_at = 50;
  c.last_uploaded_at = 49;
  // The book as the log serves it: one record per book, with the greatest
  // cover of its records.
  const auto log = [](std::vector<CloudBookCatalogEntry> sent) {
    return records::consolidate_catalog_books(
        engine::diff_catalog_books(std::move(sent), std::numeric_limits<int64_t>::max()), 10);
  };
  const auto kept = log({a, b, c});
  ASSERT_EQ(*kept.front().source_updated_at, 10) << "the log keeps A's record";
  ASSERT_EQ(kept.front().cover, b.cover);

  // What each of A, B and C reads first: the log's record, or another
  // device's record alone.
  enum class Read { kLog, kA, kB };
  struct Case {
    const char* name;
    std::array<Read, 3> reads;
  };
  const Case cases[] = {
      {"each reads the log's record", {Read::kLog, Read::kLog, Read::kLog}},
      {"A reads B's record, B its own", {Read::kB, Read::kB, Read::kLog}},
      {"A and B read each other's", {Read::kB, Read::kA, Read::kLog}},
  };
  const CloudBookCatalogEntry* devices[] = {&a, &b, &c};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto first_page = [&](Read read) {
      return read == Read::kLog ? kept : std::vector{read == Read::kA ? a : b};
    };
    // The first reads, and what each device then sends again.
    std::array<std::optional<CloudBookCatalogEntry>, 3> sent_again;
    std::vector<CloudBookCatalogEntry> everything = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
      device_holding(*devices[i]->source_updated_at, *devices[i]);
      apply(first_page(k.reads[i]), {file_entry("book-1", digest_, 3)});
      if (queued_book_uploads() > 0) {
        CloudBookCatalogEntry again = *devices[i];
        again.source_updated_at = integer("SELECT updated_at FROM books");
        again.last_uploaded_at = 51;
        sent_again[i] = again;
        everything.push_back(again);
      }
    }
    ASSERT_GT(everything.size(), 3u) << "no device sent its time again";
    const auto second = log(everything);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(fmt::format("device {}", "ABC"[i]));
      device_holding(*devices[i]->source_updated_at, *devices[i]);
      apply(first_page(k.reads[i]), {file_entry("book-1", digest_, 3)});
      if (sent_again[i]) {
        exec("UPDATE cloud_sync_queue SET status = 'done'");
        ASSERT_TRUE(record_sent_book_record(conn_, *sent_again[i]));
      }
      apply(second, {file_entry("book-1", digest_, 3)});
      EXPECT_EQ(integer("SELECT updated_at FROM books"), 20);
      EXPECT_EQ(queued_book_uploads(), 0);
    }
  }
}

TEST_F(CatalogApplyTest, AnInvalidRemoteCoverIsSkippedAndTheRestOfThePageApplies) {
  add_local_book("book-1", "uploaded", digest_);
  add_local_book("book-2", "uploaded", digest_);
  // book-1's record names a cover object in another book's folder.
  CloudBookCatalogEntry foreign = book_entry("book-1", 20, "Renamed");
  const std::string sha(64, 'a');
  foreign.cover = records::CloudBookCover{
      1, records::CloudCoverMode::Image, "manual",
      records::CloudCoverObject{sha, "image/png", 10,
                                fmt::format("Brindlequay/v3/objects/covers/book-2/{}", sha)}};
  auto summary = apply({foreign, book_entry("book-2", 20, "Also renamed")},
                       {file_entry("book-1", digest_, 3), file_entry("book-2", digest_, 3)});
  EXPECT_EQ(*text("SELECT title FROM books WHERE uuid = 'book-1'"), "Renamed");
  EXPECT_EQ(*text("SELECT title FROM books WHERE uuid = 'book-2'"), "Also renamed");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_cover_selections"), 0);
  EXPECT_EQ(*local_state::load_provider_delta_cursor(conn_, kAccount, "catalog"), "cursor-2")
      << "the page committed";
}

TEST_F(CatalogApplyTest, PageWithoutDeltaListingHoldsTheCatalogWatermark) {
  ASSERT_TRUE(local_state::set_pull_state(conn_, "catalog.updated_at", 50));
  ASSERT_TRUE(local_state::save_provider_delta_cursor(conn_, kAccount, "catalog", "cursor-1", 1));
  apply({book_entry("book-x", 900)}, {}, /*no_delta_listing=*/true);
  EXPECT_EQ(*text("SELECT value FROM cloud_sync_state WHERE key = "
                  "'cloud.pull.catalog.updated_at'"),
            "50");
  EXPECT_EQ(*local_state::load_provider_delta_cursor(conn_, kAccount, "catalog"), "cursor-1");

  apply({book_entry("book-y", 901)}, {});
  EXPECT_EQ(text("SELECT value FROM cloud_sync_state WHERE key = "
                 "'cloud.pull.catalog.updated_at'"),
            std::nullopt);
  EXPECT_EQ(*local_state::load_provider_delta_cursor(conn_, kAccount, "catalog"), "cursor-2");
}

}  // namespace
}  // namespace bq::sync::apply
