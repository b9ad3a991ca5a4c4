/*
 * Checks the library view commands from the outside, by sending JSON payloads and comparing
 * replies, error texts and published change notices. The cases cover how arguments are parsed, how
 * pages and cursors behave, how books and folders are scoped and sorted, and which database
 * connection a command depends on. Most tests fill the library through the fixture's helpers,
 * which publish no notices, so any notice found later comes from a command.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/commands/library_view_sort.h"
#include "app/commands/library_view_test_support.h"

namespace bq::app::testing {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;
using nlohmann::json;

// Names must match exactly: another case, a stray space or an underscore form counts as unknown.
// Unknown fields become kRecentRead and unknown orders become kDescending, so bad sort text
// changes the sorting but never fails the request.
TEST(LibraryViewSort, ArgumentNames) {
  const struct {
    const char* text;
    LibrarySortField field;
  } fields[] = {
      {"recentRead", LibrarySortField::kRecentRead},
      {"addedTime", LibrarySortField::kAddedTime},
      {"title", LibrarySortField::kTitle},
      {"author", LibrarySortField::kAuthor},
      {"size", LibrarySortField::kSize},
      {"manual", LibrarySortField::kManual},
      {"Title", LibrarySortField::kRecentRead},
      {"", LibrarySortField::kRecentRead},
      {"added_time", LibrarySortField::kRecentRead},
      {" title", LibrarySortField::kRecentRead},
  };
  for (const auto& c : fields) {
    // The quotes in the failure message make empty text and stray spaces visible.
    EXPECT_EQ(commands::library_sort_field_from_arg(c.text), c.field) << '"' << c.text << '"';
  }
  const struct {
    const char* text;
    LibrarySortOrder order;
  } orders[] = {
      {"asc", LibrarySortOrder::kAscending},        {"desc", LibrarySortOrder::kDescending},
      {"ASC", LibrarySortOrder::kDescending},       {"", LibrarySortOrder::kDescending},
      {"ascending", LibrarySortOrder::kDescending}, {"asc ", LibrarySortOrder::kDescending},
  };
  for (const auto& c : orders) {
    EXPECT_EQ(commands::library_sort_order_from_arg(c.text), c.order) << '"' << c.text << '"';
  }
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class LibraryPageCommands : public LibraryViewTest {};

// Builds the error text for an absent argument, in which the command and the key both appear
// twice. For "add_book_tag" and "name" it reads: invalid args `name` for command `add_book_tag`:
// command add_book_tag missing required key name.
std::string missing(const std::string& command, const std::string& key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                     command, command, key);
}

// Fixes both the wording of argument errors and the order in which arguments are read, since a
// payload with several faults must name the first one. For example, get_tag_book_page with an
// empty object lacks three keys and must report tagName.
TEST_F(LibraryPageCommands, ArgumentErrorsNameTheFirstBadArgument) {
  // A complete pair of sort arguments. Where a case uses it, the scope argument is the only thing
  // missing.
  const json sort = {{"field", "title"}, {"order", "asc"}};
  const struct {
    const char* command;
    json payload;
    std::string text;
  } cases[] = {
      {"get_library_book_page", json::object(), missing("get_library_book_page", "field")},
      {"get_library_book_page", {{"field", "title"}}, missing("get_library_book_page", "order")},
      {"get_library_book_page",
       {{"field", 5}, {"order", "asc"}},
       "invalid args `field` for command `get_library_book_page`: invalid type: integer `5`, "
       "expected a string"},
      {"get_library_book_page",
       {{"field", "title"}, {"order", "asc"}, {"cursor", 7}},
       "invalid args `cursor` for command `get_library_book_page`: invalid type: integer `7`, "
       "expected a string"},
      // Scope arguments come before the sort arguments.
      {"get_tag_book_page", json::object(), missing("get_tag_book_page", "tagName")},
      {"get_author_book_page", sort, missing("get_author_book_page", "author")},
      {"get_folder_book_page", sort, missing("get_folder_book_page", "folderUuid")},
      {"get_tagged_folder_book_page",
       {{"folderUuid", "f"}, {"field", "title"}, {"order", "asc"}},
       missing("get_tagged_folder_book_page", "tagName")},
      {"get_tagged_library_shelf_page", sort, missing("get_tagged_library_shelf_page", "tagName")},
      {"get_library_shelf_page", {{"field", "title"}}, missing("get_library_shelf_page", "order")},
      {"get_book_tags", json::object(), missing("get_book_tags", "bookUuid")},
      {"get_book_folder_uuid", json::object(), missing("get_book_folder_uuid", "bookUuid")},
      {"set_book_pinned",
       {{"bookUuid", "b"}, {"pinned", "true"}},
       "invalid args `pinned` for command `set_book_pinned`: invalid type: string \"true\", "
       "expected a boolean"},
      {"move_library_item", json::object(), missing("move_library_item", "request")},
      {"set_books_folder",
       {{"bookUuids", "b1"}},
       "invalid args `bookUuids` for command `set_books_folder`: invalid type: string \"b1\", "
       "expected a sequence"},
      {"move_folder_contents",
       {{"sourceFolderUuid", "f"}, {"targetFolderUuid", 3}},
       "invalid args `targetFolderUuid` for command `move_folder_contents`: invalid type: "
       "integer `3`, expected a string"},
      {"rename_author", {{"oldAuthor", "a"}}, missing("rename_author", "newAuthor")},
      {"rename_book_tag", {{"newName", "a"}}, missing("rename_book_tag", "oldName")},
      {"add_book_tag", {{"bookUuid", "b"}}, missing("add_book_tag", "name")},
      {"create_book_folder", json::object(), missing("create_book_folder", "name")},
  };
  // Two payloads name this book. With it present, their errors cannot be put down to an unknown
  // book.
  add_book("b", "Book", 1);
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.command, c.payload), c.text) << c.command << " " << c.payload.dump();
  }
  // Argument errors are answered before any change starts, so neither a notice nor a sync intent
  // may be left behind.
  EXPECT_TRUE(take_change_notices().empty());
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_intents"), 0);
}

// The move request leaves out target_uuid. The outer error must still blame the `request`
// argument, while the inner text only has to mention the missing member.
TEST_F(LibraryPageCommands, ManualOrderMoveMembersAreChecked) {
  const std::string text = error(
      "move_library_item",
      {{"request", {{"kind", "book"}, {"uuid", "a"}, {"target_kind", "book"}, {"after", true}}}});
  // Calling rfind with position 0 tests for a prefix: it yields 0 only if the text starts with the
  // given string.
  EXPECT_EQ(text.rfind("invalid args `request` for command `move_library_item`: ", 0), 0u) << text;
  EXPECT_NE(text.find("target_uuid"), std::string::npos) << text;
}

// Even with no books the reply has its full shape: next_cursor is present as null and the block
// settings are filled in.
TEST_F(LibraryPageCommands, EmptyLibraryFirstPage) {
  const json page = ok("get_library_book_page", {{"field", "title"}, {"order", "asc"}});
  EXPECT_EQ(page.at("items"), json::array());
  EXPECT_TRUE(page.at("next_cursor").is_null());
  EXPECT_EQ(page.at("has_more"), false);
  EXPECT_EQ(page.at("effective_block_size"), 120);
  EXPECT_EQ(page.at("lookahead_block_count"), 1);
  EXPECT_TRUE(page.at("projection_revision").is_string());
  const std::vector<std::string> keys = {"items",
                                         "next_cursor",
                                         "has_more",
                                         "projection_revision",
                                         "effective_block_size",
                                         "lookahead_block_count"};
  // Key order has to be checked on the raw reply text, because nlohmann::json sorts object keys
  // when it parses. The empty library helps here, as no item can contain a key of the same name
  // earlier in the text.
  auto reply = call("get_library_book_page", {{"field", "title"}, {"order", "asc"}});
  // Starting at 0 works for the first key too, since the opening brace puts it at position 1 or
  // later.
  size_t at = 0;
  for (const auto& key : keys) {
    const size_t found = reply.json.find("\"" + key + "\"");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GT(found, at) << key << " out of order in " << reply.json;
    at = found;
  }
}

// Walks a library one book larger than a page, then reuses its cursor where it no longer applies.
TEST_F(LibraryPageCommands, PagesCoverEveryBookOnceAndRefuseForeignCursors) {
  // Multiplying by 37 modulo 121 shuffles the titles without repeating any, as 37 and 121 share no
  // factor: i = 1 gives "Title 037" and i = 4 gives "Title 027". Title order therefore differs
  // from insertion order, and "Title 000" exists exactly once.
  for (int i = 0; i < 121; ++i) {
    add_book(fmt::format("b{:03}", i), fmt::format("Title {:03}", (i * 37) % 121), 1000 + i,
             std::nullopt, i * 10);
  }
  const json first = ok("get_library_book_page", {{"field", "title"}, {"order", "asc"}});
  ASSERT_EQ(first.at("items").size(), 120u);
  EXPECT_EQ(first.at("has_more"), true);
  ASSERT_TRUE(first.at("next_cursor").is_string());
  const std::string cursor = first.at("next_cursor");
  EXPECT_EQ(first.at("items")[0].at("title"), "Title 000");

  const json second =
      ok("get_library_book_page", {{"field", "title"}, {"order", "asc"}, {"cursor", cursor}});
  // 121 books less a full page of 120 leaves one, and a last page has no cursor.
  ASSERT_EQ(second.at("items").size(), 1u);
  EXPECT_EQ(second.at("has_more"), false);
  EXPECT_TRUE(second.at("next_cursor").is_null());
  std::set<std::string> seen;
  for (const auto& page : {first, second}) {
    for (const auto& item : page.at("items")) seen.insert(item.at("uuid").get<std::string>());
  }
  // The pages hold 120 + 1 rows, so 121 distinct uuids mean that no book was repeated or skipped.
  EXPECT_EQ(seen.size(), 121u);

  // A cursor belongs to the field and order it was made with, so changing either makes it stale.
  // Text that cannot be decoded gets a different error, "invalid library page cursor".
  const struct {
    json payload;
    const char* text;
  } refused[] = {
      {{{"field", "size"}, {"order", "asc"}, {"cursor", cursor}}, "library page cursor is stale"},
      {{{"field", "title"}, {"order", "desc"}, {"cursor", cursor}}, "library page cursor is stale"},
      {{{"field", "title"}, {"order", "asc"}, {"cursor", "not base64url!"}},
       "invalid library page cursor"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error("get_library_book_page", c.payload), c.text) << c.payload.dump();
  }
  // A stale cursor is refused under the code the list reads to start over.
  auto stale_code = [&](const char* command, json payload) {
    return error_code(call(command, std::move(payload)));
  };
  EXPECT_EQ(stale_code("get_library_book_page", refused[0].payload), "stale_cursor");
  // A cursor of the whole library is stale on a tag's page.
  EXPECT_EQ(error("get_tag_book_page",
                  {{"tagName", "x"}, {"field", "title"}, {"order", "asc"}, {"cursor", cursor}}),
            "library page cursor is stale");
  EXPECT_EQ(
      stale_code("get_tag_book_page",
                 {{"tagName", "x"}, {"field", "title"}, {"order", "asc"}, {"cursor", cursor}}),
      "stale_cursor");
  // A change of the library makes every earlier cursor stale.
  add_book("late", "Late", 5000);
  // This same request returned the last book earlier in the test; only the added book makes it
  // fail now.
  EXPECT_EQ(
      error("get_library_book_page", {{"field", "title"}, {"order", "asc"}, {"cursor", cursor}}),
      "library page cursor is stale");
  EXPECT_EQ(stale_code("get_library_book_page",
                       {{"field", "title"}, {"order", "asc"}, {"cursor", cursor}}),
            "stale_cursor");
}

// The three books overlap on purpose: a and b share an author and a tag, while a and c share a
// folder. Each scope therefore picks a different set, and folder plus tag leaves only a.
TEST_F(LibraryPageCommands, ScopedPagesAndTheirErrors) {
  add_book("a", "Alpha", 1, "Ann");
  add_book("b", "Beta", 2, "Ann");
  add_book("c", "Gamma", 3, "Bob");
  add_folder("f", "Shelf");
  file_book("a", "f");
  file_book("c", "f");
  // The two spellings differ in case so that the lookups below can show they count as the same
  // tag.
  ASSERT_TRUE(ok("add_book_tag", {{"bookUuid", "a"}, {"name", "Sea"}}).is_object());
  ASSERT_TRUE(ok("add_book_tag", {{"bookUuid", "b"}, {"name", "sea"}}).is_object());

  auto uuids = [](const json& page) {
    std::vector<std::string> out;
    for (const auto& item : page.at("items")) out.push_back(item.at("uuid"));
    return out;
  };
  const json sort = {{"field", "title"}, {"order", "asc"}};
  // Takes the scope by value and adds the sort arguments, so the case tables list only what
  // differs.
  auto with = [&](json scope) {
    scope.update(sort);
    return scope;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(uuids(ok("get_tag_book_page", with({{"tagName", " SEA "}}))), (V{"a", "b"}));
  EXPECT_EQ(uuids(ok("get_author_book_page", with({{"author", "Ann"}}))), (V{"a", "b"}));
  EXPECT_EQ(uuids(ok("get_folder_book_page", with({{"folderUuid", "f"}}))), (V{"a", "c"}));
  EXPECT_EQ(
      uuids(ok("get_tagged_folder_book_page", with({{"folderUuid", "f"}, {"tagName", "sea"}}))),
      (V{"a"}));

  // These payloads are well formed, so the errors come from the scope values themselves. A tag of
  // blanks counts as empty, and one of 121 characters is too long.
  const struct {
    const char* command;
    json scope;
    const char* text;
  } errors[] = {
      {"get_folder_book_page", {{"folderUuid", "nope"}}, "folder not found"},
      {"get_tagged_folder_book_page",
       {{"folderUuid", "f"}, {"tagName", "  "}},
       "tag name cannot be empty"},
      {"get_tagged_folder_book_page",
       {{"folderUuid", "f"}, {"tagName", std::string(121, 'x')}},
       "tag name is too long"},
      {"get_tagged_library_shelf_page", {{"tagName", " "}}, "tag name cannot be empty"},
  };
  for (const auto& c : errors) {
    // Valid sort arguments are added here too, which rules them out as the cause of the error.
    EXPECT_EQ(error(c.command, with(c.scope)), c.text) << c.command << " " << c.scope.dump();
  }
  // Reads publish nothing; only the two tag edits did.
  EXPECT_EQ(take_change_notices().size(), 2u);
}

// Checks that folders and loose books share one sorted list. Sorted by title alone, "Zed" would
// come last; its pin moves it to the front. "Inside" is filed, so it must show up in the folder's
// preview and not as an item of its own.
TEST_F(LibraryPageCommands, ShelfInterleavesFoldersAndLooseBooks) {
  add_book("apple", "Apple", 10);
  add_book("inside", "Inside", 20);
  add_book("cherry", "Cherry", 40);
  // The last argument sets the pin.
  add_book("pinned", "Zed", 5, std::nullopt, 0, true);
  add_folder("f", "Banana", 30);
  file_book("inside", "f");

  const json page = ok("get_library_shelf_page", {{"field", "title"}, {"order", "asc"}});
  std::vector<std::string> order;
  // An item carries both a book and a folder key, and the one that does not fit its kind is null.
  // The kind must therefore be read before either is used.
  for (const auto& item : page.at("items")) {
    const std::string kind = item.at("item_kind");
    if (kind == "book") {
      EXPECT_TRUE(item.at("folder").is_null());
      order.push_back(item.at("book").at("uuid"));
    } else {
      // Any third kind stops the test here, before the folder fields are read.
      ASSERT_EQ(kind, "folder");
      EXPECT_TRUE(item.at("book").is_null());
      const json& summary = item.at("folder");
      EXPECT_EQ(summary.at("book_count"), 1);
      ASSERT_EQ(summary.at("preview_books").size(), 1u);
      EXPECT_EQ(summary.at("preview_books")[0].at("uuid"), "inside");
      order.push_back(summary.at("folder").at("uuid"));
    }
  }
  // Pinned books first whatever the key; the folder sorts by its name.
  EXPECT_EQ(order, (std::vector<std::string>{"pinned", "apple", "f", "cherry"}));
}

// Without a folder the scope is the loose books, not the whole library: b2 and b4 are filed, so
// just b1 and b3 remain. The books are added out of order, so the expected lists also show that
// insertion order is not what comes back.
TEST_F(LibraryPageCommands, SelectableBookIdsFollowTheScope) {
  add_book("b3", "Three", 3);
  add_book("b1", "One", 1);
  add_book("b2", "Two", 2);
  add_book("b4", "Four", 4);
  add_folder("f", "F");
  file_book("b2", "f");
  file_book("b4", "f");
  ok("add_book_tag", {{"bookUuid", "b3"}, {"name", "Sea"}});
  ok("add_book_tag", {{"bookUuid", "b4"}, {"name", "Sea"}});
  take_change_notices();

  using V = std::vector<std::string>;
  // A null argument acts like a missing one, and a blank tag means no filter. Both b3 and b4 carry
  // the tag, yet " SEA" without a folder gives only b3, because b4 is in folder f.
  const struct {
    json payload;
    V ids;
  } cases[] = {
      {json::object(), {"b1", "b3"}},
      {{{"folderUuid", nullptr}, {"tagName", nullptr}}, {"b1", "b3"}},
      {{{"tagName", "  "}}, {"b1", "b3"}},
      {{{"tagName", " SEA"}}, {"b3"}},
      {{{"folderUuid", "f"}}, {"b2", "b4"}},
      {{{"folderUuid", "f"}, {"tagName", "sea"}}, {"b4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("get_selectable_library_book_ids", c.payload).get<V>(), c.ids) << c.payload.dump();
  }
  // An unknown folder is an error here, so it cannot be mistaken for a folder without books.
  EXPECT_EQ(error("get_selectable_library_book_ids", {{"folderUuid", "nope"}}), "folder not found");
  EXPECT_EQ(error("get_selectable_library_book_ids", {{"tagName", std::string(121, 't')}}),
            "tag name is too long");
  EXPECT_EQ(error("get_selectable_library_book_ids", {{"tagName", 1}}),
            "invalid args `tagName` for command `get_selectable_library_book_ids`: invalid type: "
            "integer `1`, expected a string");
}

// Checks that the picker matches titles and authors, sorts by title and ties its cursor to the
// query.
TEST_F(LibraryPageCommands, PickerPagesByTitle) {
  // Titles run against insertion order: p000 is "Sea 124" and p124 is "Sea 000". Only p000 has the
  // author "Rivers", which gives the later "river" query a match.
  for (int i = 0; i < 125; ++i) {
    add_book(fmt::format("p{:03}", i), fmt::format("Sea {:03}", 124 - i), i,
             i == 0 ? std::optional<std::string_view>("Rivers") : std::nullopt);
  }
  add_book("other", "Mountain", 200, "Sea Writer");
  // The query is trimmed and ignores case. The second page sends plain "sea" with this cursor and
  // is accepted, so outer spaces are not part of what the cursor is tied to.
  const json first = ok("get_book_picker_page", {{"query", "  sea "}});
  ASSERT_EQ(first.at("items").size(), 120u);
  // Matched by its author, ordered by its title.
  EXPECT_EQ(first.at("items")[0].at("title"), "Mountain");
  EXPECT_EQ(first.at("items")[1].at("title"), "Sea 000");
  ASSERT_TRUE(first.at("next_cursor").is_string());
  const json second =
      ok("get_book_picker_page", {{"query", "sea"}, {"cursor", first.at("next_cursor")}});
  // 125 titles and one author match.
  EXPECT_EQ(second.at("items").size(), 6u);
  EXPECT_EQ(second.at("has_more"), false);
  EXPECT_EQ(
      error("get_book_picker_page", {{"query", "river"}, {"cursor", first.at("next_cursor")}}),
      "book picker cursor is stale");
  // Undecodable text is reported as invalid, separately from a well-formed cursor that belongs to
  // another query.
  EXPECT_EQ(error("get_book_picker_page", {{"query", "sea"}, {"cursor", "%%"}}),
            "invalid book picker cursor");
  // A blank query matches all 126 books, so the first page is full.
  EXPECT_EQ(ok("get_book_picker_page", {{"query", "   "}}).at("items").size(), 120u);
}

// Covers an empty, a filled and a deleted folder, with two books whose sizes and reading times
// feed the totals.
TEST_F(LibraryPageCommands, FolderSummaries) {
  add_book("b1", "One", 1, std::nullopt, 100);
  add_book("b2", "Two", 2, std::nullopt, 50);
  add_read("b2", 77);
  add_folder("empty", "Empty", 1);
  add_folder("full", "Full", 2);
  add_folder("gone", "Gone", 3);
  // Marks the folder as deleted directly in the table; its row still exists, and the summaries
  // must skip it.
  exec("UPDATE book_folders SET deleted_at = 9 WHERE uuid = 'gone'");
  file_book("b1", "full");
  file_book("b2", "full");

  const json summaries = ok("get_book_folder_summaries", {{"field", "title"}, {"order", "asc"}});
  ASSERT_EQ(summaries.size(), 2u) << summaries.dump();
  EXPECT_EQ(summaries[0].at("folder").at("uuid"), "empty");
  EXPECT_EQ(summaries[0].at("book_count"), 0);
  // A folder without reads gives null, which keeps "never read" apart from a time of 0.
  EXPECT_TRUE(summaries[0].at("last_read_at").is_null());
  EXPECT_EQ(summaries[0].at("total_size"), 0);
  EXPECT_EQ(summaries[0].at("preview_books"), json::array());
  EXPECT_EQ(summaries[1].at("book_count"), 2);
  // Only b2 has been read, at 77, so the folder takes that time. The size is the sum 100 + 50.
  EXPECT_EQ(summaries[1].at("last_read_at"), 77);
  EXPECT_EQ(summaries[1].at("total_size"), 150);
  ASSERT_EQ(summaries[1].at("preview_books").size(), 2u);
  EXPECT_EQ(summaries[1].at("preview_books")[0].at("uuid"), "b1");
  // The order applies at both levels: descending puts "Full" before "Empty" and, inside it, "Two"
  // before "One".
  const json descending = ok("get_book_folder_summaries", {{"field", "title"}, {"order", "desc"}});
  EXPECT_EQ(descending[0].at("folder").at("uuid"), "full");
  EXPECT_EQ(descending[0].at("preview_books")[0].at("uuid"), "b2");
}

// After a failure inside the main connection's lock, page reads, plain reads and changes must all
// give the same error instead of using the connection.
TEST_F(LibraryPageCommands, PoisonedLockRefusesReadsAndChanges) {
  add_book("b", "Book", 1);
  state_->main_db.poison();
  // The payloads are complete and correctly typed, so parsing succeeds and the lock is what
  // refuses them.
  const struct {
    const char* command;
    json payload;
  } cases[] = {
      {"get_library_book_page", {{"field", "title"}, {"order", "asc"}}},
      {"get_library_shelf_page", {{"field", "manual"}, {"order", "asc"}}},
      {"get_library_manual_order_revision", json::object()},
      {"get_book_tags", {{"bookUuid", "b"}}},
      {"add_book_tag", {{"bookUuid", "b"}, {"name", "x"}}},
      {"set_book_pinned", {{"bookUuid", "b"}, {"pinned", true}}},
      {"create_book_folder", {{"name", "F"}}},
      {"rename_author", {{"oldAuthor", "a"}, {"newAuthor", "b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.command, c.payload), "poisoned lock: another task failed inside")
        << c.command;
  }
  // A refused change must not announce anything.
  EXPECT_TRUE(take_change_notices().empty());
}

// Checks the contents of the two tag lists and that they depend on read_db, not on main_db.
TEST_F(LibraryPageCommands, TagListsUseTheSecondConnection) {
  add_book("a", "A", 1);
  add_book("b", "B", 2);
  ok("add_book_tag", {{"bookUuid", "a"}, {"name", "SEA"}});
  ok("add_book_tag", {{"bookUuid", "b"}, {"name", "sea"}});
  ok("add_book_tag", {{"bookUuid", "b"}, {"name", "Apple"}});
  const json names = ok("get_book_tag_names");
  // Three tags are stored, but "SEA" and "sea" fold into one name. Which spelling is shown is left
  // open, so only "Apple" is compared.
  ASSERT_EQ(names.size(), 2u) << names.dump();
  EXPECT_EQ(names[0], "Apple");
  const json all = ok("get_all_book_tags");
  // Here no folding takes place: there is one row for each book and tag, sorted by normalized name
  // and, for the shared "sea", by book.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].at("normalized_name"), "apple");
  EXPECT_EQ(all[1].at("book_uuid"), "a");
  EXPECT_EQ(all[2].at("book_uuid"), "b");

  // The main connection held elsewhere does not block them; a poisoned
  // second connection refuses them.
  {
    // The guard lives only to the end of this block, so the main connection is free again before
    // the second one is poisoned.
    auto held = state_->main_db.lock();
    EXPECT_EQ(ok("get_book_tag_names").size(), 2u);
  }
  // main_db stays healthy, so the errors below can only come from the second connection.
  state_->read_db.poison();
  EXPECT_EQ(error("get_book_tag_names"), "poisoned lock: another task failed inside");
  EXPECT_EQ(error("get_all_book_tags"), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace bq::app::testing
