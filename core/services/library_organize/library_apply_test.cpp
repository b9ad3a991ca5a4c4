/*
 * Sends whole requests, written as JSON, through the apply against a small library in a test
 * database, then checks the counts, the rows and the change notice. The fixture parses the request
 * and supplies the connection, a fixed clock, the metadata tool and the search remover. Tests
 * replace the last two to make a step fail or to write to the library in the middle of an apply.
 * As the tool runs after the check and before the other kinds, a replaced tool is the place to
 * simulate a change that the check could not see.
 */
#include "core/services/library_organize/library_apply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/library/books/books_test_support.h"

namespace bq::library_organize {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fails at the first follow-up step of a deletion, when the book itself has already been deleted.
// Reindexing succeeds, so the failure can come only from the document removal.
class FailingSearch final : public books::SearchDocumentRemover {
 public:
  Status remove_book_documents(std::string_view) override { return fail("index is gone"); }
  Status reindex_note(db::Connection&, std::string_view) override { return {}; }
};

class LibraryApplyTest : public library::books::test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    // The fixture's address keeps the directories of fixtures alive at the same time apart. An
    // address can come up again in a later run, so whatever is left under the name is cleared
    // first.
    data_dir_ = fs::path(::testing::TempDir()) /
                ("organize-apply-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    // The tests lean on this layout: b1 is the only book in a folder, b1 and b2 share the tag
    // "classic", b3 alone has "draft", b4 has neither folder nor tag, and f2 stays empty.
    add_book("b1", "Dune", 1, 0, false, "Frank Herbert");
    add_book("b2", "Emma", 2, 0, false, "jane austen");
    add_book("b3", "Gone", 3);
    add_book("b4", "Junk", 4);
    add_folder("f1", "Scifi", 1);
    add_folder("f2", "Old", 2);
    file_book("b1", "f1");
    tag_book("b1", "classic");
    tag_book("b2", "classic");
    tag_book("b3", "draft");
  }
  void TearDown() override {
    fs::remove_all(data_dir_);
    BooksTest::TearDown();
  }

  // Defaults to the real tool and to a remover with no documents, so a test passes only what it
  // wants to behave differently.
  Result<LibraryOrganizeApplyOutcome> apply(const std::string& request_json, bool confirmed = true,
                                            MetadataToolRunner tool = run_metadata_tool,
                                            books::SearchDocumentRemover* search = nullptr) {
    auto request = ::bq::json::read_value<LibraryOrganizeApplyRequest>(json::parse(request_json));
    EXPECT_TRUE(request) << request.error().message;
    // EXPECT_TRUE does not leave the function, so without this return a request that cannot be
    // parsed would be dereferenced below.
    if (!request) return fail(request.error());
    // The clock always gives 100, which keeps the written times independent of when the test runs.
    LibraryOrganizeApplyInputs inputs{conn_, search ? *search : none_, data_dir_, std::move(tool),
                                      [] { return int64_t{100}; }};
    return apply_library_organize_changes(inputs, std::move(*request), confirmed);
  }

  // In the order applied/skipped/failed, so "1/0/10" is one applied and ten failed.
  std::string counts(const LibraryOrganizeApplyOutcome& o) {
    return fmt::format("{}/{}/{}", o.applied_count, o.skipped_count, o.failed_count);
  }

  // A member and not a local, since the inputs hold it by reference.
  books::NoSearchDocuments none_;
  fs::path data_dir_;
};

// Listed in another order than they are applied: the move to "Novels" stands before the creation
// of that folder, and names it with a blank uuid. The request works only because creations run
// before moves.
constexpr const char* kAllTenKinds = R"J({"changes":[
  {"kind":"delete_folder","folder_uuid":"f2","name":"Old","book_count":0},
  {"kind":"move_book_to_folder","book_uuid":"b2","title":"Emma","from_folder":null,
   "to_folder":{"folder_uuid":"","name":"Novels"}},
  {"kind":"update_book_metadata","book_uuid":"b2",
   "before":{"title":"Emma","author":"jane austen","publisher":null,"description":null},
   "after":{"title":"Emma (novel)","author":"jane austen","publisher":null,"description":null},
   "metadata_patch":{"title":"Emma (novel)"},"changed_fields":["title"]},
  {"kind":"rename_author","before_name":"Frank Herbert","after_name":"F. Herbert","book_count":1},
  {"kind":"create_folder","name":"Novels"},
  {"kind":"rename_folder","folder_uuid":"f1","before_name":"Scifi","after_name":"Science Fiction"},
  {"kind":"add_book_tag","book_uuid":"b1","title":"Dune","tag":"favourite"},
  {"kind":"remove_book_tag","book_uuid":"b3","title":"Gone","tag":"draft"},
  {"kind":"rename_book_tag","before_name":"classic","after_name":"Classics","book_count":2},
  {"kind":"delete_book","book_uuid":"b4","title":"Junk","author":null,"folder":null}]})J";

TEST_F(LibraryApplyTest, AppliesEveryKindOfChangeInKindOrder) {
  auto outcome = apply(kAllTenKinds);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(counts(*outcome), "10/0/0");
  EXPECT_EQ(text("SELECT title FROM books WHERE uuid = 'b2'"), "Emma (novel)");
  EXPECT_EQ(text("SELECT author FROM books WHERE uuid = 'b1'"), "F. Herbert");
  EXPECT_EQ(text("SELECT name FROM book_folders WHERE uuid = 'f1'"), "Science Fiction");
  // A deleted folder stays as a row with deleted_at set; the deleted book b4, checked further
  // down, leaves no row at all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders WHERE uuid = 'f2' AND deleted_at IS NOT NULL"),
            1);
  // The move found the folder created in the same request.
  EXPECT_EQ(text("SELECT f.name FROM book_folder_memberships m JOIN book_folders f ON "
                 "f.uuid = m.folder_uuid WHERE m.book_uuid = 'b2' AND m.deleted_at IS NULL"),
            "Novels");
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags WHERE book_uuid = 'b1' AND name = 'favourite' "
                  "AND deleted_at IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags WHERE name = 'draft' AND deleted_at IS NULL"), 0);
  // Two rows, because the rename reaches every book with the tag: b1 and b2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags WHERE name = 'Classics' AND deleted_at IS NULL"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'b4'"), 0);

  const auto& batch = outcome->batch;
  EXPECT_TRUE(batch.library_structure_changed);
  // b1 changed its author and tags, b2 its title, folder and tags, b3 lost a tag and b4 was
  // deleted, so all four are named.
  EXPECT_EQ(batch.library_book_uuids, (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
  // The deletion's own notice is merged in.
  EXPECT_EQ(batch.bookmark_book_uuids, (std::vector<std::string>{"b4"}));

  // The same preview again is stale and changes nothing.
  auto again = apply(kAllTenKinds);
  ASSERT_FALSE(again);
  // The message is about the created folder, although the list starts with the deletion of f2,
  // which is gone by now too.
  EXPECT_EQ(again.error().display(), "folder name already exists: Novels");
  // `before` still says "Emma", but since the first apply the stored title is "Emma (novel)", so
  // the preview no longer matches.
  auto update_again = apply(R"J({"changes":[{"kind":"update_book_metadata","book_uuid":"b2",
   "before":{"title":"Emma","author":"jane austen"},"after":{"title":"Emma (novel)"},
   "metadata_patch":{"title":"Emma (novel)"},"changed_fields":["title"]}]})J");
  ASSERT_FALSE(update_again);
  EXPECT_EQ(update_again.error().display(), "library organize preview is stale for book b2");
}

TEST_F(LibraryApplyTest, RefusesTheRequestAsAWholeBeforeReadingTheLibrary) {
  std::string many = R"({"changes":[)";
  // 201 is one more than kMaxApplyChanges allows.
  for (int i = 0; i < 201; ++i) {
    if (i) many += ',';
    many += fmt::format(R"({{"kind":"create_folder","name":"F{}"}})", i);
  }
  many += "]}";
  struct Case {
    std::string request;
    bool confirmed;
    std::string message;
  };
  // The cases follow the order of the guards. The first is both empty and unconfirmed and gets the
  // message about emptiness, which shows that this is tested first; the last passes the guards and
  // is refused by the comparison with the library.
  const Case cases[] = {
      {"{}", false, "no library organize changes to apply"},
      {R"({"changes":[],"updates":[]})", true, "no library organize changes to apply"},
      {many, true, "too many library organize changes"},
      {R"({"changes":[{"kind":"create_folder","name":"X"}]})", false,
       "library organize apply requires explicit user confirmation"},
      {R"({"changes":[{"kind":"delete_book","book_uuid":"gone","title":"T"}]})", true,
       "book not found: gone"},
  };
  for (const auto& c : cases) {
    auto outcome = apply(c.request, c.confirmed);
    ASSERT_FALSE(outcome) << c.message;
    EXPECT_EQ(outcome.error().display(), c.message);
  }
  // Still just f1 and f2 from SetUp: none of the refused creations left a folder behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders"), 2);
}

TEST_F(LibraryApplyTest, BareUpdatesAreAppliedOnlyWithoutChanges) {
  auto bare = apply(R"({"updates":[
      {"book_uuid":"b1","metadata_patch":{"publisher":"Chilton"}},
      {"book_uuid":"b2","metadata_patch":{"author":null}},
      {"book_uuid":"b3","metadata_patch":{"title":"Gone"}}]})");
  ASSERT_TRUE(bare) << bare.error().display();
  // b1 gets a publisher and b2 loses its author, which makes two applied; b3 already has the title
  // "Gone" and is skipped.
  EXPECT_EQ(counts(*bare), "2/1/0");
  EXPECT_EQ(text("SELECT publisher FROM books WHERE uuid = 'b1'"), "Chilton");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'b2' AND author IS NULL"), 1);
  // b3 is missing because the notice comes from comparing the library before and after, and not
  // from the books the request names.
  EXPECT_EQ(bare->batch.library_book_uuids, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_FALSE(bare->batch.library_structure_changed);

  // With a change present the update is dropped without being counted: the total is 1, and the
  // publisher keeps the value from the first request.
  auto both = apply(R"({"changes":[{"kind":"create_folder","name":"New"}],
      "updates":[{"book_uuid":"b1","metadata_patch":{"publisher":"Other"}}]})");
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_EQ(counts(*both), "1/0/0");
  EXPECT_EQ(text("SELECT publisher FROM books WHERE uuid = 'b1'"), "Chilton");
}

TEST_F(LibraryApplyTest, MetadataUpdatesGoToTheToolInChunksOfFifty) {
  std::string request = R"({"updates":[)";
  // 120 stays below the limit of 200 changes and does not divide evenly by 50, so a short last
  // chunk is covered as well.
  for (int i = 0; i < 120; ++i) {
    add_book(fmt::format("m{:03}", i), "Old", 10 + i);
    if (i) request += ',';
    request +=
        fmt::format(R"({{"book_uuid":"m{:03}","metadata_patch":{{"title":"New {}"}}}})", i, i);
  }
  request += "]}";
  std::vector<std::pair<std::string, size_t>> calls;
  // Notes the id and size of the call and then runs the real tool, so the counts below come from
  // actual updates.
  auto recording = [&](db::Connection& conn, const std::string& id, const json& arguments) {
    calls.emplace_back(id, arguments.at("updates").size());
    return run_metadata_tool(conn, id, arguments);
  };
  auto outcome = apply(request, true, recording);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(counts(*outcome), "120/0/0");
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, size_t>>{{"library-organize-apply-0", 50},
                                                                {"library-organize-apply-1", 50},
                                                                {"library-organize-apply-2", 20}}));
}

// A tool error in a later chunk fails only that chunk: the apply goes on and
// reports what the earlier chunk changed.
TEST_F(LibraryApplyTest, AToolErrorFailsOnlyItsChunk) {
  // The creation is listed first, yet it runs after the tool calls. That "After" exists at the end
  // shows that the apply went on past the failed chunk.
  std::string request = R"({"changes":[{"kind":"create_folder","name":"After"})";
  for (int i = 0; i < 60; ++i) {
    add_book(fmt::format("m{:03}", i), "Old", 10 + i);
    request += fmt::format(
        R"(,{{"kind":"update_book_metadata","book_uuid":"m{:03}","before":{{"title":"Old"}},)"
        R"("after":{{"title":"New"}},"metadata_patch":{{"title":"New"}},"changed_fields":["title"]}})",
        i);
  }
  request += "]}";
  auto second_fails = [](db::Connection& conn, const std::string& id, const json& arguments) {
    // Ids count from 0, so this is the second call, with updates 51 to 60.
    if (id == "library-organize-apply-1") {
      return MetadataToolReply{"tool_execution_failed", "disk full", std::nullopt};
    }
    return run_metadata_tool(conn, id, arguments);
  };
  auto outcome = apply(request, true, second_fails);
  ASSERT_TRUE(outcome) << outcome.error().display();
  // 50 updates of the first chunk and the created folder make 51 applied; the 10 updates of the
  // second chunk failed.
  EXPECT_EQ(counts(*outcome), "51/0/10");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE title = 'New'"), 50);
  // The created folder adds no book, and the ten books of the failed chunk did not change, so 50
  // are left.
  EXPECT_EQ(outcome->batch.library_book_uuids.size(), 50u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders WHERE name = 'After'"), 1);

  // Neither an error code nor an output. Unlike a tool error, which is counted, this makes the
  // apply itself return an error.
  auto no_result = [](db::Connection&, const std::string&, const json&) {
    return MetadataToolReply{};
  };
  auto missing =
      apply(R"({"updates":[{"book_uuid":"b1","metadata_patch":{"title":"X"}}]})", true, no_result);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing AI tool result");
}

TEST_F(LibraryApplyTest, TitlesAreHeldToTheToolsLimit) {
  // Exactly 300 characters are accepted; the second request adds a "b" and is refused at 301.
  const std::string fits(300, 'a');
  auto applied = apply(fmt::format(
      R"({{"updates":[{{"book_uuid":"b1","metadata_patch":{{"title":"{}"}}}}]}})", fits));
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(counts(*applied), "1/0/0");
  auto refused = apply(fmt::format(
      R"({{"updates":[{{"book_uuid":"b1","metadata_patch":{{"title":"{}b"}}}}]}})", fits));
  // The apply itself fails here, where an error from the tool would have shown up as a failed
  // count: the title is refused by the check, before any tool call.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "title is too long");
}

// The book is gone although its follow-up failed: it counts as failed, and
// the deletion is still announced.
TEST_F(LibraryApplyTest, ADeletionWhoseFollowUpFailsKeepsItsNotice) {
  FailingSearch search;
  auto outcome = apply(R"({"changes":[{"kind":"delete_book","book_uuid":"b4","title":"Junk"}]})",
                       true, run_metadata_tool, &search);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(counts(*outcome), "0/0/1");
  // The row is gone because the deletion is complete before the follow-ups begin; their failure
  // does not bring the book back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'b4'"), 0);
  EXPECT_EQ(outcome->batch.library_book_uuids, (std::vector<std::string>{"b4"}));
  EXPECT_EQ(outcome->batch.bookmark_book_uuids, (std::vector<std::string>{"b4"}));
}

TEST_F(LibraryApplyTest, AFailedReadAfterTheChangesStillRepliesTheCounts) {
  // The tool call is the last write; after it, reading the tags fails.
  auto breaking = [](db::Connection& conn, const std::string& id, const json& arguments) {
    auto reply = run_metadata_tool(conn, id, arguments);
    (void)conn.exec("ALTER TABLE book_tags RENAME TO book_tags_away");
    return reply;
  };
  // Holds a metadata update and nothing else, so no later step needs the tag table before the
  // baseline is read again.
  auto outcome = apply(R"({"changes":[
      {"kind":"update_book_metadata","book_uuid":"b3","before":{"title":"Gone"},
       "after":{"title":"Here"},"metadata_patch":{"title":"Here"},"changed_fields":["title"]}]})",
                       true, breaking);
  // Puts the table back before the assertions, so the database is whole again even if one of them
  // ends the test.
  exec("ALTER TABLE book_tags_away RENAME TO book_tags");
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(counts(*outcome), "1/0/0");
  // Only a title changed, which alone would not mark the structure. The flag is set because the
  // comparison was lost and the fallback announces more rather than less.
  EXPECT_TRUE(outcome->batch.library_structure_changed);
  EXPECT_EQ(outcome->batch.library_book_uuids, (std::vector<std::string>{"b3"}));
}

TEST_F(LibraryApplyTest, ACreationOfANameThatARenameFreesIsSkipped) {
  auto skipped = apply(R"({"changes":[
      {"kind":"rename_folder","folder_uuid":"f1","before_name":"Scifi","after_name":"Later"},
      {"kind":"create_folder","name":"Scifi"}]})");
  ASSERT_TRUE(skipped) << skipped.error().display();
  // Creations run first and find Scifi still there.
  EXPECT_EQ(counts(*skipped), "1/1/0");
  // The creation is not tried again once the rename has freed the name, so no folder called
  // "Scifi" is left.
  EXPECT_EQ(text("SELECT name FROM book_folders WHERE uuid = 'f1'"), "Later");
}

TEST_F(LibraryApplyTest, TheNoticeNamesWhatTheComparisonFinds) {
  struct Case {
    const char* changes;
    std::vector<std::string> books;
    bool structure;
  };
  // The cases run one after another on the same library, and each must still pass the check after
  // those before it. Renaming a folder marks the structure and names no book, renaming an author
  // does the reverse, and changes to tags or folder membership do both.
  const Case cases[] = {
      {R"({"changes":[{"kind":"rename_folder","folder_uuid":"f1","before_name":"Scifi","after_name":"SF"}]})",
       {},
       true},
      {R"({"changes":[{"kind":"rename_author","before_name":"Frank Herbert","after_name":"F. H.","book_count":1}]})",
       {"b1"},
       false},
      {R"({"changes":[{"kind":"add_book_tag","book_uuid":"b4","title":"Junk","tag":"Later"}]})",
       {"b4"},
       true},
      {R"({"changes":[{"kind":"move_book_to_folder","book_uuid":"b3","title":"Gone","from_folder":null,"to_folder":{"folder_uuid":"f2","name":"Old"}}]})",
       {"b3"},
       true},
      {R"({"changes":[{"kind":"rename_book_tag","before_name":"classic","after_name":"Classic","book_count":2}]})",
       {"b1", "b2"},
       true},
  };
  for (const auto& c : cases) {
    auto outcome = apply(c.changes);
    ASSERT_TRUE(outcome) << c.changes << ": " << outcome.error().display();
    EXPECT_EQ(counts(*outcome), "1/0/0") << c.changes;
    EXPECT_EQ(outcome->batch.library_book_uuids, c.books) << c.changes;
    EXPECT_EQ(outcome->batch.library_structure_changed, c.structure) << c.changes;
  }
}

TEST_F(LibraryApplyTest, AnApplyThatSkipsEverythingAnnouncesNothing) {
  auto outcome = apply(R"({"updates":[{"book_uuid":"b3","metadata_patch":{"title":"Gone"}}]})");
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(counts(*outcome), "0/1/0");
  auto empty = domain::new_change_batch();
  // A new batch has its own change_id, so it is copied over to let the rest be compared as a
  // whole.
  empty.change_id = outcome->batch.change_id;
  EXPECT_TRUE(::bq::json::equal(outcome->batch, empty));
}

TEST_F(LibraryApplyTest, AFolderCreatedUnderneathIsSkipped) {
  // Another device creates the folder between the check and the creation.
  auto racing = [](db::Connection& conn, const std::string& id, const json& arguments) {
    (void)conn.exec(
        "INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES('f9', 'LATER', 1, 1)");
    // The folder is inserted before the real tool runs, which is after the check and before the
    // creation.
    return run_metadata_tool(conn, id, arguments);
  };
  // The update is there so that the tool is called at all; with the creation alone the racing
  // insert would not happen.
  auto outcome = apply(R"({"changes":[{"kind":"create_folder","name":"Later"},
      {"kind":"update_book_metadata","book_uuid":"b3","before":{"title":"Gone"},"after":{"title":"Here"},
       "metadata_patch":{"title":"Here"},"changed_fields":["title"]}]})",
                       true, racing);
  ASSERT_TRUE(outcome) << outcome.error().display();
  // The update is the one applied. "Later" and "LATER" have the same folder key, so the creation
  // is skipped and does not make a second folder.
  EXPECT_EQ(counts(*outcome), "1/1/0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders WHERE lower(name) = 'later'"), 1);
}

TEST_F(LibraryApplyTest, ADeletedBookOutsideTheDataDirectoryLeavesItsFile) {
  const fs::path outside =
      data_dir_.parent_path() /
      ("outside-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".epub");
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the apply starts.
  std::ofstream(outside) << "keep";
  const fs::path inside = data_dir_ / "books" / "b3.epub";
  fs::create_directories(inside.parent_path());
  std::ofstream(inside) << "drop";
  // Three kinds of stored path: b4 has an absolute one outside the data directory, b3 a relative
  // one inside it, and b2 a relative one that climbs out of it with "..".
  exec(fmt::format("UPDATE books SET path = '{}' WHERE uuid = 'b4'", outside.string()));
  exec("UPDATE books SET path = 'books/b3.epub' WHERE uuid = 'b3'");
  exec("UPDATE books SET path = '../../../" + outside.filename().string() + "' WHERE uuid = 'b2'");
  auto outcome = apply(R"({"changes":[
      {"kind":"delete_book","book_uuid":"b4","title":"Junk"},
      {"kind":"delete_book","book_uuid":"b3","title":"Gone"},
      {"kind":"delete_book","book_uuid":"b2","title":"Emma"}]})");
  ASSERT_TRUE(outcome) << outcome.error().display();
  // Leaving a file alone because it lies outside the data directory is not a failure, so all three
  // deletions count as applied.
  EXPECT_EQ(counts(*outcome), "3/0/0");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(inside));
  // The file lies beside data_dir_ and not in it, so TearDown would not remove it.
  fs::remove(outside);
}

}  // namespace
}  // namespace bq::library_organize
