/*
 * Exercises saving and deleting notes against a temporary search index and checks both sides: what
 * a query finds, and what the database holds. One group of checks follows text through save,
 * replacement and deletion. Another breaks the index on purpose and expects the database change to
 * stand, with the rebuild marker as the trace of the failure.
 */
#include "core/services/notes/note_saving.h"

#include <gtest/gtest.h>

#include "core/library/notes/notes_test_support.h"
#include "core/search/query_engine.h"

namespace bq::services::notes {
namespace {

using library::notes::test_support::block;
using library::notes::test_support::excerpt_payload;

class NoteSavingTest : public library::notes::test_support::NotesTest {
 protected:
  // The base set-up has to run first, because add_book needs what it prepares. Book "B" is the one
  // the notes and excerpts below refer to.
  void SetUp() override {
    NotesTest::SetUp();
    add_book("B", "Book", 1);
  }

  // The note uuids of the note-content hits of a query.
  std::vector<std::string> found(const std::string& query) {
    bq::search::TextSearchRequest request;
    request.query = query;
    request.source_kinds =
        std::vector<bq::search::SourceKind>{bq::search::SourceKind::kNoteContent};
    auto hits = bq::search::search_text_chunks(index_.handle(), request);
    // A failed search is reported here and then yields an empty list, so a later check for no hits
    // cannot hide it.
    EXPECT_TRUE(hits) << hits.error().chain();
    std::vector<std::string> out;
    if (hits) {
      // A hit without a note uuid becomes "?" instead of being dropped, so it shows up as a
      // mismatch in the comparison.
      for (const auto& hit : *hits) out.push_back(hit.note_uuid.value_or("?"));
    }
    return out;
  }

  // Always replaces the blocks. It uses EXPECT because a fatal ASSERT cannot be used in a function
  // that returns a value; on failure the caller gets an empty outcome.
  NoteSaveOutcome store(const std::optional<std::string>& uuid, library::notes::NoteInput in) {
    auto outcome = store_note_document(conn_, index_.handle(), uuid, std::move(in), true, now_);
    EXPECT_TRUE(outcome) << outcome.error().chain();
    return outcome ? std::move(*outcome) : NoteSaveOutcome{};
  }

  library::notes::test_support::TempSearchIndex index_;
};

TEST_F(NoteSavingTest, SavedNotesAreFoundAndDeletedOnesAreNot) {
  const auto excerpt =
      block("e1", "book_excerpt", excerpt_payload("B", std::nullopt, "epubcfi(/6/2)", "春天来了"));
  const auto note = store(std::nullopt, input("<div>the lighthouse keeper</div><div "
                                              "data-note-block-id=\"e1\" "
                                              "data-note-block-type=\"book_excerpt\"></div>",
                                              {excerpt}, "B"));
  const std::string n = note.detail.note.uuid;
  EXPECT_EQ(found("lighthouse"), (std::vector<std::string>{n}));
  // The excerpt's text exists only in the block payload, not in the HTML, so this hit shows that
  // block text is indexed as well.
  EXPECT_EQ(found("春天"), (std::vector<std::string>{n}));

  // Saving under the same uuid must replace the old documents: "lighthouse" has to vanish, not
  // merely be joined by "storm".
  store(n, input("<div>a storm at sea</div>", {}, "B"));
  EXPECT_TRUE(found("lighthouse").empty());
  EXPECT_EQ(found("storm"), (std::vector<std::string>{n}));

  auto batch = delete_note_records(conn_, index_.handle(), n, now_);
  ASSERT_TRUE(batch) << batch.error().chain();
  EXPECT_TRUE(found("storm").empty());
  // No marker means that none of the index writes above failed unnoticed, since such failures are
  // not returned.
  EXPECT_FALSE(index_.marker_present());
}

TEST_F(NoteSavingTest, AFailedIndexWriteDoesNotUndoTheCommittedChange) {
  struct Case {
    std::string name;
    std::function<void(library::notes::test_support::TempSearchIndex&)> break_index;
  };
  const std::vector<Case> cases = {
      {"unavailable", [](auto& index) { index.make_unavailable("locked elsewhere"); }},
      {"failing write", [](auto& index) { index.fail_documents_with("BOOM"); }},
      {"poisoned lock", [](auto& index) { index.handle().index_lock.poison(); }},
  };
  for (const auto& c : cases) {
    // A fresh index for each case keeps one case's damage and marker from leaking into the next;
    // the database is shared.
    library::notes::test_support::TempSearchIndex index;
    c.break_index(index);
    auto saved = store_note_document(conn_, index.handle(), std::nullopt, input("<div>BOOM</div>"),
                                     true, now_);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().chain();
    EXPECT_TRUE(saved->created) << c.name;
    EXPECT_EQ(saved->changes.notes.size(), 1u) << c.name;
    EXPECT_TRUE(index.marker_present()) << c.name;
    const std::string n = saved->detail.note.uuid;
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE uuid = '" + n + "'"), 1) << c.name;

    // Clears the marker left by the failed save, so that the check after the deletion can only see
    // one written by the deletion itself.
    ASSERT_TRUE(bq::search::remove_search_rebuild_marker(index.dir()));
    auto deleted = delete_note_records(conn_, index.handle(), n, now_);
    ASSERT_TRUE(deleted) << c.name << ": " << deleted.error().chain();
    EXPECT_EQ(deleted->notes.size(), 1u) << c.name;
    // The "failing write" index fails on documents containing "BOOM", and a removal adds no
    // document, so no marker is required in that case.
    if (c.name != "failing write") EXPECT_TRUE(index.marker_present()) << c.name;
    // Deletion is judged by deleted_at, so a row that remains but is marked as deleted also
    // passes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE uuid = '" + n + "' AND deleted_at IS NULL"),
              0)
        << c.name;
  }
}

TEST_F(NoteSavingTest, AnUnchangedSaveLeavesTheIndexAlone) {
  const auto note = store(std::nullopt, input("<div>quiet BOOM</div>"));
  // Armed only after the first save. If the identical second save wrote to the index, the text
  // "BOOM" would make it fail and leave a marker.
  index_.fail_documents_with("BOOM");
  const auto again = store(note.detail.note.uuid, input("<div>quiet BOOM</div>"));
  EXPECT_FALSE(again.changed);
  EXPECT_FALSE(index_.marker_present());
  EXPECT_EQ(found("quiet"), (std::vector<std::string>{note.detail.note.uuid}));
}

TEST_F(NoteSavingTest, ThoughtDeletionRemovesTheNotesDocuments) {
  // The excerpt below points at highlight "h", which is why the deletion is expected to report
  // that highlight as deleted along with the note.
  add_highlight("h", "B", "epubcfi(/2)", 5);
  const auto note =
      store(std::nullopt,
            input("<div>tide pools</div>",
                  {block("e", "book_excerpt", excerpt_payload("B", "h", "epubcfi(/2)"))}, "B"));
  auto deletion = delete_thought_note_records(conn_, index_.handle(), note.detail.note.uuid, now_);
  ASSERT_TRUE(deletion) << deletion.error().chain();
  EXPECT_EQ(deletion->deleted_highlight_uuid, "h");
  EXPECT_TRUE(found("tide").empty());
}

}  // namespace
}  // namespace bq::services::notes
