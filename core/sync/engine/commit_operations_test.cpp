// The commit operations that build their own records: the tombstone of a
// stored book file and the tombstones of a book's rows of given kinds.
#include "core/sync/engine/commit_operations.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/json/text_format.h"
#include "core/sync/engine/entry_records.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/records/catalog_consolidation.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedChangeRecord;

CloudFileBackedChangeRecord row(std::string type, std::string uuid, std::optional<std::string> book,
                                int64_t updated_at, std::optional<int64_t> deleted_at = {},
                                std::string text = "t") {
  CloudFileBackedChangeRecord r;
  r.scope = type == "note" ? CloudSyncScope::Notes : CloudSyncScope::Structured;
  r.entity_type = std::move(type);
  r.entity_uuid = std::move(uuid);
  r.book_uuid = std::move(book);
  r.updated_at = updated_at;
  r.deleted_at = deleted_at;
  r.payload.value = {
      {"uuid", r.entity_uuid}, {"text", std::move(text)}, {"updated_at", updated_at}};
  return r;
}

TEST(CommitOperationsTest, BookFileTombstone) {
  records::CloudBookFileCatalogEntry entry;
  entry.uuid = "f1";
  entry.book_uuid = "b1";
  entry.file_id = "drive-9";
  entry.cloud_path = "Brindlequay/v3/objects/books/x.epub";
  entry.sha256 = std::string(64, 'a');
  entry.size_bytes = 1234;
  entry.mime = "application/epub+zip";
  entry.uploaded_at = 50;
  const auto tombstone = book_file_tombstone(entry, 90);
  EXPECT_EQ(tombstone.scope, CloudSyncScope::Catalog);
  EXPECT_EQ(tombstone.entity_type, "book_file");
  EXPECT_EQ(tombstone.entity_uuid, "f1");
  EXPECT_EQ(tombstone.book_uuid, "b1");
  EXPECT_EQ(tombstone.updated_at, 90);
  EXPECT_EQ(tombstone.deleted_at, 90);
  EXPECT_TRUE(tombstone.link_changes.empty());
  const std::string sha(64, 'a');
  EXPECT_EQ(json::write_json(tombstone.payload.value),
            R"({"book_uuid":"b1","cloud_path":"","deleted_at":90,"file_id":"","mime":"",)"
            R"("sha256":")" +
                sha +
                R"(","size_bytes":1234,"source_updated_at":null,"uploaded_at":90,"uuid":"f1"})");

  // Absent values are nulls, not empty texts.
  records::CloudBookFileCatalogEntry bare;
  bare.uuid = "f2";
  bare.book_uuid = "b1";
  bare.sha256 = sha;
  const auto payload = book_file_tombstone(bare, 7).payload.value;
  EXPECT_TRUE(payload["file_id"].is_null());
  EXPECT_TRUE(payload["cloud_path"].is_null());
  EXPECT_TRUE(payload["mime"].is_null());
  EXPECT_EQ(payload["uploaded_at"], 7);
}

TEST(CommitOperationsTest, BookRowTombstonesOfTheLatestLiveRecords) {
  const std::vector records = {
      row("highlight", "h1", "B", 10, {}, "old"),
      row("highlight", "h1", "B", 20, {}, "new"),
      row("highlight", "h2", "B", 30, {}, "first"),
      row("highlight", "h2", "B", 30, {}, "second"),  // equal times: the later stays
      row("highlight", "h3", "B", 10),
      row("highlight", "h3", "B", 5, 15),  // latest record already deleted
      row("highlight", "h4", "OTHER", 10),
      row("highlight", "h5", std::nullopt, 10),
      row("bookmark", "k1", "B", 10),
      row("note", "n1", "B", 10),
  };
  const auto tombstones = book_row_tombstones(
      records, {{"cloud_highlights", "B"}, {"cloud_notes", "B"}, {"cloud_unknown", "B"}}, 99);
  ASSERT_EQ(tombstones.size(), 3u);
  // Key order: structured before notes, then entity type and uuid.
  EXPECT_EQ(tombstones[0].entity_uuid, "h1");
  EXPECT_EQ(tombstones[0].payload.value["text"], "");
  EXPECT_EQ(tombstones[0].payload.value["updated_at"], 99);
  EXPECT_EQ(tombstones[0].payload.value["deleted_at"], 99);
  EXPECT_EQ(tombstones[1].entity_uuid, "h2");
  EXPECT_EQ(tombstones[2].entity_uuid, "n1");
  for (const auto& tombstone : tombstones) {
    EXPECT_EQ(tombstone.updated_at, 99);
    EXPECT_EQ(tombstone.deleted_at, 99);
    EXPECT_EQ(tombstone.book_uuid, "B");
  }
  // The uuid of the winner of h2 is kept; its text is scrubbed either way,
  // so the chosen record shows in nothing else: compare against a lone run.
  EXPECT_EQ(book_row_tombstones({records[3]}, {{"cloud_highlights", "B"}}, 99)[0].payload.value,
            tombstones[1].payload.value);

  EXPECT_TRUE(book_row_tombstones(records, {{"cloud_highlights", "NONE"}}, 99).empty());
  EXPECT_TRUE(book_row_tombstones(records, {{"cloud_unknown", "B"}}, 99).empty());
  EXPECT_TRUE(book_row_tombstones(records, {}, 99).empty());
}

// Given what the deleting device held of the book's highlights and
// bookmarks when the user deleted it, one goes only in a version it held:
// one that reached it since, or changed since, stays; other kinds go all.
TEST(CommitOperationsTest, BookRowTombstonesTakeOnlyTheAnnotationsHeldAtTheDeletion) {
  const std::vector records = {
      row("highlight", "held", "B", 20),
      row("highlight", "held-older", "B", 10),
      row("highlight", "arrived", "B", 5),
      row("highlight", "changed-since", "B", 40),
      row("bookmark", "held-mark", "B", 10),
      row("bookmark", "arrived-mark", "B", 10),
      row("note", "n1", "B", 10),
  };
  const std::vector<BookRowDeletion> rows = {
      {"cloud_highlights", "B"}, {"cloud_bookmarks", "B"}, {"cloud_notes", "B"}};
  const HeldAnnotations held = {
      {"held", 20}, {"held-older", 15}, {"changed-since", 30}, {"held-mark", 10}};
  std::vector<std::string> gone;
  for (const auto& t : book_row_tombstones(records, rows, 99, held)) gone.push_back(t.entity_uuid);
  EXPECT_EQ(gone, (std::vector<std::string>{"held-mark", "held", "held-older", "n1"}));
  // Without what it held (a deletion queued before it was kept), all go.
  EXPECT_EQ(book_row_tombstones(records, rows, 99).size(), records.size());
}

// A version of an annotation stamped after the deletion by a clock ahead,
// which the deleting device held: its tombstone comes a second after it and
// names it as its base, so that it replaces it on every device; the others,
// and the kinds that name no base, carry the deletion's time.
TEST(CommitOperationsTest, ATombstoneComesAfterTheVersionItRemoves) {
  const auto tombstones =
      book_row_tombstones({row("highlight", "ahead", "B", 700), row("highlight", "before", "B", 20),
                           row("note", "note-ahead", "B", 700)},
                          {{"cloud_highlights", "B"}, {"cloud_notes", "B"}}, 99,
                          HeldAnnotations{{"ahead", 700}, {"before", 20}});
  ASSERT_EQ(tombstones.size(), 3u);
  EXPECT_EQ(tombstones[0].entity_uuid, "ahead");
  EXPECT_EQ(tombstones[0].updated_at, 701);
  EXPECT_EQ(tombstones[0].deleted_at, 701);
  EXPECT_EQ(tombstones[0].payload.value["deleted_at"], 701);
  EXPECT_EQ(tombstones[0].payload.value["base_change_time"], 700);
  EXPECT_EQ(tombstones[1].deleted_at, 99);
  EXPECT_EQ(tombstones[1].payload.value["base_change_time"], 20);
  // A kind that names no base keeps the deletion's time.
  EXPECT_EQ(tombstones[2].entity_uuid, "note-ahead");
  EXPECT_EQ(tombstones[2].deleted_at, 99);
  EXPECT_FALSE(tombstones[2].payload.value.contains("base_change_time"));
}

// The book's reading records (each device's place and its reading-session
// slices, the read-aloud progress, the translated blocks) stamped later than
// the deletion, by a deleting computer whose clock was set back since, or by
// a writing device whose clock is ahead: their tombstones come just past
// them, so that the removal is the newer version on every device; earlier
// ones go at the deletion's time. They name no base.
TEST(CommitOperationsTest, AReadingRecordsTombstoneComesPastTheVersionItRemoves) {
  struct Case {
    const char* type;
    const char* collection;
    CloudSyncScope scope;
    int64_t version;
    int64_t tombstone_at;
  };
  constexpr auto kAccount = CloudSyncScope::Account;
  constexpr auto kStructured = CloudSyncScope::Structured;
  const Case cases[] = {
      {"reading_session_slice", "cloud_reading_session_slices", kAccount, 700, 701},
      {"reading_session_slice", "cloud_reading_session_slices", kAccount, 20, 99},
      {"reading_position", "cloud_reading_positions", kAccount, 700, 701},
      {"reading_position", "cloud_reading_positions", kAccount, 99, 99},
      {"book_tts_progress", "cloud_book_tts_progress", kStructured, 700, 701},
      {"book_tts_progress", "cloud_book_tts_progress", kStructured, 98, 99},
      {"translation_block", "cloud_translation_blocks", kStructured, 700, 701},
      {"translation_block", "cloud_translation_blocks", kStructured, 20, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " of " + std::to_string(c.version));
    CloudFileBackedChangeRecord record = row(c.type, "r1", "B", c.version);
    record.scope = c.scope;
    const auto tombstones = book_row_tombstones({record}, {{c.collection, "B"}}, 99);
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0].updated_at, c.tombstone_at);
    EXPECT_EQ(tombstones[0].deleted_at, c.tombstone_at);
    EXPECT_EQ(tombstones[0].payload.value["deleted_at"], c.tombstone_at);
    EXPECT_EQ(tombstones[0].payload.value["updated_at"], c.tombstone_at);
    EXPECT_FALSE(tombstones[0].payload.value.contains("base_change_time"));
  }
}

TEST(CommitOperationsTest, RowDeletionsWithNothingLiveCommitNothing) {
  auto memory = std::make_shared<storage::MemoryStorageProvider>();
  auto provider = std::make_shared<storage::FaultInjectingProvider>(
      memory, std::vector<storage::StorageFault>{});
  auto engine = FileBackedV3Store::open("w", "e", provider, nullptr).value();
  ASSERT_TRUE(engine.commit_scope_records({row("highlight", "h1", "B", 10)}));
  const int writes = provider->calls("put_immutable") + provider->calls("update_head");
  ASSERT_TRUE(engine.commit_book_row_deletions({{"cloud_unknown", "B"}}, 50));
  ASSERT_TRUE(engine.commit_book_row_deletions({{"cloud_highlights", "NONE"}}, 50));
  EXPECT_EQ(provider->calls("put_immutable") + provider->calls("update_head"), writes);

  ASSERT_TRUE(engine.commit_book_row_deletions({{"cloud_highlights", "B"}}, 50));
  auto cached = engine.cached_records();
  ASSERT_TRUE(cached) << cached.error().display();
  ASSERT_EQ(cached->size(), 1u);
  EXPECT_EQ((*cached)[0].deleted_at, 50);
  EXPECT_EQ((*cached)[0].updated_at, 50);
}

records::CloudBookCatalogEntry book(std::string uuid, std::string title, int64_t changed_at,
                                    int64_t uploaded_at) {
  records::CloudBookCatalogEntry e;
  e.book_uuid = std::move(uuid);
  e.title = std::move(title);
  e.source_updated_at = changed_at;
  e.last_uploaded_at = uploaded_at;
  return e;
}

// A book record sent while this computer's clock is behind the one that
// stamped the log's record of the book goes out just past that record,
// its own change times kept, when it holds every change of that record.
// A conversion this device keeps over the kept record's stands over it: a
// later revision of that converter, any over the legacy one, another
// converter's (which this device does not take), and the legacy one where
// the kept record's does not fit the source here. One that lacks a change
// of it (a later title, review or conversion from elsewhere, which the pull
// takes; a conversion this build does not know, which the pull passes
// over), one behind a deletion, one already later, one of a book the log
// does not hold, and a deletion go as they are.
TEST(CommitOperationsTest, ABookRecordGoesOutAfterTheLogsRecordOfIt) {
  std::vector<records::CloudBookCatalogEntry> kept = {book("ahead", "kept", 650, 700),
                                                      book("older", "kept", 20, 20),
                                                      book("same", "kept", 40, 50),
                                                      book("deleted", "kept", 10, 10),
                                                      book("converted", "kept", 650, 700),
                                                      book("converted later", "kept", 650, 700),
                                                      book("converted unknown", "kept", 650, 700),
                                                      book("markdown", "kept", 650, 700)};
  kept[0].user_state_updated_at = 640;
  kept[3].deleted_at = 800;
  kept[4].text_epub_revision = "txt-v4";
  kept[5].text_epub_revision = "txt-v5";
  kept[6].text_epub_revision = "txt-v9";
  kept[7].text_epub_revision = "markdown-v5";
  auto log = catalog_entry_records_for_commit(kept, {});
  ASSERT_TRUE(log) << log.error().display();
  const auto with = [](records::CloudBookCatalogEntry e, int64_t reviewed_at,
                       std::optional<std::string> revision = std::nullopt) {
    e.user_state_updated_at = reviewed_at;
    e.text_epub_revision = std::move(revision);
    return e;
  };
  auto tombstone = book("ahead", "gone", 500, 600);
  tombstone.deleted_at = 600;
  struct Case {
    const char* name;
    records::CloudBookCatalogEntry entry;
    int64_t uploaded_at;
    // The source here of the entry's book, when the caller tells it.
    const char* source = nullptr;
  };
  const Case cases[] = {
      {"behind the kept record, holding its changes", with(book("ahead", "new", 651, 600), 640),
       701},
      {"behind it, holding a later review", with(book("ahead", "kept", 650, 90), 641), 701},
      {"behind it, its title older", with(book("ahead", "old", 500, 600), 640), 600},
      {"behind it, its review older", with(book("ahead", "new", 651, 600), 600), 600},
      {"behind it, a conversion over the legacy one",
       with(book("ahead", "new", 651, 600), 640, "txt-v4"), 701},
      {"behind it, a later revision of its conversion",
       with(book("converted", "kept", 650, 600), 0, "txt-v5"), 701},
      {"behind it, its conversion the legacy one", with(book("converted", "kept", 650, 600), 0),
       600},
      {"behind it, the legacy one of a source the kept conversion fits",
       with(book("converted", "kept", 650, 600), 0), 600, "txt"},
      {"behind it, the legacy one of a source the kept conversion does not fit",
       with(book("markdown", "new", 651, 600), 0), 701, "txt"},
      {"behind it, the legacy one of a source of unknown kind",
       with(book("markdown", "new", 651, 600), 0), 600},
      {"behind it, another converter's",
       with(book("converted", "kept", 650, 600), 0, "markdown-v5"), 701},
      {"behind it, an earlier revision of its conversion",
       with(book("converted later", "kept", 650, 600), 0, "txt-v4"), 600},
      {"behind it, its conversion one this build does not know",
       with(book("converted unknown", "kept", 650, 600), 0, "txt-v5"), 600},
      {"later than the kept record", book("older", "new", 30, 40), 40},
      {"as new as the kept record", book("same", "new", 50, 50), 51},
      {"behind the kept deletion", book("deleted", "back", 90, 100), 100},
      {"a book the log does not hold", book("unknown", "new", 5, 6), 6},
      {"a deletion", tombstone, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<records::CloudBookCatalogEntry> books = {c.entry};
    SourceExtensions sources;
    if (c.source != nullptr) sources[c.entry.book_uuid] = c.source;
    send_book_entries_after_log(*log, books, sources);
    EXPECT_EQ(books[0].last_uploaded_at, c.uploaded_at);
    EXPECT_EQ(books[0].source_updated_at, c.entry.source_updated_at);
    EXPECT_EQ(books[0].user_state_updated_at, c.entry.user_state_updated_at);
    EXPECT_EQ(books[0].title, c.entry.title);
  }
}

// Through the engine: the record sent after a later one of the book is the
// one the log keeps, and the caller gets the entry as it went out.
TEST(CommitOperationsTest, TheLogKeepsABookRecordSentWhileTheClockIsBehind) {
  auto memory = std::make_shared<storage::MemoryStorageProvider>();
  auto engine = FileBackedV3Store::open("w", "e", memory, nullptr).value();
  ASSERT_TRUE(engine.commit_catalog_entries({book("B", "Harbour Lights", 650, 700)}, {}));
  std::vector<records::CloudBookCatalogEntry> books = {book("B", "Harbour Lights Again", 651, 90)};
  auto rejected = engine.commit_catalog_entries_checked(books, {});
  ASSERT_TRUE(rejected) << rejected.error().display();
  EXPECT_TRUE(rejected->empty());
  EXPECT_EQ(books[0].last_uploaded_at, 701);
  auto kept = engine.load_book_catalog_entries({"B"});
  ASSERT_TRUE(kept) << kept.error().display();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].title, "Harbour Lights Again");
  EXPECT_EQ((*kept)[0].source_updated_at, 651);
}

records::CloudBookFileCatalogEntry book_file(std::string uuid, std::string book,
                                             int64_t uploaded_at) {
  records::CloudBookFileCatalogEntry e;
  e.uuid = std::move(uuid);
  e.book_uuid = std::move(book);
  e.cloud_path = "Brindlequay/v3/objects/books/" + std::string(64, 'c');
  e.sha256 = std::string(64, 'c');
  e.size_bytes = 3709;
  e.source_updated_at = 650;
  e.uploaded_at = uploaded_at;
  return e;
}

// A device that holds a book the log deleted with its file, on a clock
// ahead of this one, and whose book is live again past the deletion (sent
// with it, or already in the log), sends the file again: its record goes
// out just past the deletion, its own file's or another copy's of the same
// bytes (readers keep one entry of a book's bytes, a deletion winning a
// tie), so that the file is the account's again and the other devices can
// fetch the book, where its record stayed at or behind the deletion and
// the device sent the file again on every run. A file of a book still
// deleted, one of other bytes and one already past the deletion go as
// they are.
TEST(CommitOperationsTest, AFileSentAgainGoesOutAfterItsDeletionWhenItsBookIsBack) {
  struct Case {
    const char* name;
    std::vector<records::CloudBookCatalogEntry> logged;
    std::vector<records::CloudBookCatalogEntry> sent;
    records::CloudBookFileCatalogEntry file;
    bool live;
    int64_t uploaded_at;
  };
  auto other_bytes = book_file("f3", "B", 665);
  other_bytes.sha256 = std::string(64, 'd');
  const Case cases[] = {
      {"its book sent past the deletion with it", {}, {book("B", "Harbour", 650, 900)},
       book_file("f1", "B", 665), true, 701},
      {"its book past the deletion in the log", {book("B", "Harbour", 650, 900)}, {},
       book_file("f1", "B", 665), true, 701},
      {"its book still deleted", {}, {book("B", "Harbour", 650, 665)}, book_file("f1", "B", 665),
       false, 700},
      {"another copy of the bytes the deletion took", {}, {book("B", "Harbour", 650, 900)},
       book_file("f2", "B", 665), true, 701},
      {"another copy, in the deletion's second", {}, {book("B", "Harbour", 650, 900)},
       book_file("f2", "B", 700), true, 701},
      {"a file of other bytes", {}, {book("B", "Harbour", 650, 900)}, other_bytes, true, 665},
      {"a file already past the deletion", {}, {book("B", "Harbour", 650, 900)},
       book_file("f1", "B", 720), true, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<storage::MemoryStorageProvider>();
    auto engine = FileBackedV3Store::open("w", "e", memory, nullptr).value();
    auto gone = book("B", "", 650, 700);
    gone.deleted_at = 700;
    auto gone_file = book_file("f1", "B", 700);
    gone_file.deleted_at = 700;
    ASSERT_TRUE(engine.commit_catalog_entries({book("B", "Harbour", 650, 660)},
                                              {book_file("f1", "B", 660)}));
    ASSERT_TRUE(engine.commit_catalog_entries({gone}, {gone_file}));
    if (!c.logged.empty()) {
      ASSERT_TRUE(engine.commit_catalog_entries(c.logged, {}));
    }
    std::vector<records::CloudBookCatalogEntry> books = c.sent;
    auto rejected = engine.commit_catalog_entries_checked(books, {c.file});
    ASSERT_TRUE(rejected) << rejected.error().display();
    EXPECT_TRUE(rejected->empty());
    // The book's files as readers keep them: one entry of each file's bytes.
    auto files = engine.load_book_file_entries("B", std::nullopt);
    ASSERT_TRUE(files) << files.error().display();
    const auto kept_files = records::consolidate_catalog_book_files(*files, 1000);
    const auto kept = std::find_if(kept_files.begin(), kept_files.end(),
                                   [&](const auto& f) { return f.sha256 == c.file.sha256; });
    ASSERT_NE(kept, kept_files.end());
    EXPECT_EQ(!kept->deleted_at, c.live);
    EXPECT_EQ(kept->uploaded_at, c.uploaded_at);
  }
}

}  // namespace
}  // namespace bq::sync::engine
