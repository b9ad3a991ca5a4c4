/*
 * Turns note, book and file entries into change records with the helpers that build records for a
 * commit, runs compute_remote_overview over them and checks the counts and the newest time. Where
 * a test needs a record those helpers would not give, it appends or alters one afterwards. The
 * records carry several versions of one entry, so the order of records and the times in them are
 * part of what is tested.
 */
#include "core/sync/engine/remote_overview.h"

#include <gtest/gtest.h>

namespace bq::sync::engine {
namespace {

using Records = std::vector<CloudFileBackedChangeRecord>;

domain::CloudNoteEntry note(std::string uuid, int64_t updated_at,
                            std::optional<int64_t> deleted_at = std::nullopt) {
  domain::CloudNoteEntry n;
  n.uuid = std::move(uuid);
  n.updated_at = updated_at;
  n.deleted_at = deleted_at;
  return n;
}

Records note_records(std::vector<domain::CloudNoteEntry> notes) {
  NotesScopeEntries entries;
  entries.notes = std::move(notes);
  return *notes_records_for_commit(entries);
}

// The stored file of book `book`.
CatalogFileItem stored_file(std::string book) {
  CatalogFileItem file;
  file.book_uuid = std::move(book);
  file.file_id = "file-" + file.book_uuid;
  file.cloud_path = "Brindlequay/v3/objects/books/" + file.book_uuid;
  file.sha256 = std::string(64, 'a');
  file.size_bytes = 10;
  file.mime = "application/epub+zip";
  file.source_updated_at = 5;
  file.uploaded_at = 6;
  return file;
}

// On failure the expectation prints the error chain and a zeroed overview is returned, so the
// caller goes on to its own comparisons instead of reading a value that is not there.
records::CloudSyncRemoteOverview overview_of(const Records& records) {
  auto overview = compute_remote_overview(records);
  EXPECT_TRUE(overview) << overview.error().chain();
  return overview.value_or(records::CloudSyncRemoteOverview{});
}

TEST(RemoteOverviewTest, NoRecordsGiveZeroCountsAndNoTime) {
  const auto overview = overview_of({});
  EXPECT_EQ(overview.book_count + overview.note_count + overview.highlight_count +
                overview.ask_book_thread_count,
            0);
  EXPECT_EQ(overview.updated_at, std::nullopt);
}

TEST(RemoteOverviewTest, TheWinningVersionOfEachNoteDecides) {
  struct Case {
    const char* name;
    std::vector<domain::CloudNoteEntry> versions;
    int64_t live;
  };
  // A version counts by the later of its edit and deletion times, and a deletion wins a tie. So an
  // edit at 50 loses to a note edited at 40 and deleted at 50, in either order, while an edit at
  // 60 beats a deletion at 50.
  const Case cases[] = {
      {"equal times, deleted last", {note("n", 50), note("n", 40, 50)}, 0},
      {"equal times, deleted first", {note("n", 40, 50), note("n", 50)}, 0},
      {"edited after its deletion", {note("n", 10, 50), note("n", 60)}, 1},
      {"deleted after its edit", {note("n", 40), note("n", 10, 50)}, 0},
      {"two notes", {note("a", 1), note("b", 2)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overview_of(note_records(c.versions)).note_count, c.live);
  }
}

TEST(RemoteOverviewTest, OnlyLiveRecordsOfTheFourKindsGiveTheTime) {
  Records records = note_records({note("a", 30), note("b", 10, 90)});
  CloudFileBackedChangeRecord bookmark;
  bookmark.entity_type = "bookmark";
  bookmark.entity_uuid = "bm";
  bookmark.updated_at = 500;
  // A bare string would fail the overview if it were decoded, and the time 500 would beat 30 if it
  // were counted, so both show that the type is checked first.
  bookmark.payload.value = "not an entry";
  records.push_back(bookmark);
  auto capital = bookmark;
  // Types match by exact case: taken for a note, this copy would fail the overview.
  capital.entity_type = "Note";
  records.push_back(capital);
  const auto overview = overview_of(records);
  EXPECT_EQ(overview.note_count, 1);
  // The deleted note's record carries updated_at 90 and is not live.
  EXPECT_EQ(overview.updated_at, 30);
}

TEST(RemoteOverviewTest, BooksCountOnceEachAndDeletedBooksNot) {
  CatalogBookItem live;
  live.book_uuid = "b1";
  live.title = "One";
  live.source_updated_at = 5;
  live.last_uploaded_at = 5;
  CatalogBookItem gone = live;
  gone.book_uuid = "b2";
  gone.deleted_at = 7;
  // A second record of b1 with a later time is another version of the same book and must not raise
  // the count to 2.
  CatalogBookItem again = live;
  again.source_updated_at = 8;
  auto records =
      *catalog_records_for_commit({live, gone, again}, {stored_file("b1"), stored_file("b2")});
  EXPECT_EQ(overview_of(records).book_count, 1);
}

// The server holds a book once it holds its file: a book whose record went
// up while its file was refused (a full store), or whose file was deleted
// since, is not counted.
TEST(RemoteOverviewTest, ABookCountsOnceItsFileIsStored) {
  CatalogBookItem refused;
  refused.book_uuid = "refused";
  refused.title = "Refused";
  refused.source_updated_at = 5;
  // A copy that differs only in its uuid, so the file alone decides which book counts.
  CatalogBookItem stored = refused;
  stored.book_uuid = "stored";
  CatalogBookItem emptied = refused;
  emptied.book_uuid = "emptied";
  CatalogFileItem deleted = stored_file("emptied");
  deleted.deleted_at = 9;
  const auto records =
      *catalog_records_for_commit({refused, stored, emptied}, {stored_file("stored"), deleted});
  EXPECT_EQ(overview_of(records).book_count, 1);
  EXPECT_EQ(overview_of(*catalog_records_for_commit({refused}, {})).book_count, 0);
}

TEST(RemoteOverviewTest, ANotePayloadWithoutItsUuidFailsTheWholeOverview) {
  Records records = note_records({note("a", 30)});
  // The copy gets its own entity uuid, so it stands as a separate note and not as a version of the
  // sound one.
  auto broken = records[0];
  broken.entity_uuid = "x";
  broken.payload.value.erase("uuid");
  records.push_back(broken);
  EXPECT_FALSE(compute_remote_overview(records));
}

}  // namespace
}  // namespace bq::sync::engine
