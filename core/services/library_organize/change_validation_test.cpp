/*
 * Runs the change validator and the preview checker over tables of JSON text and compares each
 * result as one string. The same small library is rebuilt for every run, so the names and counts
 * in the expected texts follow from that fixture. One path validates loose changes, either singly
 * or as an ordered list whose accepted changes share conflict keys. The other path decodes
 * finished previews and checks the whole list against the library. Because full texts are
 * compared, a different field order, null output or message wording makes a row fail.
 */
#include "core/services/library_organize/change_validation.h"

#include <gtest/gtest.h>

#include "core/services/library_organize/organize_test_rows.h"
#include "core/services/library_organize/preview_check.h"

namespace bq::library_organize {
namespace {

using nlohmann::json;
using test_rows::book;
using test_rows::folder;
using test_rows::member;

// Builds a tag row as if stored: the name keeps its spelling, while the normalized form sits
// beside it for matching. The normalization result is dereferenced directly, so callers must pass
// a name that normalizes successfully, as the fixture's names do.
db::BookTag tag(std::string book_uuid, std::string name) {
  db::BookTag t;
  // The id has to be composed before either argument is moved from. For ("b1", "Fantasy") it is
  // "t-b1-Fantasy", which stays unique as long as a book does not get the same spelling twice.
  t.uuid = "t-" + book_uuid + "-" + name;
  t.book_uuid = std::move(book_uuid);
  // Must run before the name is moved into the row on the next line; afterwards the argument's
  // content is unspecified.
  t.normalized_name = db::normalize_tag_name(name)->normalized_name;
  t.name = std::move(name);
  return t;
}

// b1 Dune (Ann Lee) in Sci-Fi tagged Fantasy; b2 Emma (Ann Lee) and b3 Gone
// (ann lee) tagged fantasy; b4 Solo with no author; folders Sci-Fi, travel.
LibraryOrganizeSnapshot fixture() {
  // The rows are tuned to the expected texts. "Ann Lee" is on two books and "ann lee" on one, so
  // an exact old name counts 2, while "ANN LEE" equals neither spelling and is ambiguous. The
  // three fantasy tags differ only in case and count as one tag on 3 books. Only b1 is in a
  // folder, giving f1 a book count of 1 and f2 a count of 0. Adding or altering a row can shift
  // these numbers in several tables.
  return build_library_organize_snapshot(
      {book("b1", "Dune", "Ann Lee"), book("b2", "Emma", "Ann Lee"), book("b3", "Gone", "ann lee"),
       book("b4", "Solo", "   ")},
      {folder("f1", "Sci-Fi"), folder("f2", "travel")}, {member("b1", "f1")},
      {tag("b1", "Fantasy"), tag("b2", "fantasy"), tag("b3", "fantasy")});
}

// Folds a validation into one comparable string. The "error: " prefix keeps a failure message
// distinct from a preview, whose text is a JSON object and starts with a brace.
std::string outcome_text(const LibraryOrganizeValidation& v) {
  if (v.is_error()) return "error: " + v.error;
  if (v.is_unchanged()) return "unchanged";
  // Reached only for the Preview outcome, which is what makes dereferencing the optional valid.
  // The full qualification is needed because a bare json in this namespace names the nlohmann
  // type.
  return ::bq::json::write(*v.preview);
}

// Validates a change as a proposal of its own, with a fresh key set, so that no other change can
// conflict with it. Folder names that the proposal is to create can be passed as planned keys; by
// default there are none.
std::string validate_one(const std::string& change, const KeySet& planned = {}) {
  const auto snapshot = fixture();
  const json value = json::parse(change);
  // The deleted sets are collected from a list holding just this change. A delete_book for b4 is
  // therefore validated with b4 already in the deleted set, and must still come out as a preview
  // rather than conflict with itself.
  const std::vector<json> list{value};
  KeySet keys;
  return outcome_text(validate_library_organize_change(
      value, snapshot, planned, deleted_folder_uuids(list), deleted_book_uuids(list), keys));
}

// Validates the changes in order over one key set, as the merge does.
std::vector<std::string> validate_list(const std::string& changes) {
  const auto snapshot = fixture();
  const json parsed = json::parse(changes);
  const std::vector<json> list(parsed.begin(), parsed.end());
  // Both deleted sets are gathered from the whole list before the first change is validated. That
  // is how a deletion late in the list can reject an earlier change to the same book or folder.
  const auto folders = deleted_folder_uuids(list);
  const auto books = deleted_book_uuids(list);
  KeySet keys;
  std::vector<std::string> out;
  for (const auto& change : list) {
    // Each change works on a copy of the keys, and the copy is kept only for a preview. If a move
    // of b2 is rejected because of a later delete_book, it leaves no key behind and the deletion
    // is still accepted.
    KeySet copy = keys;
    auto v = validate_library_organize_change(change, snapshot, {}, folders, books, copy);
    if (v.is_preview()) keys = std::move(copy);
    // One text is stored per change, whatever its outcome, so positions in the result match
    // positions in the input. Callers rely on this when they skip or pick the first entry.
    out.push_back(outcome_text(v));
  }
  return out;
}

// Covers one change at a time, so rows are independent and their order does not matter. Name
// matching ignores case, but the output shows the stored spelling: removing "fantasy" from b1
// reports "Fantasy". A folder may be renamed to another casing of its own name, so f1 to "sci-fi"
// is a preview, while "Travel" collides with f2.
TEST(ChangeValidationTest, EachChangeGivesItsPreviewUnchangedOrMessage) {
  // Sits exactly at the title limit; the row that uses it appends one more x, making 301
  // characters, the shortest title that is too long.
  const std::string title300(300, 'x');
  struct Case {
    std::string change;
    std::string outcome;
  };
  // Expected previews list changed_fields as title, then author, while metadata_patch has author
  // first, since nlohmann objects keep their keys sorted. The same sorting puts author ahead of
  // subtitle in the patch that has both, although the text names subtitle first; the expected
  // message is about author. A kind of 7 is not a string, so change_kind is used instead, and a
  // non-object such as [1] counts as having no kind.
  const Case cases[] = {
      {R"({"change_kind":" delete_book ","book_uuid":"b4"})",
       R"({"kind":"delete_book","book_uuid":"b4","title":"Solo","author":"   ","folder":null})"},
      {R"({"kind":7,"change_kind":"delete_book","book_uuid":" b1 "})",
       R"({"kind":"delete_book","book_uuid":"b1","title":"Dune","author":"Ann Lee","folder":{"folder_uuid":"f1","name":"Sci-Fi"}})"},
      {R"({"kind":"Delete_Book","book_uuid":"b1"})",
       "error: unknown library organize change kind: Delete_Book"},
      {R"({"kind":"  "})", "error: missing change kind"},
      {R"([1])", "error: missing change kind"},
      {R"({"kind":"delete_book","book_uuid":"  "})", "error: missing book_uuid"},
      {R"({"kind":"delete_book","book_uuid":"nope"})", "error: unknown book_uuid"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{"title":" Dune "}})",
       "unchanged"},
      {R"({"kind":"update_book_metadata","book_uuid":"b4","metadata_patch":{"publisher":null}})",
       "unchanged"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{}})", "unchanged"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1"})", "error: missing metadata_patch"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{"author":"","title":"X"}})",
       R"({"kind":"update_book_metadata","book_uuid":"b1","before":{"title":"Dune","author":"Ann Lee","publisher":null,"description":null},)"
       R"("after":{"title":"X","author":null,"publisher":null,"description":null},"metadata_patch":{"author":null,"title":"X"},"changed_fields":["title","author"]})"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{"subtitle":"s","author":3}})",
       "error: author must be a string or null"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{"series":"s"}})",
       "error: unknown metadata field: series"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{"title":"  "}})",
       "error: title must be a non-empty string"},
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{"description":")" +
           std::string(321, 'd') + R"("}})",
       "error: description is too long"},
      // Titles follow the metadata tool's limit of 300.
      {R"({"kind":"update_book_metadata","book_uuid":"b1","metadata_patch":{"title":")" + title300 +
           R"(x"}})",
       "error: title is too long"},
      {R"({"kind":"create_folder","folder_name":"sci-fi"})", "unchanged"},
      {R"({"kind":"create_folder","folder_name":" Reading "})",
       R"({"kind":"create_folder","name":"Reading"})"},
      {R"({"kind":"create_folder","folder_name":"a\tb"})",
       "error: folder_name contains control characters"},
      {R"({"kind":"create_folder","folder_name":")" + std::string(121, 'f') + R"("})",
       "error: folder_name is too long"},
      {R"({"kind":"rename_folder","folder_uuid":"f1","new_name":"sci-fi"})",
       R"({"kind":"rename_folder","folder_uuid":"f1","before_name":"Sci-Fi","after_name":"sci-fi"})"},
      {R"({"kind":"rename_folder","folder_uuid":"f1","new_name":"Sci-Fi"})", "unchanged"},
      {R"({"kind":"rename_folder","folder_uuid":"f1","new_name":"Travel"})",
       "error: folder name already exists"},
      {R"({"kind":"rename_folder","folder_uuid":"f9","new_name":"X"})",
       "error: unknown folder_uuid"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b2","to_folder_name":"TRAVEL"})",
       R"({"kind":"move_book_to_folder","book_uuid":"b2","title":"Emma","from_folder":null,"to_folder":{"folder_uuid":"f2","name":"travel"}})"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b1","to_folder_uuid":null})",
       R"({"kind":"move_book_to_folder","book_uuid":"b1","title":"Dune","from_folder":{"folder_uuid":"f1","name":"Sci-Fi"},"to_folder":null})"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b2","to_folder_uuid":null})", "unchanged"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b1","folder_name":"sci-fi"})", "unchanged"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b1","to_folder_uuid":"","to_folder_name":"travel"})",
       "error: to_folder_uuid must be a non-empty string or null"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b1","to_folder_uuid":"f9"})",
       "error: unknown folder_uuid: f9"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b1","to_folder_name":"Later"})",
       "error: unknown to_folder_name: Later"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b1","folder_name":"Later"})",
       "error: unknown folder_name: Later"},
      {R"({"kind":"add_book_tag","book_uuid":"b1","tag":"FANTASY"})", "unchanged"},
      {R"({"kind":"remove_book_tag","book_uuid":"b4","tag":"fantasy"})", "unchanged"},
      {R"({"kind":"remove_book_tag","book_uuid":"b1","tag":"fantasy"})",
       R"({"kind":"remove_book_tag","book_uuid":"b1","title":"Dune","tag":"Fantasy"})"},
      {R"({"kind":"add_book_tag","book_uuid":"b4","tag":"Sci   Fi"})",
       R"({"kind":"add_book_tag","book_uuid":"b4","title":"Solo","tag":"Sci Fi"})"},
      {R"({"kind":"add_book_tag","book_uuid":"b4","tag":")" +
           [] {
             std::string s;
             // Appends a string because this character takes three bytes in UTF-8, so the
             // count-and-char constructor used for the other long texts cannot produce it. The
             // result is 50 characters but 150 bytes.
             for (int i = 0; i < 50; ++i) s += "字";
             return s;
           }() +
           R"("})",
       "error: tag name is too long"},
      {R"({"kind":"rename_book_tag","old_name":"FANTASY","new_name":"Myth"})",
       R"({"kind":"rename_book_tag","before_name":"Fantasy","after_name":"Myth","book_count":3})"},
      {R"({"kind":"rename_book_tag","old_name":"fantasy","new_name":"Fantasy"})", "unchanged"},
      {R"({"kind":"rename_book_tag","old_name":"horror","new_name":"x"})",
       "error: unknown tag: horror"},
      {R"({"kind":"rename_author","old_name":"ANN LEE","new_name":"A. Lee"})",
       "error: ambiguous author name: ANN LEE"},
      {R"({"kind":"rename_author","old_name":" Ann Lee ","new_name":"A. Lee"})",
       R"({"kind":"rename_author","before_name":"Ann Lee","after_name":"A. Lee","book_count":2})"},
      {R"({"kind":"rename_author","old_name":"Ann Lee","new_name":"Ann Lee"})", "unchanged"},
      {R"({"kind":"rename_author","old_name":"Bob","new_name":"B"})", "error: unknown author: Bob"},
      {R"({"kind":"delete_folder","folder_uuid":"f1"})",
       R"({"kind":"delete_folder","folder_uuid":"f1","name":"Sci-Fi","book_count":1})"},
      {R"({"kind":"delete_folder","folder_uuid":"f9"})", "error: unknown folder_uuid"},
  };
  // The expectation is non-fatal, so the remaining rows still run after a mismatch, and the
  // streamed input shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(validate_one(c.change), c.outcome) << c.change;

  // With "later" among the planned keys, a move to " Later " is accepted although no such folder
  // is stored. The key is the lower-case form, while the preview carries the trimmed name and an
  // empty folder_uuid, as the folder has no id yet. Without the planned key, the table above
  // expects an unknown to_folder_name error for that name.
  EXPECT_EQ(
      validate_one(R"({"kind":"move_book_to_folder","book_uuid":"b2","to_folder_name":" Later "})",
                   {"later"}),
      R"({"kind":"move_book_to_folder","book_uuid":"b2","title":"Emma","from_folder":null,"to_folder":{"folder_uuid":"","name":"Later"}})");
}

// Checks how an earlier change affects later ones. Keys are per kind of edit: a second move of b2
// is a duplicate, yet a metadata update of b2 passes. Adding "x" and removing "X" on one book
// share a key. "Ann Lee" and "ann lee" are both exact author names in the fixture, so the second
// rename is not ambiguous, but the case-insensitive key still makes it a duplicate.
TEST(ChangeValidationTest, ChangesOfOneProposalConflictThroughTheirKeys) {
  struct Case {
    std::string changes;
    std::vector<std::string> tails;  // the outcomes after the first, "ok" for a preview
  };
  // Reduces the outcomes to what a row states, so that preview JSON need not be repeated here.
  auto summary = [](const std::vector<std::string>& outcomes) {
    std::vector<std::string> out;
    // Starts at 1 because the first change mostly just sets up the conflict; its own outcome is
    // not compared. An empty or single-entry list gives an empty summary.
    for (size_t i = 1; i < outcomes.size(); ++i) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      out.push_back(outcomes[i].rfind("error: ", 0) == 0 || outcomes[i] == "unchanged" ? outcomes[i]
                                                                                       : "ok");
    }
    return out;
  };
  // A rejected change leaves no key. In the row that deletes, renames and deletes f1, the rename
  // fails because f1 is in the deleted set, and the last deletion fails because of the key kept
  // from the first one.
  const Case cases[] = {
      {R"([{"kind":"move_book_to_folder","book_uuid":"b2","folder_name":"travel"},
           {"kind":"move_book_to_folder","book_uuid":"b2","folder_name":"sci-fi"},
           {"kind":"update_book_metadata","book_uuid":"b2","metadata_patch":{"title":"E"}}])",
       {"error: duplicate book change", "ok"}},
      {R"([{"kind":"move_book_to_folder","book_uuid":"b2","folder_name":"travel"},
           {"kind":"delete_book","book_uuid":"b2"}])",
       {"ok"}},
      {R"([{"kind":"create_folder","folder_name":"Reading"},
           {"kind":"create_folder","folder_name":" READING "}])",
       {"error: duplicate folder create"}},
      {R"([{"kind":"add_book_tag","book_uuid":"b4","tag":"x"},
           {"kind":"remove_book_tag","book_uuid":"b4","tag":"X"}])",
       {"error: duplicate or conflicting book tag change"}},
      {R"([{"kind":"delete_folder","folder_uuid":"f1"},
           {"kind":"rename_folder","folder_uuid":"f1","new_name":"Z"},
           {"kind":"delete_folder","folder_uuid":"f1"}])",
       {"error: cannot rename and delete the same folder", "error: duplicate folder change"}},
      {R"([{"kind":"rename_book_tag","old_name":"fantasy","new_name":"Myth"},
           {"kind":"rename_book_tag","old_name":"Fantasy","new_name":"Lore"}])",
       {"error: duplicate tag rename"}},
      {R"([{"kind":"rename_author","old_name":"Ann Lee","new_name":"A"},
           {"kind":"rename_author","old_name":"ann lee","new_name":"B"}])",
       {"error: duplicate author rename"}},
      {R"([{"kind":"delete_folder","folder_uuid":"f2"},
           {"kind":"move_book_to_folder","book_uuid":"b2","to_folder_uuid":"f2"}])",
       {"error: move targets a folder scheduled for deletion"}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(validate_list(c.changes)), c.tails) << c.changes;
  // The deletion makes the move fail whichever comes first.
  EXPECT_EQ(
      validate_list(R"([{"kind":"move_book_to_folder","book_uuid":"b2","folder_name":"travel"},
                              {"kind":"delete_book","book_uuid":"b2"}])")[0],
      "error: cannot modify and delete the same book");
}

// Decodes finished previews and checks them as one list against a fresh fixture, without going
// through the validator. Returns an empty string when the list is accepted.
std::string check(const std::string& changes_json) {
  auto changes = ::bq::json::read_value<std::vector<LibraryOrganizeChangePreview>>(json::parse(changes_json));
  // The "read: " prefix separates a decoding failure from a checker message. No row expects it, so
  // a row whose JSON does not fit the preview type fails visibly.
  if (!changes) return "read: " + changes.error().message;
  auto st = check_library_organize_preview(fixture(), *changes);
  return st ? "" : st.error().message;
}

// A preview is accepted only while the state it recorded still matches the library: before values,
// titles, folder names and book counts are compared. For example, an author rename of "Ann Lee"
// claiming 3 books is stale, because the exact spelling is on 2.
TEST(PreviewCheckTest, TheFirstStaleOrConflictingChangeIsNamed) {
  // Valid on its own, then reused with a deletion of b1 and with a second copy of itself, so that
  // those rows can fail only through the combination. The before part may leave out publisher and
  // description because b1 has neither.
  const std::string update_b1 =
      R"({"kind":"update_book_metadata","book_uuid":"b1","before":{"title":"Dune","author":"Ann Lee"},)"
      R"("after":{"title":"X"},"metadata_patch":{"title":"X"},"changed_fields":["title"]})";
  struct Case {
    std::string changes;
    std::string message;
  };
  // Several b1 rows carry an empty before title, which would be stale, yet expect a message about
  // the patch; this pins the patch checks ahead of the staleness check. Names are also followed
  // across the list: creating "Reading" blocks "reading", renaming travel to Trips makes "travel"
  // unavailable as a target, and renaming "Ann Lee" to "B" conflicts with a rename that starts
  // from "b".
  const Case cases[] = {
      {"[]", ""},
      {"[" + update_b1 + "]", ""},
      {R"([{"kind":"rename_folder","folder_uuid":"f2","before_name":"travel","after_name":"Travel"}])",
       ""},
      {R"([{"kind":"create_folder","name":"SCI-FI"}])", "folder name already exists: SCI-FI"},
      {R"([{"kind":"create_folder","name":"Reading"},{"kind":"create_folder","name":"reading"}])",
       "folder name already exists: reading"},
      {R"([{"kind":"create_folder","name":"  "}])", "folder name cannot be empty"},
      {R"([{"kind":"create_folder","name":"Later"},
           {"kind":"move_book_to_folder","book_uuid":"b2","title":"Emma","to_folder":{"folder_uuid":"","name":"later"}}])",
       ""},
      {R"([{"kind":"rename_folder","folder_uuid":"f2","before_name":"travel","after_name":"Trips"},
           {"kind":"move_book_to_folder","book_uuid":"b2","title":"Emma","to_folder":{"folder_uuid":"","name":"travel"}}])",
       "target folder is not available: travel"},
      {R"([{"kind":"delete_folder","folder_uuid":"f2","name":"travel","book_count":0},
           {"kind":"move_book_to_folder","book_uuid":"b2","title":"Emma","to_folder":{"folder_uuid":"f2","name":"travel"}}])",
       "move targets a folder scheduled for deletion"},
      {R"([{"kind":"move_book_to_folder","book_uuid":"b2","title":"Emma","to_folder":{"folder_uuid":"f9","name":"x"}}])",
       "unknown folder_uuid: f9"},
      {R"([{"kind":"move_book_to_folder","book_uuid":"b1","title":"Dune","to_folder":null}])",
       "library organize preview is stale for book folder b1"},
      {"[" + update_b1 + R"(,{"kind":"delete_book","book_uuid":"b1","title":"Dune"}])",
       "cannot modify and delete the same book"},
      {"[" + update_b1 + "," + update_b1 + "]", "duplicate or conflicting library organize change"},
      {R"([{"kind":"update_book_metadata","book_uuid":"b1","before":{"title":"Dune"},"after":{"title":"X"},"metadata_patch":{"title":"X"},"changed_fields":[]}])",
       "library organize preview is stale for book b1"},
      {R"([{"kind":"update_book_metadata","book_uuid":"b9","before":{"title":""},"after":{"title":""},"metadata_patch":{"title":"X"},"changed_fields":[]}])",
       "book not found: b9"},
      {R"([{"kind":"update_book_metadata","book_uuid":"b1","before":{"title":""},"after":{"title":""},"metadata_patch":{},"changed_fields":[]}])",
       "metadata patch cannot be empty"},
      {R"([{"kind":"update_book_metadata","book_uuid":"b1","before":{"title":""},"after":{"title":""},"metadata_patch":{"title":" "},"changed_fields":[]}])",
       "title cannot be empty"},
      {R"([{"kind":"update_book_metadata","book_uuid":"b1","before":{"title":""},"after":{"title":""},"metadata_patch":{"title":")" +
           std::string(301, 't') + R"("},"changed_fields":[]}])",
       "title is too long"},
      {R"([{"kind":"update_book_metadata","book_uuid":"b1","before":{"title":""},"after":{"title":""},"metadata_patch":{"description":")" +
           std::string(321, 't') + R"("},"changed_fields":[]}])",
       "description is too long"},
      {R"([{"kind":"update_book_metadata","book_uuid":"b1","before":{"title":""},"after":{"title":""},"metadata_patch":{"series":"s"},"changed_fields":[]}])",
       "unknown metadata field: series"},
      {R"([{"kind":"rename_author","before_name":"Ann Lee","after_name":"A","book_count":2},
           {"kind":"update_book_metadata","book_uuid":"b1","before":{"title":""},"after":{"title":""},"metadata_patch":{"author":null},"changed_fields":[]}])",
       "cannot combine global author rename with per-book author patches"},
      {R"([{"kind":"rename_author","before_name":"Ann Lee","after_name":"B","book_count":2},
           {"kind":"rename_author","before_name":"b","after_name":"C","book_count":1}])",
       "duplicate or conflicting library organize change"},
      {R"([{"kind":"rename_author","before_name":"Ann Lee","after_name":"A","book_count":3}])",
       "library organize preview is stale for author Ann Lee"},
      {R"([{"kind":"rename_author","before_name":"ANN LEE","after_name":"A","book_count":3}])",
       "ambiguous author name: ANN LEE"},
      {R"([{"kind":"add_book_tag","book_uuid":"b1","title":"Dune","tag":"fantasy"}])",
       "library organize preview is stale for book tag b1"},
      {R"([{"kind":"add_book_tag","book_uuid":"b4","title":"Old title","tag":"x"}])",
       "library organize preview is stale for book tag b4"},
      {R"([{"kind":"remove_book_tag","book_uuid":"b1","title":"Dune","tag":"FANTASY"}])", ""},
      {R"([{"kind":"rename_book_tag","before_name":"fantasy","after_name":"Myth","book_count":3},
           {"kind":"add_book_tag","book_uuid":"b4","title":"Solo","tag":"myth"}])",
       "cannot modify and rename the same tag in one apply request"},
      {R"([{"kind":"rename_book_tag","before_name":"fantasy","after_name":"Myth","book_count":2}])",
       "library organize preview is stale for tag fantasy"},
      {R"([{"kind":"add_book_tag","book_uuid":"b9","title":"x","tag":"x"}])", "book not found: b9"},
      {R"([{"kind":"rename_folder","folder_uuid":"f9","before_name":"a","after_name":"b"}])",
       "folder not found: f9"},
      {R"([{"kind":"rename_folder","folder_uuid":"f1","before_name":"SciFi","after_name":"b"}])",
       "library organize preview is stale for folder f1"},
      {R"([{"kind":"delete_folder","folder_uuid":"f1","name":"Sci-Fi","book_count":1},
           {"kind":"rename_folder","folder_uuid":"f1","before_name":"Sci-Fi","after_name":"b"}])",
       "cannot rename and delete the same folder"},
      {R"([{"kind":"delete_folder","folder_uuid":"f1","name":"Sci-Fi","book_count":2}])",
       "library organize preview is stale for deleted folder f1"},
      {R"([{"kind":"delete_book","book_uuid":"b1","title":"Dune!"}])",
       "library organize preview is stale for deleted book b1"},
      {R"([{"kind":"delete_book","book_uuid":"b1","title":"Dune"},{"kind":"delete_book","book_uuid":"b1","title":"Dune"}])",
       "duplicate or conflicting library organize change"},
  };
  // An accepted list is expected as an empty message, and the streamed JSON identifies the row
  // when the texts differ.
  for (const auto& c : cases) EXPECT_EQ(check(c.changes), c.message) << c.changes;
}

}  // namespace
}  // namespace bq::library_organize
