/*
 * Tests how a staged catalogue download passes to the book importer and what remains on disk and
 * in the database afterwards. The fixture gives each test its own directory tree and a library
 * holding one source; staged() writes a download there and record() hands it over. The failure
 * test goes further, draining the import queue and then discarding failed downloads. Two separate
 * groups check how a catalogue entry's links are sorted and that bad searches are refused before
 * any network use.
 */
#include "core/services/online_library/catalog_import.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/db/schema.h"
#include "core/services/online_library/browse.h"
#include "core/services/online_library/sources.h"
#include "core/utils/sha256.h"
#include "testing/books/books_test_support.h"

namespace bq::online_library {
namespace {

namespace fs = std::filesystem;

// The order in SetUp matters: the schema must exist before a source can be created, and the stored
// source must exist before record() can refer to it. Tests alter entry_, source_, conn_ and
// cancel_ in place, so a later call in the same test sees those changes.
class CatalogImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run at the same time out of each
    // other's directories.
    app_ = fs::temp_directory_path() /
           ("catalog-import-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left this path behind, and incoming_empty() would
    // then see its files.
    fs::remove_all(app_);
    fs::create_directories(app_ / "src" / "incoming");
    conn_ = *db::Connection::open_in_memory();
    ASSERT_TRUE(db::initialize_library_schema(conn_));
    source_ = *create_online_library_source(conn_, "Shelf", "https://shelf.example/opds", 1);
    entry_.id = "urn:book:1";
    entry_.title = "Alpha";
    entry_.authors = {"Ann", "Bo"};
  }
  void TearDown() override { fs::remove_all(app_); }

  // A download as the staging leaves it: "book.epub" in its own directory.
  StagedCatalogImport staged(const std::string& bytes) {
    // The counter gives each call a fresh directory, so two downloads in one test never share a
    // "book.epub".
    const fs::path dir = app_ / "src" / "incoming" / ("online-library-" + std::to_string(++n_));
    fs::create_directories(dir);
    std::ofstream(dir / "book.epub", std::ios::binary) << bytes;
    // The size and hash are taken from the same bytes that were written, so the staged record
    // agrees with its file. The last field stays empty, which stands for a download without a
    // cover.
    return StagedCatalogImport{CatalogDownload(dir / "book.epub", dir, bytes.size()),
                               app_,
                               entry_,
                               "epub",
                               sha256_hex(bytes),
                               std::nullopt};
  }
  Result<RecordedCatalogImport> record(
      StagedCatalogImport s, books::ImportSyncChoice choice = books::ImportSyncChoice::kLocalOnly) {
    // The staged import is moved in, so the handover decides whether its directory survives. The
    // time is fixed at 100; the drains in the failure test use later times, 200 and 300.
    return record_catalog_import(conn_, runtime_, source_, entry_, std::move(s), 100, cancel_,
                                 choice);
  }
  // Looks for entries directly under "src/incoming", so a leftover staging directory counts even
  // when the file inside it is gone.
  bool incoming_empty() { return fs::is_empty(app_ / "src" / "incoming"); }

  fs::path app_;
  db::Connection conn_;
  books::BookImportRuntimeState runtime_;
  db::OnlineLibrarySource source_;
  CatalogEntry entry_;
  // Shared with each record() call, so a test that sets it must clear it again before its next
  // step.
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  int n_ = 0;
};

TEST_F(CatalogImportTest, TheHandoverQueuesOneJobAndRecordsTheEntry) {
  auto recorded = record(staged("epub bytes"));
  ASSERT_TRUE(recorded) << recorded.error().display();
  ASSERT_EQ(recorded->enqueued.jobs.size(), 1u);
  EXPECT_EQ(recorded->book_uuid, recorded->enqueued.jobs[0].book_uuid);
  auto stmt = *conn_.prepare("SELECT entry_key, book_uuid FROM online_library_imports");
  ASSERT_TRUE(*stmt.step());
  // The stored key is the entry's own id behind an "id:" prefix: "urn:book:1" becomes
  // "id:urn:book:1".
  EXPECT_EQ(*stmt.text(0), "id:urn:book:1");
  EXPECT_EQ(*stmt.text(1), recorded->book_uuid);
  auto input = catalog_ingest_input(staged("more"));
  // The importer is given a name built from the format, "download.epub", and not the on-disk name
  // "book.epub". The two authors "Ann" and "Bo" are joined with a comma and a space.
  EXPECT_EQ(input.original_filename, "download.epub");
  EXPECT_EQ(input.author, "Ann, Bo");
  EXPECT_FALSE(input.cover_mime);
}

TEST_F(CatalogImportTest, EveryRefusalBeforeTheHandoverLeavesNothingStaged) {
  {
    // The flag is set before the call, so the refusal comes without any job being queued, yet the
    // staged directory must still go.
    cancel_->store(true);
    auto refused = record(staged("a"));
    EXPECT_EQ(refused.error().display(), "online library import cancelled");
    cancel_->store(false);
  }
  EXPECT_TRUE(incoming_empty());
  {
    // Changes the stored row while source_ keeps the old URL, as if the source had been edited
    // during the download. The handover has to compare the two and refuse.
    ASSERT_TRUE(conn_.exec("UPDATE online_library_sources SET catalog_url = 'https://moved/'"));
    auto refused = record(staged("b"));
    EXPECT_EQ(refused.error().display(), "online library changed while downloading");
    ASSERT_TRUE(conn_.exec("UPDATE online_library_sources SET catalog_url = '" +
                           source_.catalog_url + "'"));
  }
  EXPECT_TRUE(incoming_empty());
  {
    // The importer refuses: the downloaded file does not wait for the next start.
    ASSERT_TRUE(
        conn_.exec("CREATE TRIGGER refuse BEFORE INSERT ON book_import_jobs BEGIN "
                   "SELECT RAISE(ABORT, 'disk full'); END"));
    // The trigger aborts the insert into the job table, so this failure comes from inside the
    // importer and not from an earlier check.
    auto refused = record(staged("c"));
    ASSERT_FALSE(refused);
    // The SQLite text is looked for in the whole error chain, since the outermost message need not
    // repeat it.
    EXPECT_NE(refused.error().chain().find("disk full"), std::string::npos);
    ASSERT_TRUE(conn_.exec("DROP TRIGGER refuse"));
  }
  EXPECT_TRUE(incoming_empty());
  // None of the three refusals may leave a record, or the entry would point to a book that was
  // never queued.
  EXPECT_FALSE(*conn_.prepare("SELECT 1 FROM online_library_imports")->step());
}

TEST_F(CatalogImportTest, ABookAlreadyInTheLibraryIsAnsweredAndTheDownloadRemoved) {
  const std::string bytes = "the same book";
  // A book's uuid is derived from the hash of its bytes, so a row inserted under that uuid makes
  // the library already own this exact file.
  ASSERT_TRUE(conn_.exec("INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES ('" +
                         books::import_book_uuid(sha256_hex(bytes)) + "', 'x', 'p', 0, 0)"));
  auto recorded = record(staged(bytes));
  ASSERT_TRUE(recorded) << recorded.error().display();
  // No job is queued, but the caller still gets the uuid of the existing book, and the duplicate
  // download is removed at once.
  EXPECT_TRUE(recorded->enqueued.jobs.empty());
  EXPECT_EQ(recorded->book_uuid, books::import_book_uuid(sha256_hex(bytes)));
  EXPECT_TRUE(incoming_empty());
}

TEST_F(CatalogImportTest, ADownloadWhoseImportFailsLeavesNeitherFileNorRecord) {
  // The drain reads staged paths against the database's own directory.
  conn_ = *books::open_database_connection(app_ / "data.db");
  // The new connection starts on an empty database file, so the schema and the source made in
  // SetUp have to be made again, and source_ must be replaced to match.
  ASSERT_TRUE(db::initialize_library_schema(conn_));
  source_ = *create_online_library_source(conn_, "Shelf", "https://shelf.example/opds", 1);
  const std::string good = books::test_support::small_epub("Whole");
  struct Case {
    std::string name;
    std::string bytes;
    bool imported;
  } cases[] = {
      {"not a book", "<html>not a book</html>", false},
      {"cut short", good.substr(0, good.size() / 2), false},
      {"whole", good, true},
  };
  books::ImportDrainContext context;
  // Stands in for change publishing and reports success, so a case can fail only through its own
  // bytes.
  context.publish = [](db::Connection&, const std::vector<std::string>&,
                       const std::vector<std::string>&,
                       domain::CoreDomainChangeBatch) { return Status{}; };
  for (const Case& c : cases) {
    // A separate id per case gives a separate record key, so the query below cannot find a row
    // from an earlier case.
    entry_.id = "urn:" + c.name;
    auto recorded = record(staged(c.bytes));
    // Queueing succeeds even for bytes that are not a book; the damage shows only when the job is
    // drained.
    ASSERT_TRUE(recorded) << recorded.error().display();
    auto drained = books::drain_import_jobs_once(conn_, context, 200);
    ASSERT_TRUE(drained) << drained.error().display();
    auto discarded = discard_failed_catalog_downloads(conn_, app_);
    ASSERT_TRUE(discarded) << discarded.error().display();
    // The HTML page and the half file each count as one discarded download, while the whole book
    // counts as none.
    EXPECT_EQ(*discarded, c.imported ? 0u : 1u) << c.name;
    auto row = *conn_.prepare("SELECT book_uuid FROM online_library_imports WHERE entry_key = ?1");
    row.bind(1, "id:" + *entry_.id);
    // step() is true when a row was found, so the record must remain for the imported book and be
    // gone for the two failures.
    EXPECT_EQ(*row.step(), c.imported) << c.name;
    EXPECT_TRUE(incoming_empty()) << c.name;
    // Once done, nothing is left to discard.
    EXPECT_EQ(*discard_failed_catalog_downloads(conn_, app_), 0u) << c.name;
  }
  // A failed import of a file the user picked keeps its file for Retry.
  const fs::path picked = app_ / "src" / "incoming" / "picked.epub";
  // This file lies directly in the incoming directory and is queued with the local source kind.
  // Its import fails like the others, but the discard must neither count nor delete it.
  std::ofstream(picked, std::ios::binary) << "not a book either";
  books::BookIngestInput input;
  input.source_kind = std::string(books::kSourceLocal);
  input.app_directory = app_.string();
  input.incoming_source_path = picked.string();
  input.original_filename = "picked.epub";
  ASSERT_TRUE(books::enqueue_book_import(runtime_, conn_, {input}, books::kSourceLocal, 300,
                                         {books::ImportSyncChoice::kLocalOnly}));
  ASSERT_TRUE(books::drain_import_jobs_once(conn_, context, 300));
  EXPECT_EQ(*discard_failed_catalog_downloads(conn_, app_), 0u);
  EXPECT_TRUE(fs::exists(picked));
}

TEST(CatalogEntryFinishTest, NavigationTargetsAndAcquisitions) {
  // Builds a link from the three properties that vary between the cases; the remaining fields keep
  // neutral values.
  const auto link = [](std::string href, std::vector<std::string> rel,
                       std::optional<std::string> type) {
    return CatalogLink{std::move(href), std::move(rel), std::move(type),
                       std::nullopt,    false,          false};
  };
  const std::string acq = "http://opds-spec.org/acquisition";
  struct Case {
    std::vector<CatalogLink> links;
    std::optional<std::string> navigation;
    size_t acquisitions;
  } cases[] = {
      {{link("https://c/b.epub", {acq}, "application/epub+zip"),
        link("https://c/more", {"alternate"}, "application/atom+xml;profile=opds-catalog")},
       "https://c/more",
       1},
      {{link("https://c/self", {"self"}, "application/atom+xml")}, std::nullopt, 0},
      {{link("https://c/sub", {}, "application/opds+json")}, "https://c/sub", 0},
      {{link("https://c/x", {acq + "/open-access"}, "application/atom+xml")}, std::nullopt, 0},
      {{link("https://c/x", {"related"}, std::nullopt)}, std::nullopt, 0},
  };
  // The cases show that a link's relation and type count together: an "alternate" or unlabelled
  // link with a catalogue type becomes navigation, while "self" does not, nor does an acquisition
  // link with a catalogue type. That last link is not kept as an acquisition either.
  for (const Case& c : cases) {
    CatalogEntry entry;
    entry.title = "t";
    entry.links = c.links;
    // Set beforehand to prove that finishing clears a local book match the entry already carried.
    entry.local_book_uuid = "stale";
    finish_catalog_entry(entry);
    EXPECT_EQ(entry.navigation_url, c.navigation) << c.links[0].href;
    EXPECT_EQ(entry.acquisitions.size(), c.acquisitions) << c.links[0].href;
    EXPECT_FALSE(entry.local_book_uuid);
    CatalogEntry again = entry;
    finish_catalog_entry(again);
    // Compares the written JSON, so a change in any serialized field would show, not just in the
    // two checked above.
    EXPECT_EQ(json::write(again), json::write(entry)) << "finishing twice changes nothing";
  }
}

TEST(CatalogSearchTest, RefusesLinksAndQueriesBeforeAnyRequest) {
  auto client = *build_online_library_client({});
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Nothing listens here: every case must fail before a request.
  db::OnlineLibrarySource source{"s", "S", "opds", "http://127.0.0.1:9/opds", 0, 0, 0};
  CatalogLink search{"http://127.0.0.1:9/s{?query}",
                     {"search", "alternate"},
                     std::nullopt,
                     std::nullopt,
                     true,
                     false};
  CatalogLink capital = search;
  // Relation names are matched with their case: "Search" is refused although "search" is accepted.
  capital.rel = {"Search"};
  struct Case {
    const CatalogLink* link;
    std::string query;
    std::string provider;
    std::string expected;
  } cases[] = {
      {&capital, "tyger", "opds", "link is not a catalog search endpoint"},
      {&search, "   ", "opds", "invalid online library search query"},
      {&search, std::string(4097, 'q'), "opds", "invalid online library search query"},
      {&search, "tyger", "other", "unsupported online library provider"},
  };
  for (const Case& c : cases) {
    // The provider is set anew for each case, because the source object is shared by the whole
    // loop.
    source.provider = c.provider;
    auto result = search_catalog(*client, source, *c.link, c.query, nullptr, cancel);
    ASSERT_FALSE(result);
    // An exact message also proves that the check came first, since an attempted connection would
    // end in a different error.
    EXPECT_EQ(result.error().display(), c.expected);
  }
}

}  // namespace
}  // namespace bq::online_library
