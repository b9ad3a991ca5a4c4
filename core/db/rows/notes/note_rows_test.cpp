/*
 * Checks the note row functions against rows inserted directly or through insert_note_row. The
 * tests cover stamps and sync state after writes, the hiding of deleted notes, the order of lists
 * and lookups, and the error for a badly typed column. Statement traces confirm that an empty
 * lookup runs no SQL and that a long one is split into chunks.
 */
#include "core/db/rows/notes/note_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;
using test_support::StatementTrace;

class NoteRowsTest : public LibraryTest {
 protected:
  // Uses created_at for updated_at as well, and gives each note the content 'c ' plus its uuid,
  // which a later check relies on.
  void add_note(std::string_view uuid, int64_t created_at, bool deleted = false,
                std::string_view book = "b1") {
    exec(fmt::format(
        "INSERT INTO notes (uuid, content, type, related_book_uuid, created_at, updated_at, "
        "deleted_at) VALUES ('{0}', 'c {0}', 'note', '{1}', {2}, {2}, {3})",
        uuid, book, created_at, deleted ? "1" : "NULL"));
  }
};

TEST_F(NoteRowsTest, InsertStoresAbsentTitleAsNullAndEqualTimes) {
  auto uuid = insert_note_row(conn_, std::nullopt, "body", "note", std::string("b1"));
  ASSERT_TRUE(uuid) << uuid.error().chain();
  // A uuid in its usual text form has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(uuid->size(), 36u);
  EXPECT_EQ(integer(fmt::format("SELECT title IS NULL FROM notes WHERE uuid = '{}'", *uuid)), 1);
  auto note = get_note_row(conn_, *uuid);
  // Two checks are needed: the first that the query worked, the second that it found a note.
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->title, std::nullopt);
  EXPECT_EQ((*note)->created_at, (*note)->updated_at);
  EXPECT_EQ((*note)->related_book_uuid, "b1");
  EXPECT_EQ(text(fmt::format("SELECT sync_status FROM notes WHERE uuid = '{}'", *uuid)), "pending");
  // Absent values are written as null instead of being left out, and the column named type appears
  // under the key note_type.
  EXPECT_EQ(json::write(**note),
            fmt::format("{{\"uuid\":\"{}\",\"title\":null,\"content\":\"body\",\"note_type\":"
                        "\"note\",\"related_book_uuid\":\"b1\",\"created_at\":{},"
                        "\"updated_at\":{},\"deleted_at\":null}}",
                        *uuid, (*note)->created_at, (*note)->updated_at));
}

TEST_F(NoteRowsTest, UpdateResetsSyncStateAndRefusesDeletedNotes) {
  add_note("live", 10);
  add_note("gone", 10, /*deleted=*/true);
  // With no WHERE clause this marks both notes as failed. The live one must lose that state on
  // update, and the deleted one must keep it.
  exec(
      "UPDATE notes SET sync_status = 'failed', last_sync_error = 'x', sync_attempt_count = 3, "
      "next_sync_attempt_at = 99");

  ASSERT_TRUE(update_note_row(conn_, "live", std::string("T"), "new", "quote", std::nullopt));
  // The nullable columns need COALESCE, since a single NULL would turn the whole joined text into
  // NULL.
  EXPECT_EQ(text("SELECT sync_status || '|' || COALESCE(last_sync_error, '-') || '|' || "
                 "sync_attempt_count || '|' || COALESCE(next_sync_attempt_at, '-') || '|' || "
                 "content || '|' || type || '|' || COALESCE(related_book_uuid, '-') "
                 "FROM notes WHERE uuid = 'live'"),
            "pending|-|0|-|new|quote|-");

  EXPECT_EQ(get_note_row(conn_, "gone").value(), std::nullopt);
  auto st = update_note_row(conn_, "gone", std::nullopt, "new", "note", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "Query returned no rows");
  EXPECT_EQ(st.error().code, kQueryReturnedNoRowsCode);
  // The content "c gone" joined with the status "failed" shows that the refused update wrote
  // nothing.
  EXPECT_EQ(text("SELECT content || sync_status FROM notes WHERE uuid = 'gone'"), "c gonefailed");
  auto missing = update_note_row(conn_, "nope", std::nullopt, "x", "note", std::nullopt);
  EXPECT_FALSE(missing);
}

TEST_F(NoteRowsTest, LookupsByUuidsKeepGivenOrderOnceAndSkipDeleted) {
  add_note("a", 1, /*deleted=*/true);
  add_note("b", 2);
  add_note("c", 3);
  // 'a' is deleted, 'x' has no row and 'b' is repeated, so only b and c remain, in that order.
  const std::vector<std::string> ids = {"b", "a", "x", "c", "b"};
  auto notes = get_notes_by_uuids(conn_, ids);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ((*notes)[0].uuid, "b");
  EXPECT_EQ((*notes)[1].uuid, "c");

  auto summaries = list_note_summaries(conn_, std::vector<std::string>{"b", "a", "b"});
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 1u);
  EXPECT_EQ((*summaries)[0].uuid, "b");
  EXPECT_EQ((*summaries)[0].note_type, "note");

  // The trace begins after the lookups above, so it must stay empty if an empty list returns
  // without touching the database.
  StatementTrace trace(conn_);
  EXPECT_TRUE(get_notes_by_uuids(conn_, {}).value().empty());
  EXPECT_TRUE(trace.statements().empty());
}

TEST_F(NoteRowsTest, LookupOfManyUuidsRunsChunksOf500InGivenOrder) {
  std::vector<std::string> ids;
  // One transaction around the 1200 inserts avoids a commit for each row.
  exec("BEGIN");
  for (int i = 0; i < 1200; ++i) {
    ids.push_back(fmt::format("n{:04}", i));
    add_note(ids.back(), i);
  }
  exec("COMMIT");
  // Reversing the ids makes the wanted order the opposite of insertion and uuid order, so rows
  // passed on as the table yields them would fail.
  std::reverse(ids.begin(), ids.end());
  StatementTrace trace(conn_);
  auto summaries = list_note_summaries(conn_, ids);
  ASSERT_TRUE(summaries);
  const auto statements = trace.containing("FROM notes");
  ASSERT_EQ(statements.size(), 3u);
  // The uuids are the only quoted text in the traced statement and each has two quotes, so 1000
  // quotes mean 500 ids.
  const auto count_ids = [](const std::string& sql) {
    return std::count(sql.begin(), sql.end(), '\'') / 2;
  };
  EXPECT_EQ(count_ids(statements[0]), 500);
  EXPECT_EQ(count_ids(statements[1]), 500);
  EXPECT_EQ(count_ids(statements[2]), 200);
  ASSERT_EQ(summaries->size(), 1200u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ((*summaries)[i].uuid, ids[i]);
}

TEST_F(NoteRowsTest, ListsOrderNewestFirstAndExportBreaksTiesByUuid) {
  // n3 and n2 share the stamp 7, which makes the uuid decide between them in the export. 'other'
  // belongs to another book and 'dead' is deleted.
  add_note("n1", 5);
  add_note("n3", 7);
  add_note("n2", 7);
  add_note("other", 9, false, "b2");
  add_note("dead", 9, true);
  auto all = list_note_rows(conn_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  // Only the two ends are compared, because this list leaves the order of n2 and n3 open.
  EXPECT_EQ(all->front().uuid, "other");
  EXPECT_EQ(all->back().uuid, "n1");

  auto exported = list_note_rows_for_export(conn_, "b1");
  ASSERT_TRUE(exported);
  std::vector<std::string> order;
  for (const auto& n : *exported) order.push_back(n.uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"n3", "n2", "n1"}));

  auto uuids = list_note_uuids_for_book(conn_, "b1");
  ASSERT_TRUE(uuids);
  // The uuid list comes in no fixed order, so it is sorted before comparing.
  std::sort(uuids->begin(), uuids->end());
  EXPECT_EQ(*uuids, (std::vector<std::string>{"n1", "n2", "n3"}));
}

TEST_F(NoteRowsTest, MistypedRequiredColumnFailsTheWholeList) {
  add_note("n1", 5);
  // The content is a blob where text is required. This row is newer than n1 and is read first; its
  // error fails the call, so the good note is not returned either.
  exec(
      "INSERT INTO notes (uuid, content, type, created_at, updated_at) "
      "VALUES ('bad', X'00', 'note', 6, 6)");
  auto all = list_note_rows(conn_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().code, kInvalidColumnTypeCode);
}

}  // namespace
}  // namespace bq::db
