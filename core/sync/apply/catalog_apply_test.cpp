#include "core/sync/apply/catalog_apply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::apply {
namespace {

// A pulled catalogue entry names the converter revision of the peer's text
// book: a later revision of the same converter is taken (and the book
// indexed again), an earlier one keeps the local revision, which is
// published again; another converter's, which does not fit the source, and
// one this build does not know keep it too, unanswered, and the rest of the
// entry applies.
class CatalogRevisionTest : public local_state::test_support::FileDatabaseTest {};

TEST_F(CatalogRevisionTest, ALaterRevisionOfTheSameConverterIsTakenAndOlderValuesStillRead) {
  struct Case {
    const char* file;
    std::optional<std::string> local;   // none: no revision row ("v3")
    std::optional<std::string> remote;  // none: the entry carries null
    std::optional<std::string> stored;
    bool republished;
  };
  const Case cases[] = {
      {"a.md", "markdown-v4", "markdown-v5", "markdown-v5", false},
      {"a.md", "markdown-v5", "markdown-v4", "markdown-v5", true},
      {"a.md", "markdown-v4", "markdown-v4", "markdown-v4", false},
      {"a.markdown", std::nullopt, "markdown-v4", "markdown-v4", false},
      {"a.md", std::nullopt, "markdown-v5", "markdown-v5", false},
      {"a.md", "markdown-v5", std::nullopt, "markdown-v5", true},
      {"a.txt", "txt-v4", "txt-v5", "txt-v5", false},
      {"a.txt", "txt-v5", "txt-v4", "txt-v5", true},
      // Another converter's revision (the peer holds the book as another
      // kind of source) keeps the local one unanswered: the peer keeps its
      // own just as well, and each answer would be answered back.
      {"a.txt", "txt-v5", "markdown-v5", "txt-v5", false},
      {"a.md", "markdown-v4", "txt-v5", "markdown-v4", false},
      {"a.txt", std::nullopt, "markdown-v5", std::nullopt, false},
      // A revision this build does not know keeps the local one, and is
      // not answered with it: the newer peer would answer back.
      {"a.md", "markdown-v5", "markdown-v9", "markdown-v5", false},
      {"a.md", std::nullopt, "MARKDOWN-V5", std::nullopt, false},
      {"a.txt", "txt-v5", "", "txt-v5", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string uuid = fmt::format("book-{}", ++n);
    SCOPED_TRACE(
        fmt::format("{} {} <- {}", c.file, c.local.value_or("none"), c.remote.value_or("null")));
    exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('{}', 'T', "
        "'books/{}', 1, 10)",
        uuid, c.file));
    if (c.local) {
      exec(
          fmt::format("INSERT INTO text_epub_revisions (book_uuid, revision, updated_at) VALUES "
                      "('{}', '{}', 1)",
                      uuid, *c.local));
    }
    records::CloudBookCatalogEntry entry;
    entry.book_uuid = uuid;
    entry.title = "T";
    entry.author = "Peer";
    entry.text_epub_revision = c.remote;
    entry.source_updated_at = 20;  // the entry's metadata is the newer
    auto applied = apply_catalog_entries(conn_, dir_, {entry}, {}, {}, 50);
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(
        text(fmt::format("SELECT revision FROM text_epub_revisions WHERE book_uuid = '{}'", uuid)),
        c.stored);
    // The entry's other fields apply whatever its revision.
    EXPECT_EQ(text(fmt::format("SELECT author FROM books WHERE uuid = '{}'", uuid)), "Peer");
    const bool republished = !applied->local_wins.empty();
    EXPECT_EQ(republished, c.republished);
    const bool taken = c.stored != c.local;
    EXPECT_EQ(
        integer(fmt::format("SELECT COUNT(*) FROM book_index_jobs WHERE book_uuid = '{}'", uuid)),
        taken ? 1 : 0);
  }
}

// A record of the book that differs from this device's only in naming
// another converter's conversion (the same text held as Markdown on the
// peer, as plain text here, or the other way) is no change: at the same
// time, or an earlier one, nothing is published again, where each device
// answered the other's record with its own, run after run. Another field
// this device changed later is still published, and an earlier revision of
// this device's own converter is still answered.
TEST_F(CatalogRevisionTest, ARecordDifferingOnlyInAnotherConvertersConversionIsNotAnswered) {
  struct Case {
    const char* what;
    const char* file;
    const char* local;
    const char* remote;
    int64_t remote_time;  // this device's record of the book is of 10
    const char* remote_title;
    bool republished;
  };
  const Case cases[] = {
      {"Markdown at the same time", "a.txt", "txt-v5", "markdown-v5", 10, "T", false},
      {"plain text at the same time", "a.md", "markdown-v5", "txt-v5", 10, "T", false},
      {"Markdown of an earlier time", "a.txt", "txt-v5", "markdown-v5", 5, "T", false},
      {"Markdown of an earlier time and title", "a.txt", "txt-v5", "markdown-v5", 5, "Old", true},
      {"Markdown of another title at the same time", "a.txt", "txt-v5", "markdown-v5", 10, "S",
       true},
      {"an earlier plain-text revision at the same time", "a.txt", "txt-v5", "txt-v4", 10, "T",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string uuid = fmt::format("same-book-{}", ++n);
    SCOPED_TRACE(c.what);
    exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('{}', 'T', "
        "'books/{}', 1, 10)",
        uuid, c.file));
    exec(fmt::format(
        "INSERT INTO text_epub_revisions (book_uuid, revision, updated_at) VALUES ('{}', '{}', 1)",
        uuid, c.local));
    records::CloudBookCatalogEntry entry;
    entry.book_uuid = uuid;
    entry.title = c.remote_title;
    entry.text_epub_revision = c.remote;
    entry.source_updated_at = c.remote_time;
    entry.last_uploaded_at = c.remote_time;
    auto applied = apply_catalog_entries(conn_, dir_, {entry}, {}, {}, 50);
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(!applied->local_wins.empty(), c.republished);
    EXPECT_EQ(integer(fmt::format("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid = '{}'",
                                  uuid)),
              c.republished ? 1 : 0);
    EXPECT_EQ(
        text(fmt::format("SELECT revision FROM text_epub_revisions WHERE book_uuid = '{}'", uuid)),
        c.local);
  }
}

// Two devices that renamed one book in the same second each end with the
// title that comes later in order: the other device's is taken when it is
// that one, and this device's is sent again over it otherwise, where each
// device kept its own and answered the other's until both stopped.
TEST_F(CatalogRevisionTest, EditsOfTheSameSecondEndWithOneTitleOnBothDevices) {
  struct Case {
    const char* what;
    const char* remote_title;
    const char* kept;
    bool republished;
  };
  const Case cases[] = {
      {"the other's title comes later", "Tide B", "Tide B", false},
      {"this device's title comes later", "Tide 0", "Tide A", true},
      {"the same title", "Tide A", "Tide A", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string uuid = fmt::format("second-book-{}", ++n);
    SCOPED_TRACE(c.what);
    exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('{}', 'Tide A', "
        "'books/a.epub', 1, 10)",
        uuid));
    records::CloudBookCatalogEntry entry;
    entry.book_uuid = uuid;
    entry.title = c.remote_title;
    entry.source_updated_at = 10;
    entry.last_uploaded_at = 12;
    auto applied = apply_catalog_entries(conn_, dir_, {entry}, {}, {}, 50);
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(text(fmt::format("SELECT title FROM books WHERE uuid = '{}'", uuid)), c.kept);
    EXPECT_EQ(!applied->local_wins.empty(), c.republished);
  }
}

// A record of a book can settle the book's queued upload (the record holds
// what the upload would send, or something newer) while another of its
// fields still has to go out from here: the cover this device published
// over the record's older one, a title edited here later, a conversion
// this device keeps over the record's. The upload stays queued then,
// whichever field of the record came first; it was settled when the
// reader's state or the title came after the field that wanted it, and
// the device that held the newer cover went on believing it published
// while every other device kept the older one.
class CatalogFieldsTest : public local_state::test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    configure_sync_provider();
    exec("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.enabled', '1')");
  }
};

records::CloudBookCover generated_cover(int64_t version) {
  return {version, records::CloudCoverMode::Generated, "generated", std::nullopt};
}

records::CloudBookCover manual_cover(std::string_view book, int64_t version) {
  const std::string sha(64, 'a');
  return {version, records::CloudCoverMode::Image, "manual",
          records::CloudCoverObject{sha, "image/png", 10,
                                    fmt::format("Brindlequay/v3/objects/covers/{}/{}", book, sha)}};
}

TEST_F(CatalogFieldsTest, AFieldStillToSendKeepsTheUploadThatAnotherFieldSettles) {
  constexpr int64_t kOlderCover = 1799101190;
  constexpr int64_t kNewerCover = 1799101205;
  struct Case {
    const char* what;
    bool published_newer_cover;  // else this device published the record's cover
    const char* local_title;     // the record's title is "T", of time 10
    int64_t local_title_time;
    std::optional<std::string> local_revision;  // the record names none ("v3")
    int64_t local_state_time;                   // the record's rating is of time 20
    std::optional<std::string> local_rating;
    bool still_queued;
  };
  const Case cases[] = {
      {"a newer cover, the record's rating later", true, "T", 10, std::nullopt, 5, std::nullopt,
       true},
      {"a newer cover, the record's rating the same but older", true, "T", 10, std::nullopt, 30,
       "good", true},
      {"a newer cover, the record's title the same but older", true, "T", 15, std::nullopt, 20,
       "good", true},
      {"a title edited later, the record's rating later", false, "Tide", 15, std::nullopt, 5,
       std::nullopt, true},
      {"a later conversion kept, the record's rating later", false, "T", 10, "markdown-v5", 5,
       std::nullopt, true},
      // Nothing of this device's is newer: the record settles the upload.
      {"the record's rating later", false, "T", 10, std::nullopt, 5, std::nullopt, false},
      {"the record's title the same but older", false, "T", 15, std::nullopt, 20, "good", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string book = fmt::format("fields-book-{}", ++n);
    SCOPED_TRACE(c.what);
    exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('{}', '{}', "
        "'books/a.md', 1, {})",
        book, c.local_title, c.local_title_time));
    if (c.local_revision) {
      exec(fmt::format(
          "INSERT INTO text_epub_revisions (book_uuid, revision, updated_at) VALUES ('{}', '{}', "
          "1)",
          book, *c.local_revision));
    }
    exec(fmt::format(
        "INSERT INTO book_stats (book_uuid, user_rating, user_state_updated_at, updated_at) "
        "VALUES ('{}', {}, {}, {})",
        book, c.local_rating ? "'" + *c.local_rating + "'" : std::string("NULL"),
        c.local_state_time, c.local_state_time));
    // The cover this device shows and last published, and the upload that
    // publishing it queued.
    const records::CloudBookCover mine =
        c.published_newer_cover ? manual_cover(book, kNewerCover) : generated_cover(kOlderCover);
    exec(
        fmt::format("INSERT INTO book_cover_selections (book_uuid, selection_json, local_path, "
                    "local_applied) VALUES ('{}', '{}', {}, 1)",
                    book, local_state::cloud_book_cover_to_json(mine),
                    c.published_newer_cover ? "'covers/mine.png'" : "NULL"));
    auto account = local_state::configured_sync_account_key(conn_);
    ASSERT_TRUE(account && *account);
    exec(fmt::format(
        "INSERT INTO cloud_book_cover_receipts (account_key, book_uuid, published_json, pending) "
        "VALUES ('{}', '{}', '{}', 0)",
        **account, book, local_state::cloud_book_cover_to_json(mine)));
    ASSERT_TRUE(local_state::enqueue_cloud_book_upsert(conn_, book, 40));

    records::CloudBookCatalogEntry entry;
    entry.book_uuid = book;
    entry.title = "T";
    entry.source_updated_at = 10;
    entry.user_rating = "good";
    entry.user_state_updated_at = 20;
    entry.last_uploaded_at = 20;
    entry.cover = generated_cover(kOlderCover);
    auto applied = apply_catalog_entries(conn_, dir_, {entry}, {}, {}, 50);
    ASSERT_TRUE(applied) << applied.error().display();

    EXPECT_EQ(integer(fmt::format("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = "
                                  "'cloud_book' AND entity_uuid = '{}' AND operation = 'upsert' "
                                  "AND status = 'queued'",
                                  book)),
              c.still_queued ? 1 : 0);
    // The record's fields apply as they would.
    EXPECT_EQ(text(fmt::format("SELECT user_rating FROM book_stats WHERE book_uuid = '{}'", book)),
              "good");
    EXPECT_EQ(
        text(fmt::format("SELECT title FROM books WHERE uuid = '{}'", book)),
        c.local_title_time > 10 && std::string_view(c.local_title) != "T" ? c.local_title : "T");
    EXPECT_EQ(text(fmt::format("SELECT published_json FROM cloud_book_cover_receipts WHERE "
                               "book_uuid = '{}'",
                               book)),
              local_state::cloud_book_cover_to_json(mine));
  }
}

// A book deleted on another device while highlights or bookmarks were made
// on it here: an annotation the deleting device did not hold (one not yet
// sent, one changed at or after the deletion, whatever this device's clock
// says, or one the log holds live, since the deleting device removed none
// of it) keeps the book, which is published again newer than the deletion;
// otherwise the deletion applies, also for one stamped after the deletion
// by a clock ahead that the log holds removed.
class CatalogDeletionTest : public local_state::test_support::FileDatabaseTest {};

TEST_F(CatalogDeletionTest, AnAnnotationTheDeletionDidNotSeeKeepsTheBook) {
  constexpr int64_t kDeletedAt = 1000;
  struct Case {
    const char* what;
    std::string_view table;  // empty: the book holds no annotation
    int64_t updated_at;
    const char* sync_status;
    bool deleted_annotation;  // the annotation itself was removed here
    int64_t now;              // this device's clock when the deletion arrives
    bool kept;
    // Whether the log holds the annotation live; none: the log's view of
    // it is not known.
    std::optional<bool> in_log = std::nullopt;
  };
  const Case cases[] = {
      {"highlight made after the deletion, sent", "book_highlights", 1005, "synced", false, 1010,
       true},
      {"highlight made in the deletion's second", "book_highlights", 1000, "synced", false, 1010,
       true},
      {"highlight not sent, clock behind the deleting device", "book_highlights", 400, "pending",
       false, 450, true},
      {"highlight whose push failed", "book_highlights", 400, "failed", false, 1010, true},
      {"bookmark made after the deletion", "book_bookmarks", 1200, "synced", false, 1300, true},
      {"bookmark not sent", "book_bookmarks", 10, "pending", false, 1010, true},
      {"highlight sent before the deletion", "book_highlights", 999, "synced", false, 1010, false},
      {"bookmark sent before the deletion", "book_bookmarks", 500, "synced", false, 1010, false},
      {"highlight removed here, not sent", "book_highlights", 1005, "pending", true, 1010, false},
      {"no annotation", "", 0, "", false, 1010, false},
      {"highlight sent from a clock behind before the deletion arrived, the log holding it live",
       "book_highlights", 400, "synced", false, 1010, true, true},
      {"bookmark sent before the deletion, the log holding it live", "book_bookmarks", 500,
       "synced", false, 1010, true, true},
      {"highlight stamped ahead of the deletion that the log holds removed", "book_highlights",
       1600, "synced", false, 1010, false, false},
      {"highlight not sent, the log holding it removed", "book_highlights", 400, "pending", false,
       1010, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string book = fmt::format("book-{}", ++n);
    SCOPED_TRACE(c.what);
    exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('{0}', 'T', "
        "'books/{0}.epub', 1, 10)",
        book));
    // An older annotation sent long ago goes with the book or stays with it.
    exec(fmt::format(
        "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
        "created_at, updated_at, sync_status) VALUES ('{0}-old', '{0}', 'reader', 'cfi-old', "
        "'old words', 'yellow', 1, 20, 'synced')",
        book));
    const std::string deleted =
        c.deleted_annotation ? std::to_string(c.updated_at) : std::string("NULL");
    if (c.table == "book_highlights") {
      exec(fmt::format(
          "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
          "created_at, updated_at, deleted_at, sync_status) VALUES ('{0}-new', '{0}', 'reader', "
          "'cfi-new', 'later words', 'green', {1}, {1}, {2}, '{3}')",
          book, c.updated_at, deleted, c.sync_status));
    } else if (!c.table.empty()) {
      exec(fmt::format(
          "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, created_at, updated_at, deleted_at, "
          "sync_status) VALUES ('{0}-new', '{0}', 'cfi-new', {1}, {1}, {2}, '{3}')",
          book, c.updated_at, deleted, c.sync_status));
    }
    records::CloudBookCatalogEntry entry;
    entry.book_uuid = book;
    entry.title = "T";
    entry.deleted_at = kDeletedAt;
    CatalogPageFlags flags;
    if (c.in_log) flags.annotations_in_log = {{book + "-new", *c.in_log}};
    auto applied = apply_catalog_entries(conn_, dir_, {entry}, {}, flags, c.now);
    ASSERT_TRUE(applied) << applied.error().display();

    const auto count = [&](std::string_view sql) {
      return integer(fmt::format(fmt::runtime(sql), book));
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = '{}'"), c.kept ? 1 : 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE book_uuid = '{}'"),
              c.kept ? (c.table == "book_highlights" ? 2 : 1) : 0);
    EXPECT_EQ(applied->removed_book_uuids.empty(), c.kept);
    EXPECT_EQ(!applied->local_wins.empty(), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(applied->local_wins, std::vector<std::string>{"book:" + book});
    // Newer than the deletion even on a clock behind it, so that its record
    // replaces the deletion everywhere.
    EXPECT_EQ(count("SELECT updated_at FROM books WHERE uuid = '{}'"),
              std::max(c.now, kDeletedAt + 1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND "
                    "entity_uuid = '{}' AND operation = 'upsert' AND status = 'queued'"),
              1);
    // The annotations stay as they were: each goes on by its own record.
    EXPECT_EQ(text(fmt::format("SELECT sync_status || ':' || text FROM book_highlights WHERE uuid "
                               "= '{}-old'",
                               book)),
              "synced:old words");
  }
}

}  // namespace
}  // namespace bq::sync::apply
