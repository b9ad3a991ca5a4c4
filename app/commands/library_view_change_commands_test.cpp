/*
 * Exercises the commands that change tags, pins, manual order, folders and authors, each through
 * its JSON reply and its side effects. Two effects are followed throughout: the change notice,
 * which tells the interface what to reload, and the rows in cloud_sync_intents, which record work
 * for the sync. Notices are consumed when read, but intent rows pile up until they are cleared, so
 * a test clears them before a step whose count it wants to see alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands/library_view_test_support.h"

namespace bq::app::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class LibraryChangeCommands : public LibraryViewTest {
 protected:
  // Counts stored intent rows, not queued jobs.
  int64_t intents() { return count("SELECT count(*) FROM cloud_sync_intents"); }
  void clear_intents() { exec("DELETE FROM cloud_sync_intents"); }

  // The one notice that the last command published.
  json one_notice() {
    // The size check does not stop the test, so an empty object is returned instead of calling
    // front() on an empty vector.
    auto notices = take_change_notices();
    EXPECT_EQ(notices.size(), 1u);
    return notices.empty() ? json::object() : notices.front();
  }
  void expect_no_notice() { EXPECT_TRUE(take_change_notices().empty()); }
};

TEST_F(LibraryChangeCommands, TagEditsAnnounceTheBookOnce) {
  add_book("b1", "One", 1);
  // The name is trimmed and inner whitespace collapses to one space, giving "Deep Sea"; the
  // normalized name is the same text in lower case.
  const json tag = ok("add_book_tag", {{"bookUuid", "b1"}, {"name", "  Deep \t  Sea "}});
  EXPECT_EQ(tag.at("name"), "Deep Sea");
  EXPECT_EQ(tag.at("normalized_name"), "deep sea");
  EXPECT_EQ(tag.at("book_uuid"), "b1");
  EXPECT_TRUE(tag.at("deleted_at").is_null());
  EXPECT_EQ(tag.at("sync_status"), "pending");
  json notice = one_notice();
  EXPECT_EQ(notice.at("library_book_uuids"), (Strings{"b1"}));
  EXPECT_EQ(notice.at("library_structure_changed"), false);
  EXPECT_EQ(intents(), 1);

  // The same tag in capitals keeps the row.
  clear_intents();
  // Tags are matched by normalized name, here "deep sea". The uuid and creation time stay, while
  // the displayed name takes the latest spelling.
  const json again = ok("add_book_tag", {{"bookUuid", "b1"}, {"name", "DEEP SEA"}});
  EXPECT_EQ(again.at("uuid"), tag.at("uuid"));
  EXPECT_EQ(again.at("created_at"), tag.at("created_at"));
  EXPECT_EQ(again.at("name"), "DEEP SEA");
  EXPECT_EQ(one_notice().at("library_book_uuids"), (Strings{"b1"}));
  EXPECT_EQ(intents(), 1);

  // Removing it replies the removed row; removing it again still announces it.
  for (int round = 0; round < 2; ++round) {
    // Cleared in every round, so that a count of one proves that the second removal, of a row
    // already marked deleted, stores an intent too.
    clear_intents();
    const json removed = ok("remove_book_tag", {{"bookUuid", "b1"}, {"name", "deep sea"}});
    EXPECT_EQ(removed.at("uuid"), tag.at("uuid"));
    EXPECT_TRUE(removed.at("deleted_at").is_number());
    EXPECT_EQ(one_notice().at("library_book_uuids"), (Strings{"b1"}));
    EXPECT_EQ(intents(), 1);
  }
  // Removal just sets deleted_at on the row; the listing leaves such rows out.
  EXPECT_EQ(ok("get_book_tags", {{"bookUuid", "b1"}}), json::array());

  // Adding a removed tag revives the old row.
  const json revived = ok("add_book_tag", {{"bookUuid", "b1"}, {"name", "Deep Sea"}});
  EXPECT_EQ(revived.at("uuid"), tag.at("uuid"));
  EXPECT_TRUE(revived.at("deleted_at").is_null());
  take_change_notices();
}

TEST_F(LibraryChangeCommands, TagEditsThatChangeNothingOrFailPublishNothing) {
  add_book("b1", "One", 1);
  // The cases also fix the order of the checks: an unknown book with a blank name is answered with
  // "book not found". The name of 121 letters is one over the limit. Strings with an embedded NUL
  // are given their length, 3 + 1 + 5 = 9 for the first, because a plain literal would end at the
  // NUL.
  const struct {
    const char* command;
    json payload;
    const char* error;  // null: succeeds with a null reply
  } cases[] = {
      {"remove_book_tag", {{"bookUuid", "b1"}, {"name", "never"}}, nullptr},
      {"remove_book_tag", {{"bookUuid", "ghost"}, {"name", "never"}}, nullptr},
      {"add_book_tag", {{"bookUuid", "ghost"}, {"name", "   "}}, "book not found"},
      {"add_book_tag", {{"bookUuid", "b1"}, {"name", "   "}}, "tag name cannot be empty"},
      {"add_book_tag",
       {{"bookUuid", "b1"}, {"name", std::string(121, 'a')}},
       "tag name is too long"},
      {"remove_book_tag", {{"bookUuid", "b1"}, {"name", " "}}, "tag name cannot be empty"},
      {"rename_book_tag", {{"oldName", "x"}, {"newName", "\t"}}, "tag name cannot be empty"},
      {"add_book_tag",
       {{"bookUuid", "b1"}, {"name", std::string("Sea\0Shore", 9)}},
       "tag name cannot contain a NUL character"},
      {"rename_book_tag",
       {{"oldName", "x"}, {"newName", std::string("a\0", 2)}},
       "tag name cannot contain a NUL character"},
  };
  for (const auto& c : cases) {
    if (c.error) {
      EXPECT_EQ(error(c.command, c.payload), c.error) << c.payload.dump();
    } else {
      EXPECT_TRUE(ok(c.command, c.payload).is_null()) << c.payload.dump();
    }
    // Checked inside the loop, so that a stray notice is caught at the case that caused it.
    expect_no_notice();
  }
  // 120 bytes are allowed.
  ok("add_book_tag", {{"bookUuid", "b1"}, {"name", std::string(120, 'a')}});
  take_change_notices();
  clear_intents();
  // Renaming a name that no book carries replies the carriers of the new name.
  const json renamed =
      ok("rename_book_tag", {{"oldName", "nobody"}, {"newName", std::string(120, 'A')}});
  // The 120 capitals match the lower-case tag added above through its normalized name, so b1 is
  // listed although nothing was renamed.
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].at("book_uuid"), "b1");
  expect_no_notice();
  EXPECT_EQ(intents(), 0);
}

TEST_F(LibraryChangeCommands, RenamingATagMergesItOnBooksThatCarryBoth) {
  add_book("b1", "One", 1);
  add_book("b2", "Two", 2);
  ok("add_book_tag", {{"bookUuid", "b1"}, {"name", "a"}});
  // Kept to tell later which of the two rows on b1 survives the merge.
  const json b_row = ok("add_book_tag", {{"bookUuid", "b1"}, {"name", "b"}});
  ok("add_book_tag", {{"bookUuid", "b2"}, {"name", "a"}});
  take_change_notices();
  clear_intents();

  // The old name is matched regardless of case, so "A" finds both "a" tags. On b1, which has both
  // tags, the row that already held the new name is kept and takes the spelling "B".
  const json rows = ok("rename_book_tag", {{"oldName", "A"}, {"newName", "B"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("book_uuid"), "b1");
  EXPECT_EQ(rows[0].at("uuid"), b_row.at("uuid"));
  EXPECT_EQ(rows[0].at("name"), "B");
  EXPECT_EQ(rows[1].at("book_uuid"), "b2");
  EXPECT_EQ(one_notice().at("library_book_uuids"), (Strings{"b1", "b2"}));
  // One intent per changed book.
  EXPECT_EQ(intents(), 2);
  const json b1_tags = ok("get_book_tags", {{"bookUuid", "b1"}});
  // A single tag is left, so the merge does not show the same name twice on one book.
  ASSERT_EQ(b1_tags.size(), 1u);
  EXPECT_EQ(b1_tags[0].at("name"), "B");
}

TEST_F(LibraryChangeCommands, PinAnnouncesOnlyAChange) {
  add_book("b1", "One", 1, std::nullopt, 0, true);
  // The book starts out pinned, so this changes nothing. The reply is the resulting pin state, not
  // whether something changed.
  EXPECT_EQ(ok("set_book_pinned", {{"bookUuid", "b1"}, {"pinned", true}}), true);
  expect_no_notice();
  EXPECT_EQ(ok("set_book_pinned", {{"bookUuid", "b1"}, {"pinned", false}}), false);
  const json notice = one_notice();
  EXPECT_EQ(notice.at("library_book_uuids"), (Strings{"b1"}));
  // Unlike a tag edit, a changed pin is announced as a change of the library structure as well.
  EXPECT_EQ(notice.at("library_structure_changed"), true);
  EXPECT_EQ(count("SELECT is_pinned FROM books WHERE uuid = 'b1'"), 0);
  EXPECT_EQ(error("set_book_pinned", {{"bookUuid", "ghost"}, {"pinned", true}}), "book not found");
  expect_no_notice();
  // A pin is not synchronised.
  EXPECT_EQ(intents(), 0);
}

TEST_F(LibraryChangeCommands, ManualMovesCheckTheRevision) {
  add_book("a", "A", 1);
  add_book("b", "B", 2);
  add_book("c", "C", 3);
  const int64_t revision = ok("get_library_manual_order_revision").get<int64_t>();
  EXPECT_GE(revision, 1);
  // Reading the revision twice gives the same number, so a read does not advance it.
  EXPECT_EQ(ok("get_library_manual_order_revision"), revision);
  // Builds a request to put one book before or after another; the revision is the one the caller
  // believes to be current.
  auto move = [&](const char* uuid, const char* target, bool after, int64_t rev) {
    return json{{"request",
                 {{"kind", "book"},
                  {"after", after},
                  {"uuid", uuid},
                  {"target_kind", "book"},
                  {"target_uuid", target},
                  {"revision", rev}}}};
  };
  // Onto itself: unchanged.
  EXPECT_EQ(ok("move_library_item", move("a", "a", true, revision)), revision);
  // A real move replies the next revision, which the caller must send with its next move.
  EXPECT_EQ(ok("move_library_item", move("a", "c", true, revision)), revision + 1);
  // The old revision is now one behind, so the move is refused and not applied to an order the
  // caller has not seen.
  EXPECT_EQ(error("move_library_item", move("b", "c", true, revision)),
            "library manual order changed; refresh and retry");
  // Sent with the current revision, so that the refusal is due to the missing book and not to a
  // stale number.
  EXPECT_EQ(error("move_library_item", move("ghost", "c", true, revision + 1)),
            "library item no longer exists");
  // Neither refused move advanced the revision.
  EXPECT_EQ(ok("get_library_manual_order_revision"), revision + 1);

  const json page = ok("get_library_book_page", {{"field", "manual"}, {"order", "asc"}});
  Strings order;
  for (const auto& item : page.at("items")) order.push_back(item.at("uuid"));
  const auto c_at = std::find(order.begin(), order.end(), "c");
  ASSERT_NE(c_at, order.end());
  // Asserted before the iterator is advanced and read: if "c" were last, the next position would
  // be the end.
  ASSERT_NE(c_at + 1, order.end());
  EXPECT_EQ(*(c_at + 1), "a") << page.dump();
  // A manual move is neither announced nor recorded for the sync; the caller learns of it from the
  // replied revision.
  expect_no_notice();
  EXPECT_EQ(intents(), 0);
}

TEST_F(LibraryChangeCommands, FolderEditsAnnounceTheStructure) {
  add_book("b1", "One", 1);
  add_book("b2", "Two", 2);
  add_book("b3", "Three", 3);

  const json folder = ok("create_book_folder", {{"name", "  Travel  "}});
  EXPECT_EQ(folder.at("name"), "Travel");
  EXPECT_TRUE(folder.at("color").is_null());
  EXPECT_TRUE(folder.at("deleted_at").is_null());
  json notice = one_notice();
  EXPECT_EQ(notice.at("library_structure_changed"), true);
  // A new folder holds no books, so the notice carries the structure flag alone.
  EXPECT_EQ(notice.at("library_book_uuids"), json::array());
  EXPECT_EQ(intents(), 1);
  const std::string f = folder.at("uuid");

  clear_intents();
  EXPECT_EQ(ok("rename_book_folder", {{"folderUuid", f}, {"name", "Trips"}}).at("name"), "Trips");
  EXPECT_EQ(one_notice().at("library_structure_changed"), true);
  EXPECT_EQ(intents(), 1);

  // Each move is its own command, with one notice that names just that book and one intent.
  for (const char* book : {"b1", "b2", "b3"}) {
    clear_intents();
    EXPECT_TRUE(ok("move_book_to_folder", {{"bookUuid", book}, {"folderUuid", f}}).is_null());
    notice = one_notice();
    EXPECT_EQ(notice.at("library_book_uuids"), (Strings{book}));
    EXPECT_EQ(notice.at("library_structure_changed"), true);
    EXPECT_EQ(intents(), 1);
  }
  EXPECT_EQ(ok("get_book_folder_uuid", {{"bookUuid", "b2"}}), f);
  // Into the folder it is already in: written and announced again.
  ok("move_book_to_folder", {{"bookUuid", "b2"}, {"folderUuid", f}});
  EXPECT_EQ(one_notice().at("library_book_uuids"), (Strings{"b2"}));

  // Drops the intent rows left by the moves above, so that the count below belongs to the
  // deletion.
  clear_intents();
  EXPECT_TRUE(ok("delete_book_folder", {{"folderUuid", f}}).is_null());
  notice = one_notice();
  // The notice names each book that was in the folder, yet the deletion stores one intent, not one
  // per book.
  EXPECT_EQ(notice.at("library_book_uuids"), (Strings{"b1", "b2", "b3"}));
  EXPECT_EQ(notice.at("library_structure_changed"), true);
  EXPECT_EQ(intents(), 1);
  // An empty string stands for "in no folder", and an unknown book gets the same answer, not an
  // error.
  for (const char* book : {"b1", "b2", "b3", "ghost"}) {
    EXPECT_EQ(ok("get_book_folder_uuid", {{"bookUuid", book}}), "") << book;
  }
  EXPECT_EQ(count("SELECT count(*) FROM books"), 3);

  // A deleted folder and an unknown one, each under the code the interface
  // tells it by.
  const struct {
    const char* command;
    json payload;
    const char* text;
    // Several texts may share a code: a deleted folder and an unknown one both give
    // folder_not_found. A name with a NUL has no code of its own and gives "unexpected".
    const char* code;
  } errors[] = {
      {"rename_book_folder",
       {{"folderUuid", f}, {"name", "X"}},
       "book folder has been deleted",
       "folder_not_found"},
      {"rename_book_folder",
       {{"folderUuid", "nope"}, {"name", "X"}},
       "book folder not found",
       "folder_not_found"},
      {"rename_book_folder",
       {{"folderUuid", f}, {"name", "  "}},
       "folder name cannot be empty",
       "folder_name_empty"},
      {"create_book_folder", {{"name", " "}}, "folder name cannot be empty", "folder_name_empty"},
      {"create_book_folder",
       {{"name", std::string("Sea\0", 4)}},
       "folder name cannot contain a NUL character",
       "unexpected"},
      {"move_book_to_folder",
       {{"bookUuid", "b1"}, {"folderUuid", f}},
       "folder has been deleted",
       "folder_not_found"},
      {"move_book_to_folder",
       {{"bookUuid", "b1"}, {"folderUuid", "nope"}},
       "folder not found",
       "folder_not_found"},
      {"move_book_to_folder",
       {{"bookUuid", "ghost"}, {"folderUuid", "nope"}},
       "book not found",
       "book_not_found"},
      {"remove_book_from_folder", {{"bookUuid", "ghost"}}, "book not found", "book_not_found"},
  };
  clear_intents();
  for (const auto& c : errors) {
    // Uses call, because the test needs both the text and the code of the failed reply. In the
    // case where book and folder are both unknown, the book is reported.
    const CallResult reply = call(c.command, c.payload);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(error_text(reply), c.text) << c.command << " " << c.payload.dump();
    EXPECT_EQ(error_code(reply), c.code) << c.command << " " << c.payload.dump();
  }
  expect_no_notice();
  EXPECT_EQ(intents(), 0);

  // Deleting an id that names no folder still announces a structure change.
  EXPECT_TRUE(ok("delete_book_folder", {{"folderUuid", "nope"}}).is_null());
  // Such a deletion succeeds with a null reply, so repeating one is not an error.
  notice = one_notice();
  EXPECT_EQ(notice.at("library_book_uuids"), json::array());
  EXPECT_EQ(notice.at("library_structure_changed"), true);
}

TEST_F(LibraryChangeCommands, PlacingManyBooks) {
  add_book("b1", "One", 1);
  add_book("b2", "Two", 2);
  add_folder("f", "F");
  add_folder("g", "G");
  // Folder g keeps its row but is marked deleted.
  exec("UPDATE book_folders SET deleted_at = 9 WHERE uuid = 'g'");

  // Blank and repeated entries cover one book.
  json counts = ok("set_books_folder", {{"bookUuids", {" b1", "b1 ", ""}}, {"folderUuid", "f"}});
  // The affected count is the number of distinct books after trimming: " b1" and "b1 " are one,
  // and the blank is dropped. The changed count covers books whose folder really changed.
  EXPECT_EQ(counts, (json{{"affected_count", 1}, {"changed_count", 1}}));
  EXPECT_EQ(one_notice().at("library_structure_changed"), true);
  EXPECT_EQ(intents(), 1);

  clear_intents();
  // The book is already in f, so nothing is announced. This differs from move_book_to_folder,
  // which announces a repeated move.
  counts = ok("set_books_folder", {{"bookUuids", {"b1"}}, {"folderUuid", "f"}});
  EXPECT_EQ(counts, (json{{"affected_count", 1}, {"changed_count", 0}}));
  expect_no_notice();
  EXPECT_EQ(intents(), 0);

  // With no books to place, the unknown folder is not reported.
  counts = ok("set_books_folder", {{"bookUuids", json::array()}, {"folderUuid", "nope"}});
  EXPECT_EQ(counts, (json{{"affected_count", 0}, {"changed_count", 0}}));
  expect_no_notice();

  EXPECT_EQ(error("set_books_folder", {{"bookUuids", {"b2", "ghost"}}, {"folderUuid", "f"}}),
            "book not found");
  // One unknown book refuses the whole list: b2 was valid and came first, but stays unfiled.
  EXPECT_EQ(ok("get_book_folder_uuid", {{"bookUuid", "b2"}}), "");
  EXPECT_EQ(error("set_books_folder", {{"bookUuids", {"b2"}}, {"folderUuid", "g"}}),
            "folder not found");
  expect_no_notice();

  // Out of every folder, the folder argument absent.
  counts = ok("set_books_folder", {{"bookUuids", {"b1", "b2"}}});
  // Both books are covered, but b2 was in no folder already, so one changed.
  EXPECT_EQ(counts, (json{{"affected_count", 2}, {"changed_count", 1}}));
  // Placing many books sets the structure flag and lists no books.
  EXPECT_EQ(one_notice().at("library_book_uuids"), json::array());
}

TEST_F(LibraryChangeCommands, MovingAFoldersContents) {
  add_book("b1", "One", 1);
  add_book("b2", "Two", 2);
  add_folder("f", "F");
  add_folder("t", "T");
  add_folder("gone", "Gone");
  exec("UPDATE book_folders SET deleted_at = 9 WHERE uuid = 'gone'");
  file_book("b1", "f");
  file_book("b2", "f");

  const struct {
    json payload;
    const char* text;
  } errors[] = {
      {{{"sourceFolderUuid", "f"}, {"targetFolderUuid", "f"}},
       "source and target folders must differ"},
      {{{"sourceFolderUuid", "f"}, {"targetFolderUuid", "gone"}}, "folder not found"},
      {{{"sourceFolderUuid", "nope"}}, "folder not found"},
  };
  // These refusals cover equal folders, a deleted target and an unknown source; none may leave a
  // notice or an intent.
  for (const auto& c : errors) {
    EXPECT_EQ(error("move_folder_contents", c.payload), c.text) << c.payload.dump();
  }
  expect_no_notice();
  EXPECT_EQ(intents(), 0);

  EXPECT_EQ(ok("move_folder_contents", {{"sourceFolderUuid", "f"}, {"targetFolderUuid", "t"}}),
            (json{{"affected_count", 2}, {"changed_count", 2}}));
  json notice = one_notice();
  EXPECT_EQ(notice.at("library_structure_changed"), true);
  EXPECT_EQ(notice.at("library_book_uuids"), json::array());
  EXPECT_EQ(intents(), 1);
  EXPECT_EQ(ok("get_book_folder_uuid", {{"bookUuid", "b1"}}), "t");
  // The emptied source folder is marked deleted by the same command, while its row stays.
  EXPECT_EQ(count("SELECT count(*) FROM book_folders WHERE uuid = 'f' AND deleted_at IS NOT NULL"),
            1);

  // Without a target the books go back onto the shelf.
  EXPECT_EQ(ok("move_folder_contents", {{"sourceFolderUuid", "t"}, {"targetFolderUuid", nullptr}}),
            (json{{"affected_count", 2}, {"changed_count", 2}}));
  // Called for its check alone: exactly one notice must have been published.
  one_notice();
  EXPECT_EQ(ok("get_book_folder_uuid", {{"bookUuid", "b2"}}), "");
}

TEST_F(LibraryChangeCommands, RenamingAnAuthor) {
  // The authors differ in spaces and case on purpose: names are compared trimmed but with case, so
  // "Ann" covers b1 and b2 but not "ann" on b3.
  add_book("b1", "One", 1, " Ann ");
  add_book("b2", "Two", 2, "Ann");
  add_book("b3", "Three", 3, "ann");
  add_book("b4", "Four", 4, "Bea");
  add_read("b2", 50);

  EXPECT_EQ(error("rename_author", {{"oldAuthor", "Ann"}, {"newAuthor", "  "}}),
            "author name cannot be empty");
  expect_no_notice();
  // Counts the exact stored text, which is b2 alone since b1 has spaces around it. The refused
  // rename wrote nothing.
  EXPECT_EQ(count("SELECT count(*) FROM books WHERE author = 'Ann'"), 1);

  const json books = ok("rename_author", {{"oldAuthor", " Ann"}, {"newAuthor", " Bea "}});
  Strings uuids;
  for (const auto& book : books) {
    uuids.push_back(book.at("uuid"));
    EXPECT_EQ(book.at("author"), "Bea");
  }
  // Read books first, then by title.
  EXPECT_EQ(uuids, (Strings{"b2", "b4", "b1"}));
  // The notice names just the books that were rewritten, so b4 is absent, and there is one intent
  // for each of the two.
  EXPECT_EQ(one_notice().at("library_book_uuids"), (Strings{"b1", "b2"}));
  EXPECT_EQ(count("SELECT count(*) FROM books WHERE author = 'ann'"), 1);
  EXPECT_EQ(intents(), 2);

  // No book of that name: nothing changes or is announced.
  clear_intents();
  const json none = ok("rename_author", {{"oldAuthor", "Nobody"}, {"newAuthor", "Bea"}});
  // The reply still holds the three books by "Bea", so its size does not tell whether something
  // was renamed.
  EXPECT_EQ(none.size(), 3u);
  expect_no_notice();
  EXPECT_EQ(intents(), 0);
}

}  // namespace
}  // namespace bq::app::testing
