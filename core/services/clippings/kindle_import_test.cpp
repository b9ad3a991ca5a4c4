/*
 * Runs the whole import against a test database and search index, then checks the stored rows, the
 * returned counts and the reported changes. Most cases build their clippings with record and zh or
 * take the shared sample file, and call apply, which also checks that the import succeeded.
 * Several import the same text again after changing rows by hand, because what happens then
 * depends on the ledger left by the earlier run.
 */
#include "core/services/clippings/kindle_import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/notes/notes_test_support.h"
#include "core/services/clippings/kindle_clippings.h"

namespace bq::clippings {
namespace {

using library::notes::test_support::NotesTest;
using library::notes::test_support::TempSearchIndex;

// One entry as Kindle writes it: title line, header line, empty line, body and the separator of
// equal signs.
std::string record(std::string_view title, std::string_view header, std::string_view body) {
  return std::string(title) + "\n" + std::string(header) + "\n\n" + std::string(body) +
         "\n==========\n";
}
// Builds the Chinese header form. The location is text, so a case can give a range such as "10-20"
// or a single place such as "33".
std::string zh(std::string_view kind, int page, std::string_view loc,
               std::string_view added = "d") {
  return fmt::format("- 您在第 {} 页（位置 #{}）的{} | 添加于 {}", page, loc, kind, added);
}

// Two library books with highlights, notes and a bookmark, and one unknown
// book; the second book's clippings use the English header form.
std::string sample_file() {
  // Location 33 lies within 30-35 and 81 within 80-81, so each note joins the highlight before it.
  // That leaves one plain excerpt for Keeper, one annotated excerpt for each of Keeper and Tides,
  // and one book without a match.
  return record("Keeper (Ann Lee)", zh("标注", 1, "10-20"), "The lamp burned all night.") +
         record("Keeper (Ann Lee)", zh("标注", 2, "30-35"), "Stairs <and> waves.") +
         record("Keeper (Ann Lee)", zh("笔记", 2, "33"), "Note & <thought>") +
         record("Keeper (Ann Lee)", "- 您在第 2 页（位置 #36）的书签 | 添加于 d", "") +
         record("Tides", "- Your Highlight on page 5 | Location 80-81 | Added on Monday", "Salt.") +
         record("Tides", "- Your Note on page 5 | Location 81 | Added on Monday", "Remember.") +
         record("Tides", "- Your Bookmark on page 6 | Location 90 | Added on Monday", "") +
         record("Nobody's Book", zh("标注", 1, "1"), "Unmatched text.");
}

// Only Keeper has an author given here, and "Nobody's Book" is not added at all, so it stays
// unmatched unless a decision names a target.
class KindleImportTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    add_book("b-keeper", "Keeper", 1, 0, false, "Ann Lee");
    add_book("b-tides", "Tides", 1);
  }
  KindleImportOutcome apply(const std::string& text,
                            const std::vector<KindleClippingsApplyDecision>& decisions = {}) {
    auto outcome = run_kindle_clippings_import(conn_, index_.handle(), "/in/My Clippings.txt", text,
                                               now_, decisions);
    // EXPECT is used because ASSERT cannot return from a function that yields a value. On failure
    // an empty outcome goes back, so the caller's checks fail instead of reading a missing value.
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().display());
    return outcome ? std::move(*outcome) : KindleImportOutcome{};
  }
  TempSearchIndex index_;
};

TEST_F(KindleImportTest, PlainExcerptsBecomeHighlightsAndAnnotatedOnesNotes) {
  const auto first = apply(sample_file());
  const auto& r = first.result;
  // Keeper and Tides are imported and the unknown book is skipped. The lamp passage is the one
  // plain excerpt; the other two excerpts become notes with one Kindle note each.
  EXPECT_EQ(r.imported_books, 2);
  EXPECT_EQ(r.skipped_books, 1);
  EXPECT_EQ(r.created_notes, 2);
  EXPECT_EQ(r.updated_notes, 0);
  EXPECT_EQ(r.imported_excerpts, 1);
  EXPECT_EQ(r.attached_notes, 2);
  ASSERT_EQ(r.affected_note_uuids.size(), 2u);
  // Strictly less shows both that the uuids are sorted and that they differ.
  EXPECT_LT(r.affected_note_uuids[0], r.affected_note_uuids[1]);

  EXPECT_EQ(text("SELECT group_concat(book_uuid || ':' || color || ':' || source_type || ':' || "
                 "text) FROM book_highlights"),
            "b-keeper:yellow:kindle:The lamp burned all night.");
  const std::string locator = text("SELECT locator_json FROM book_highlights");
  // The keys come out in alphabetical order, so the start and end of the string can be compared as
  // text; the hash between them is left out.
  EXPECT_TRUE(locator.starts_with(R"({"author":"Ann Lee","external_id":"kindle-clipping:v1:)"))
      << locator;
  EXPECT_TRUE(locator.ends_with(
      R"("location_end":20,"location_label":"第 1 页，位置 #10-20","location_start":10,"page":1,)"
      R"("raw_path":"/in/My Clippings.txt","source":"kindle_clippings","title":"Keeper"})"))
      << locator;

  const std::string keeper_note = text("SELECT uuid FROM notes WHERE related_book_uuid='b-keeper'");
  const std::string block =
      text("SELECT block_uuid FROM note_blocks WHERE note_uuid='" + keeper_note + "'");
  EXPECT_TRUE(block.starts_with("kindle-excerpt-"));
  // The name ends in a 64-bit hash written as 16 hex digits.
  EXPECT_EQ(block.size(), std::string("kindle-excerpt-").size() + 16);
  EXPECT_EQ(text("SELECT content FROM notes WHERE uuid='" + keeper_note + "'"),
            "<div data-note-block-id=\"" + block +
                "\" data-note-block-type=\"book_excerpt\"></div><div>Note &amp; "
                "&lt;thought&gt;</div>");
  const auto payload = nlohmann::json::parse(
      text("SELECT payload_json FROM note_blocks WHERE block_uuid='" + block + "'"));
  // The passage keeps its angle brackets in the JSON payload, whereas the note text above is
  // escaped for HTML.
  EXPECT_EQ(payload["excerpt_text"], "Stairs <and> waves.");
  EXPECT_EQ(payload["book_ref"]["link_state"], "kindle_location");
  EXPECT_EQ(payload["book_ref"]["kindle_page"], 2);
  EXPECT_EQ(payload["locator_label"], "第 2 页，位置 #30-35");
  // The middle value is 1 where note_uuid is empty, which holds only for the plain excerpt. Tides
  // has no author in the file, so its column is null and shows as a dash.
  EXPECT_EQ(text("SELECT group_concat(item_kind || ':' || (note_uuid = '') || ':' || "
                 "coalesce(raw_author, '-'), ',') FROM (SELECT * FROM kindle_import_items "
                 "ORDER BY book_uuid, item_kind)"),
            "excerpt:1:Ann Lee,excerpt:0:Ann Lee,note:0:Ann Lee,excerpt:0:-,note:0:-");
  // Only the plain excerpt touches highlights, so Tides is not listed although it was imported.
  EXPECT_EQ(first.changes.highlight_book_uuids, std::vector<std::string>{"b-keeper"});
  EXPECT_EQ(first.changes.notes.size(), 2u);
  EXPECT_TRUE(first.changes.ai_profile_changed);

  const auto notes_before = count("SELECT COUNT(*) FROM notes");
  // The same file again: the ledger leads to the two existing notes, so they are updated and no
  // row is added. The five ledger rows are three excerpts and two notes.
  const auto second = apply(sample_file());
  EXPECT_EQ(second.result.created_notes, 0);
  EXPECT_EQ(second.result.updated_notes, 2);
  EXPECT_EQ(second.result.affected_note_uuids, r.affected_note_uuids);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), notes_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_blocks WHERE deleted_at IS NULL"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kindle_import_items"), 5);
}

TEST_F(KindleImportTest, DecisionsChooseSkipOrRedirectBooks) {
  add_book("b-other", "Other", 1);
  const std::string file = sample_file();
  // Keys join the title and author in lower case without spaces or punctuation, and nothing
  // follows the colons when there is no author. The unknown book is among the skipped ones unless
  // redirected: skipping Keeper gives 1 imported and 2 skipped, redirecting the unknown book gives
  // 3 and 0.
  const struct {
    std::string name;
    std::vector<KindleClippingsApplyDecision> decisions;
    int64_t imported;
    int64_t skipped;
    std::string highlight_book;
  } cases[] = {
      {"no decisions", {}, 2, 1, "b-keeper"},
      {"skip wins over a target", {{"keeper::annlee", true, "b-other"}}, 1, 2, ""},
      {"a target that is no book", {{"keeper::annlee", false, "gone"}}, 1, 2, ""},
      {"redirected", {{"keeper::annlee", false, "b-other"}}, 2, 1, "b-other"},
      {"the last decision counts",
       {{"keeper::annlee", true, std::nullopt}, {"keeper::annlee", false, std::nullopt}},
       2,
       1,
       "b-keeper"},
      {"an unknown book", {{"nobodysbook::", false, "b-other"}}, 3, 0, "b-keeper"},
      {"an unknown key", {{"nothing::", true, std::nullopt}}, 2, 1, "b-keeper"},
  };
  for (const auto& c : cases) {
    // The ledger is cleared too, or a case would rewrite the notes of the case before it.
    exec(
        "DELETE FROM book_highlights; DELETE FROM note_blocks; DELETE FROM notes; "
        "DELETE FROM kindle_import_items");
    const auto outcome = apply(file, c.decisions);
    EXPECT_EQ(outcome.result.imported_books, c.imported) << c.name;
    EXPECT_EQ(outcome.result.skipped_books, c.skipped) << c.name;
    // The filter on the lamp passage leaves out the highlight that the redirected unknown book
    // adds to b-other.
    EXPECT_EQ(text("SELECT coalesce(group_concat(DISTINCT book_uuid), '') FROM book_highlights "
                   "WHERE text LIKE 'The lamp%'"),
              c.highlight_book)
        << c.name;
  }
}

TEST_F(KindleImportTest, AllSkippedWritesNothing) {
  const auto before = intents().size();
  const auto outcome = apply(
      sample_file(), {{"keeper::annlee", true, std::nullopt}, {"tides::", true, std::nullopt}});
  // Two books are skipped by decision and the third for want of a match.
  EXPECT_EQ(outcome.result.skipped_books, 3);
  EXPECT_EQ(json::write(outcome.result),
            R"({"imported_books":0,"skipped_books":3,"created_notes":0,"updated_notes":0,)"
            R"("imported_excerpts":0,"attached_notes":0,"affected_note_uuids":[]})");
  EXPECT_TRUE(outcome.changes.notes.empty());
  // Neither the import nor the profile step records a sync intent when nothing was written.
  EXPECT_EQ(intents().size(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kindle_import_items"), 0);
}

TEST_F(KindleImportTest, AFailureLeavesNothingOfTheImport) {
  // The trigger fires on a note's ledger row, which comes after its note, block and excerpt row
  // were written. The checks below thus show a rollback, not an import that stopped before
  // writing.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON kindle_import_items WHEN NEW.item_kind = 'note' "
      "BEGIN SELECT RAISE(ABORT, 'ledger refused'); END");
  auto outcome = run_kindle_clippings_import(conn_, index_.handle(), "p", sample_file(), now_, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "ledger refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kindle_import_items"), 0);
}

TEST_F(KindleImportTest, ARecordedExcerptThatGainsANoteOrLostItsNoteBecomesANewNote) {
  const std::string highlight = record("Tides", zh("标注", 5, "80-81"), "Salt.");
  apply(highlight);
  ASSERT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE deleted_at IS NULL"), 1);
  const std::string annotated = highlight + record("Tides", zh("笔记", 5, "81"), "Remember.");
  const auto gained = apply(annotated);
  EXPECT_EQ(gained.result.created_notes, 1);
  // The highlight is soft-deleted once its passage moves into a note, so only live rows are
  // counted. Its book is still reported, because its highlights changed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE deleted_at IS NULL"), 0);
  EXPECT_EQ(gained.changes.highlight_book_uuids, std::vector<std::string>{"b-tides"});

  const std::string note = gained.result.affected_note_uuids.at(0);
  exec("UPDATE notes SET deleted_at = 5 WHERE uuid = '" + note + "'");
  // The deleted block keeps its name in the table, so the replacement note needs a block with
  // another name.
  exec("UPDATE note_blocks SET deleted_at = 5 WHERE note_uuid = '" + note + "'");
  const auto again = apply(annotated);
  EXPECT_EQ(again.result.created_notes, 1);
  EXPECT_EQ(again.result.updated_notes, 0);
  ASSERT_EQ(again.result.affected_note_uuids.size(), 1u);
  const std::string replacement = again.result.affected_note_uuids[0];
  EXPECT_NE(replacement, note);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_blocks WHERE deleted_at IS NULL AND note_uuid = '" +
                  replacement + "'"),
            1);
  // The ledger now points at the replacement, so a further import updates it and does not create a
  // third note.
  EXPECT_EQ(apply(annotated).result.updated_notes, 1);

  // The user removed the excerpt block from the note: it comes back.
  exec("UPDATE note_blocks SET deleted_at = 6 WHERE note_uuid = '" + replacement + "'");
  // The note itself is still live, so it is updated, and only its excerpt block gets a new name.
  const auto restored = apply(annotated);
  EXPECT_EQ(restored.result.updated_notes, 1);
  const std::string live_block =
      text("SELECT block_uuid FROM note_blocks WHERE deleted_at IS NULL AND note_uuid = '" +
           replacement + "'");
  // The rewritten content must name the new block, or the excerpt would be stored without being
  // shown in the note.
  EXPECT_NE(text("SELECT content FROM notes WHERE uuid = '" + replacement + "'").find(live_block),
            std::string::npos);
}

TEST_F(KindleImportTest, OwnedEntityChangesAreTrimmed) {
  const auto change = new_owned_entity_change(" n1 ", " b1 ");
  EXPECT_EQ(change.entity_uuid, "n1");
  EXPECT_EQ(change.owner_book_uuids, std::vector<std::string>{"b1"});
  // A blank owner gives an empty list, not a list holding an empty string.
  EXPECT_TRUE(new_owned_entity_change("n1", " ").owner_book_uuids.empty());
}

}  // namespace
}  // namespace bq::clippings
