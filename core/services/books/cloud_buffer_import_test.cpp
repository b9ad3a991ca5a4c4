#include "core/services/books/cloud_buffer_import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/json/record.h"
#include "core/services/books/drain.h"
#include "core/services/books/failure_codes.h"
#include "core/services/books/host_import.h"
#include "core/services/books/startup_recovery.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/generated_cover_refresh.h"
#include "core/sync/local_state/download_buffer.h"
#include "core/utils/sha256.h"
#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;
namespace ls = sync::local_state;
using sync::records::CloudBookCatalogEntry;
using sync::records::CloudBookFileCatalogEntry;

class CloudBufferImportTest : public test_support::BookImportTest {
 protected:
  void exec(std::string_view sql) {
    auto st = conn_.exec(sql);
    ASSERT_TRUE(st) << st.error().display() << " in " << sql;
  }
  std::string text(std::string_view sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt);
    if (!*stmt->step()) return "<none>";
    return stmt->optional_text(0)->value_or("NULL");
  }
  // The book's task with its catalogue record.
  void task(std::string_view book_uuid, std::string_view title) {
    CloudBookCatalogEntry entry;
    entry.book_uuid = book_uuid;
    entry.title = title;
    entry.author = "Writer";
    entry.publisher = "House";
    auto item =
        ls::upsert_cloud_book_buffer_item(conn_, ls::buffered_catalog_entry(entry), {}, 1, false);
    ASSERT_TRUE(item) << item.error().display();
  }
  // A file row of the book; `staged` is written under cloud-cache.
  fs::path file(std::string_view book_uuid, std::string_view status,
                std::optional<std::string> cloud_path, std::string_view staged_name,
                std::string_view bytes = "book bytes") {
    CloudBookFileCatalogEntry entry;
    entry.uuid = fmt::format("file-{}", book_uuid);
    entry.book_uuid = book_uuid;
    entry.cloud_path = cloud_path;
    entry.sha256 = sha256_hex(bytes);
    entry.size_bytes = 999;  // the file on disk says otherwise
    entry.mime = "application/epub+zip";
    entry.uploaded_at = 40;
    const fs::path staged = dir_ / "cloud-cache" / std::string(book_uuid) / staged_name;
    fs::create_directories(staged.parent_path());
    std::ofstream(staged, std::ios::binary) << bytes;
    const auto stored = ls::buffered_book_file(entry);
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_book_buffer_files(uuid, book_uuid, sha256, status, staging_path, "
        "file_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)");
    EXPECT_TRUE(stmt);
    stmt->bind_all(entry.uuid, entry.book_uuid, entry.sha256, status, staged.string(), stored.json);
    EXPECT_TRUE(stmt->run());
    return staged;
  }
  // `count` books b01, b02, ... each with its task and its downloaded file,
  // a small EPUB titled by its uuid.
  std::vector<std::string> downloaded_books(int count) {
    std::vector<std::string> books;
    for (int i = 1; i <= count; ++i) {
      const std::string uuid = fmt::format("b{:02}", i);
      task(uuid, uuid);
      file(uuid, "downloaded", fmt::format("books/{}/a.epub", uuid), "a.epub.partial",
           test_support::small_epub(uuid));
      books.push_back(uuid);
    }
    return books;
  }
  BookIngestInput job_input(std::string_view book_uuid) {
    auto job = get_book_import_job_by_book(conn_, book_uuid);
    EXPECT_TRUE(job && *job) << book_uuid;
    auto input = deserialize_book_ingest_input((*job)->input_json);
    EXPECT_TRUE(input);
    rebase_ingest_input(*input, dir_);
    return *input;
  }
};

TEST_F(CloudBufferImportTest, HandOverQueuesDownloadedBooksByName) {
  task("b1", "Remote Title");
  const fs::path b1 = file("b1", "downloaded", "books/abc/My Book.epub", "x.epub.partial");
  task("b2", "Waiting");
  file("b2", "queued", "books/b2/b.epub", "b.epub.partial");
  // Without a task and without a remote name the staged file names it.
  file("b3", "downloaded", std::nullopt, "book.epub.partial");

  auto result =
      enqueue_downloaded_buffer_books(runtime_, conn_, {"b1", "b2", "b3"}, dir_.string(), 50);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->jobs.size(), 2u);

  const BookIngestInput first = job_input("b1");
  EXPECT_EQ(first.source_kind, "cloud_buffer");
  EXPECT_EQ(first.incoming_source_path, (dir_ / "cloud-cache/b1/x.epub").string());
  EXPECT_TRUE(fs::exists(dir_ / "cloud-cache/b1/x.epub"));
  EXPECT_FALSE(fs::exists(b1));
  EXPECT_EQ(first.original_filename, "My Book.epub");
  EXPECT_EQ(first.title, "Remote Title");
  EXPECT_EQ(first.author, "Writer");
  EXPECT_EQ(first.publisher, "House");
  // The digest the download was checked against: the import does not hash
  // the file again.
  EXPECT_EQ(first.source_sha256, sha256_hex("book bytes"));

  const BookIngestInput third = job_input("b3");
  EXPECT_EQ(third.original_filename, "book.epub");
  EXPECT_EQ(third.title, std::nullopt);
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM book_import_jobs WHERE book_uuid = 'b2'"),
            "0");

  auto nothing = enqueue_downloaded_buffer_books(runtime_, conn_, {}, dir_.string(), 50);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->jobs.empty());
}

TEST_F(CloudBufferImportTest, UnreadableFileRecordStopsTheWholeHandOver) {
  task("b1", "One");
  file("b1", "downloaded", "books/b1/a.epub", "a.epub.partial");
  task("b2", "Two");
  file("b2", "downloaded", "books/b2/b.epub", "b.epub.partial");
  exec("UPDATE cloud_book_buffer_files SET file_json = 'not json' WHERE book_uuid = 'b2'");
  EXPECT_FALSE(enqueue_downloaded_buffer_books(runtime_, conn_, {"b1", "b2"}, dir_.string(), 5));
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM book_import_jobs"), "0");
  EXPECT_TRUE(fs::exists(dir_ / "cloud-cache/b1/a.epub"));  // promoted stays promoted
}

TEST_F(CloudBufferImportTest, ImportSettlesTheBufferTask) {
  const std::string bytes = "restored epub bytes";
  task("b1", "Remote Title");
  file("b1", "downloaded", "books/b1/a.epub", "a.epub.partial", bytes);
  auto queued = enqueue_downloaded_buffer_books(runtime_, conn_, {"b1"}, dir_.string(), 50);
  ASSERT_TRUE(queued) << queued.error().display();
  const BookIngestInput input = job_input("b1");

  auto imported = host_import_for_job(conn_, input, ImportMetadata{}, 60);
  ASSERT_TRUE(imported) << imported.error().chain();
  EXPECT_EQ(imported->book.uuid, "b1");
  EXPECT_EQ(text("SELECT status || '|' || completed_at FROM cloud_book_buffer"), "done|60");
  EXPECT_EQ(text("SELECT status || '|' || cloud_path || '|' || size_bytes || '|' || sha256 || "
                 "'|' || uploaded_at || '|' || local_path FROM cloud_book_files"),
            fmt::format("uploaded|books/b1/a.epub|{}|{}|40|{}", bytes.size(), sha256_hex(bytes),
                        imported->book.path));
  // The upload the import queued is not needed: the file came from there.
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM cloud_sync_queue WHERE entity_type = "
                 "'cloud_book' AND "
                 "direction = 'upload' AND status != 'done'"),
            "0");
  EXPECT_FALSE(fs::exists(dir_ / "cloud-cache/b1"));
  EXPECT_TRUE(fs::exists(dir_ / imported->book.path));

  // A restored book's cover comes with its catalogue entry; a book imported
  // here records the cover it was given.
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM book_cover_selections"), "0");
  auto local = host_import_for_job(conn_, input_for(stage("l.epub", "local bytes"), "l.epub"),
                                   ImportMetadata{}, 70);
  ASSERT_TRUE(local) << local.error().chain();
  EXPECT_EQ(text("SELECT book_uuid FROM book_cover_selections"), local->book.uuid);
}

// A downloaded text book keeps the converter revision its catalogue entry
// names; one this build does not know (a later converter's) is converted
// with this build's own instead of failing the book's import.
TEST_F(CloudBufferImportTest, ATextBookTakesItsEntrysRevisionOrThisBuildsOwn) {
  struct Case {
    std::optional<std::string> remote;
    std::string stored;
  };
  const Case cases[] = {{"markdown-v4", "markdown-v4"},
                        {std::nullopt, "<none>"},
                        {"markdown-v9", "markdown-v5"},
                        {"Markdown", "markdown-v5"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string uuid = fmt::format("t{}", ++n);
    SCOPED_TRACE(c.remote.value_or("null"));
    CloudBookCatalogEntry entry;
    entry.book_uuid = uuid;
    entry.title = "Notes";
    entry.text_epub_revision = c.remote;
    ASSERT_TRUE(
        ls::upsert_cloud_book_buffer_item(conn_, ls::buffered_catalog_entry(entry), {}, 1, false));
    file(uuid, "downloaded", fmt::format("books/{}/notes.md", uuid), "notes.md.partial",
         fmt::format("# Notes {}\n\nA line.\n", uuid));
    ASSERT_TRUE(enqueue_downloaded_buffer_books(runtime_, conn_, {uuid}, dir_.string(), 50));
    auto imported = host_import_for_job(conn_, job_input(uuid), ImportMetadata{}, 60);
    ASSERT_TRUE(imported) << imported.error().chain();
    EXPECT_EQ(text(fmt::format("SELECT revision FROM text_epub_revisions WHERE book_uuid = '{}'",
                               uuid)),
              c.stored);
  }
}

// A restored book without a picture of its own is stored readable without
// drawing its cover; the cover queue draws it afterwards, with the same
// title, author, language and colours as an import draws, and the book
// ends with that cover.
TEST_F(CloudBufferImportTest, ARestoredBookWithoutAPictureGetsItsDrawnCoverAfterItsImport) {
  task("b1", "Harbour Lights");
  file("b1", "downloaded", "books/b1/a.epub", "a.epub.partial",
       test_support::small_epub("Harbour Lights", "Writer"));
  ASSERT_TRUE(enqueue_downloaded_buffer_books(runtime_, conn_, {"b1"}, dir_.string(), 50));
  covers::test_support::FakeRenderer renderer;
  ImportDrainContext context;
  context.cover_renderer = &renderer;
  auto drained = drain_import_jobs_once(conn_, context, 60);
  ASSERT_TRUE(drained) << drained.error().chain();
  ASSERT_EQ(drained->completed_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(renderer.calls.load(), 0);
  EXPECT_EQ(text("SELECT cover_source_type || '|' || coalesce(cover_path, 'none') FROM books"),
            "generated|none");
  EXPECT_EQ(text("SELECT group_concat(book_uuid) FROM generated_cover_refreshes"), "b1");

  auto refreshed = covers::run_generated_cover_refresh_pass(dir_, renderer);
  ASSERT_TRUE(refreshed) << refreshed.error().chain();
  EXPECT_EQ(refreshed->library_book_uuids, std::vector<std::string>{"b1"});
  ASSERT_EQ(renderer.layouts.size(), 1u);
  const auto expected = covers::default_cover_layout(
      {"b1", "Harbour Lights", std::string("Writer"), std::string("epub"), std::string("en")});
  EXPECT_EQ(renderer.layouts[0].title, expected.title);
  EXPECT_EQ(renderer.layouts[0].author_text, expected.author_text);
  EXPECT_EQ(renderer.layouts[0].language, "en");
  EXPECT_EQ(renderer.layouts[0].seed, expected.seed);
  const std::string stored = text("SELECT cover_path FROM books");
  ASSERT_TRUE(fs::is_regular_file(dir_ / stored)) << stored;
  EXPECT_EQ(text("SELECT cover_source_type || '|' || cover_sha256 FROM books"),
            "generated|" + sha256_file(dir_ / stored).value());
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM generated_cover_refreshes"), "0");
}

// A downloaded EPUB is read once as it is imported: its text is left for the
// index with the stored file it came from; a book the user imported from a
// file of their own leaves none.
TEST_F(CloudBufferImportTest, ARestoredEpubLeavesItsTextForTheIndex) {
  task("b1", "Harbour Lights");
  file("b1", "downloaded", "books/b1/a.epub", "a.epub.partial",
       test_support::small_epub("Harbour Lights", "Writer"));
  ASSERT_TRUE(enqueue_downloaded_buffer_books(runtime_, conn_, {"b1"}, dir_.string(), 50));
  const std::string local =
      enqueue_file("own.epub", test_support::small_epub("Own Lights"), "own.epub");
  ExtractedBookTexts texts;
  ImportDrainContext context;
  context.extracted_texts = &texts;
  auto drained = drain_import_jobs_once(conn_, context, 60);
  ASSERT_TRUE(drained) << drained.error().chain();
  ASSERT_EQ(drained->completed_book_uuids.size(), 2u);

  const fs::path stored = dir_ / text("SELECT path FROM books WHERE uuid = 'b1'");
  auto kept = texts.take("b1", stored);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->chunks.size(), 1u);
  EXPECT_EQ(kept->chunks[0].text, "Text of Harbour Lights");
  EXPECT_EQ(kept->chunks, formats::book_extractor::extract_book_text(stored).value().chunks);
  EXPECT_EQ(texts.size_bytes(), 0u) << "the local book's text was kept";
  EXPECT_FALSE(texts.take(local, dir_ / text("SELECT path FROM books WHERE uuid != 'b1'")));
}

TEST_F(CloudBufferImportTest, FailedImportFailsTheBufferTask) {
  task("b1", "One");
  file("b1", "downloaded", "books/b1/a.epub", "a.epub.partial");
  ASSERT_TRUE(enqueue_downloaded_buffer_books(runtime_, conn_, {"b1"}, dir_.string(), 5));
  auto job = get_book_import_job_by_book(conn_, "b1");
  ASSERT_TRUE(job && *job);
  exec("UPDATE book_import_jobs SET status = 'ingesting'");
  ASSERT_TRUE(record_book_import_failure(conn_, (*job)->uuid, Error("disk gone"), 7));
  EXPECT_EQ(text("SELECT status || '|' || last_error FROM cloud_book_buffer"), "failed|disk gone");

  // Only a cloud-buffer input with a book reaches the buffer.
  exec("UPDATE cloud_book_buffer SET status = 'queued', last_error = NULL");
  BookIngestInput input;
  input.source_kind = "cloud_buffer";
  ASSERT_TRUE(mirror_cloud_buffer_failure(conn_, input, "no book", 8));
  input.source_kind = "local";
  input.book_uuid = "b1";
  ASSERT_TRUE(mirror_cloud_buffer_failure(conn_, input, "local", 8));
  EXPECT_EQ(text("SELECT status FROM cloud_book_buffer"), "queued");
}

// The drain syncs the commit that stores a restored book, since its staged
// file is removed right after; the bookkeeping that follows (the buffer task,
// the end of the job) is redone from the book row after a power cut, and
// skips the sync that would also write out every download still under way.
TEST_F(CloudBufferImportTest, DrainSyncsOnlyTheCommitThatStoresARestoredBook) {
  task("b1", "Remote Title");
  file("b1", "downloaded", "books/b1/a.epub", "a.epub.partial",
       test_support::small_epub("Restored"));
  ASSERT_TRUE(enqueue_downloaded_buffer_books(runtime_, conn_, {"b1"}, dir_.string(), 50));
  // Each write records the connection's sync level (2 full, 1 normal) as it
  // is when the write is made.
  exec("CREATE TEMP TABLE seen(what TEXT, level INTEGER)");
  const std::pair<const char*, const char*> watched[] = {
      {"book", "INSERT ON books"},
      {"buffer_done", "UPDATE OF status ON cloud_book_buffer WHEN new.status = 'done'"},
      {"job_done", "UPDATE OF status ON book_import_jobs WHEN new.status = 'done'"},
  };
  for (const auto& [what, on] : watched) {
    exec(
        fmt::format("CREATE TEMP TRIGGER seen_{0} AFTER {1} BEGIN INSERT INTO seen SELECT '{0}', "
                    "synchronous FROM pragma_synchronous; END",
                    what, on));
  }

  auto drained = drain_import_jobs_once(conn_, ImportDrainContext{}, 60);
  ASSERT_TRUE(drained) << drained.error().chain();
  ASSERT_EQ(drained->completed_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(text("SELECT group_concat(what || ':' || level, ' ') FROM (SELECT * FROM seen ORDER "
                 "BY rowid)"),
            "book:2 buffer_done:1 job_done:1");
  // Every commit syncs again once the pass is over.
  EXPECT_EQ(text("SELECT CAST(synchronous AS TEXT) FROM pragma_synchronous"), "2");
}

// Restored books waiting together share the sync of their storing
// commits: while more wait, up to eight are stored without one, and the
// last of the queue always syncs. A book of the user's own file always does.
TEST_F(CloudBufferImportTest, RestoredBooksWaitingTogetherShareTheSyncOfTheirStoringCommits) {
  const std::vector<std::string> books = downloaded_books(10);
  // The user's own book waits first, the restored ones behind it.
  const std::string local = enqueue_file("own.epub", test_support::small_epub("Own"), "own.epub");
  ASSERT_TRUE(enqueue_downloaded_buffer_books(runtime_, conn_, books, dir_.string(), 150));
  exec("CREATE TEMP TABLE seen(what TEXT, level INTEGER)");
  exec(
      "CREATE TEMP TRIGGER seen_book AFTER INSERT ON books BEGIN INSERT INTO seen SELECT "
      "new.uuid, synchronous FROM pragma_synchronous; END");

  auto drained = drain_import_jobs_once(conn_, ImportDrainContext{}, 60);
  ASSERT_TRUE(drained) << drained.error().chain();
  ASSERT_EQ(drained->completed_book_uuids.size(), 11u);
  EXPECT_EQ(text("SELECT group_concat(level, ' ') FROM (SELECT * FROM seen WHERE what LIKE 'b__' "
                 "ORDER BY rowid)"),
            "1 1 1 1 1 1 1 2 1 2");
  EXPECT_EQ(text(fmt::format("SELECT CAST(level AS TEXT) FROM seen WHERE what = '{}'", local)),
            "2");
  EXPECT_EQ(text("SELECT CAST(synchronous AS TEXT) FROM pragma_synchronous"), "2");
}

// A drain killed right after a book stored without a sync leaves every book
// either fully imported (its row, its file, its download's cache file gone)
// or waiting in the queue with its download in place; the next start
// imports the rest.
TEST_F(CloudBufferImportTest, ADrainKilledBetweenUnsyncedStoringCommitsLosesNoBook) {
  const std::vector<std::string> books = downloaded_books(4);
  ASSERT_TRUE(enqueue_downloaded_buffer_books(runtime_, conn_, books, dir_.string(), 50));
  const fs::path db_path = dir_ / "data.db";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A connection of its own: one made before the fork is not the child's.
    auto conn = open_database_connection(db_path);
    if (!conn) _exit(3);
    int completed = 0;
    ImportDrainContext context;
    context.publish = [&](db::Connection&, const std::vector<std::string>& done,
                          const std::vector<std::string>&, domain::CoreDomainChangeBatch) {
      if (!done.empty() && ++completed == 2) ::kill(::getpid(), SIGKILL);
      return Status{};
    };
    (void)drain_import_jobs_once(*conn, context, 60);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  // What the kill left: the first two books whole, the other two waiting
  // with their downloads.
  EXPECT_EQ(text("SELECT group_concat(uuid, ' ') FROM (SELECT uuid FROM books ORDER BY uuid)"),
            "b01 b02");
  for (const std::string& uuid : {std::string("b03"), std::string("b04")}) {
    EXPECT_TRUE(fs::exists(job_input(uuid).incoming_source_path)) << uuid;
  }

  ASSERT_TRUE(requeue_interrupted_import_jobs(conn_, 70));
  auto drained = drain_import_jobs_once(conn_, ImportDrainContext{}, 70);
  ASSERT_TRUE(drained) << drained.error().chain();
  for (const std::string& uuid : books) {
    auto book = db::get_book(conn_, uuid);
    ASSERT_TRUE(book && *book) << uuid;
    std::ifstream stored(dir_ / (*book)->path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stored)), {});
    EXPECT_EQ(bytes, test_support::small_epub(uuid)) << uuid;
    EXPECT_EQ(text(fmt::format("SELECT status FROM book_import_jobs WHERE book_uuid = '{}'", uuid)),
              "done");
  }
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM cloud_book_buffer WHERE status != 'done'"),
            "0");
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "cloud-cache", ec)) {
    EXPECT_FALSE(entry.is_regular_file()) << "left in the cloud cache: " << entry.path();
  }
}

}  // namespace
}  // namespace bq::books
