/*
 * Exercises each tag edit on the fixture's database and checks three things together: the tag
 * rows, the upload queue and the recorded intents. Several tests first mark the tags synced and
 * empty the queue and intents, so that the counts afterwards belong to the edit under test alone.
 * Failure cases also check that no row changed or that no transaction was left open.
 */
#include "core/library/mutations/book_tag_mutations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::mutations {
namespace {

using Strings = std::vector<std::string>;

class BookTagMutationsTest : public test_support::MutationsTest {};

TEST_F(BookTagMutationsTest, AddStoresTheCleanNameQueuesItAndRecordsOneIntent) {
  add_book("b", "B", 1);
  auto tag = add_book_tag(conn_, "b", "  Science   Fiction ", 50);
  ASSERT_TRUE(tag) << tag.error().display();
  // Outer spaces go and inner runs shrink to one space in the stored name; the normalised name is
  // lower-cased as well.
  EXPECT_EQ(tag->name, "Science Fiction");
  EXPECT_EQ(tag->normalized_name, "science fiction");
  EXPECT_EQ(tag->created_at, 50);
  EXPECT_EQ(tag->sync_status, "pending");
  EXPECT_EQ(queued("book_tag"), (Strings{"b:" + tag->uuid}));
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].coalesce_key, "book-mutation:b");
  EXPECT_EQ(rows[0].entity_keys, (Strings{"book:b", "book_tag:" + tag->uuid}));
}

// Removal keeps the row, so adding the name again in another case clears deleted_at on the same
// uuid and takes over the new spelling.
TEST_F(BookTagMutationsTest, ReAddingARemovedTagRevivesTheSameRow) {
  add_book("b", "B", 1);
  const auto first = add_book_tag(conn_, "b", "poetry", 10);
  ASSERT_TRUE(first);
  ASSERT_TRUE(remove_book_tag(conn_, "b", "Poetry", 20));
  const auto again = add_book_tag(conn_, "b", "POETRY", 30);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->uuid, first->uuid);
  EXPECT_EQ(again->name, "POETRY");
  EXPECT_FALSE(again->deleted_at);
  EXPECT_EQ(again->updated_at, 30);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags"), 1);
}

TEST_F(BookTagMutationsTest, InvalidInputFailsWithItsMessage) {
  add_book("b", "B", 1);
  struct Case {
    std::string book;
    std::string name;
    std::string message;
  };
  // The NUL cases are built with an explicit length, since a plain literal would end at the NUL
  // and test a shorter name.
  const std::vector<Case> cases = {
      {"b", "   ", "tag name cannot be empty"},
      {"b", std::string(121, 'x'), "tag name is too long"},
      {"b", std::string("Po\0etry", 7), "tag name cannot contain a NUL character"},
      {"b", std::string(1, '\0'), "tag name cannot contain a NUL character"},
      {"missing", "ok", "book not found"},
  };
  for (const Case& c : cases) {
    auto tag = add_book_tag(conn_, c.book, c.name, 5);
    ASSERT_FALSE(tag) << c.name;
    EXPECT_EQ(tag.error().display(), c.message);
  }
  // The text is 122 characters long, but the limit applies after trimming, so the 120 that remain
  // are accepted. One character more fails in the cases above.
  EXPECT_TRUE(add_book_tag(conn_, "b", " " + std::string(120, 'y') + " ", 5));
  // Every failure above returned early, and none of them may leave its transaction open.
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(BookTagMutationsTest, SetReplacesTheTagSetAndRecordsEveryChangedRow) {
  add_book("b", "B", 1);
  ASSERT_TRUE(add_book_tag(conn_, "b", "old", 1));
  // With the old tag marked synced, it can only show up in the queue again because this edit
  // removed it.
  exec("UPDATE book_tags SET sync_status = 'synced'");
  exec("DELETE FROM cloud_sync_intents");
  exec("DELETE FROM cloud_sync_queue");

  auto live = set_book_tags(conn_, "b", {"Fantasy", "fantasy", "Maps"}, 9);
  ASSERT_TRUE(live) << live.error().display();
  ASSERT_EQ(live->size(), 2u);
  // "Fantasy" and "fantasy" share one row, and the later spelling replaces the earlier one.
  EXPECT_EQ((*live)[0].name, "fantasy");
  EXPECT_EQ((*live)[1].name, "Maps");
  // The tag was stamped 1, so the removal stamp is the larger of 9 and 1 + 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags WHERE name = 'old' AND deleted_at = 9"), 1);
  // The removed tag and both new ones, each queued once and named once.
  EXPECT_EQ(queued("book_tag").size(), 3u);
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  // The book key plus three tag keys: the removed "old", "fantasy" and "Maps".
  EXPECT_EQ(rows[0].entity_keys.size(), 4u);
  EXPECT_EQ(rows[0].entity_keys.front(), "book:b");

  auto none = set_book_tags(conn_, "b", {}, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags WHERE deleted_at IS NULL"), 0);
}

TEST_F(BookTagMutationsTest, SetWithOneBadNameChangesNothing) {
  add_book("b", "B", 1);
  ASSERT_TRUE(add_book_tag(conn_, "b", "kept", 1));
  exec("DELETE FROM cloud_sync_intents");
  // In both cases a valid name comes first, so the row count below would show it if it had been
  // stored before the bad one was found.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"new", ""}, "tag name cannot be empty"},
      {{"new", std::string("a\0b", 3)}, "tag name cannot contain a NUL character"},
  };
  for (const auto& [names, message] : cases) {
    auto result = set_book_tags(conn_, "b", names, 2);
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error().display(), message);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags WHERE deleted_at IS NULL AND name = 'kept'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags"), 1);
  EXPECT_TRUE(intents().empty());
}

// A missing tag is a success with an empty result and not an error, and it leaves neither an
// intent nor a queue entry.
TEST_F(BookTagMutationsTest, RemovingANeverCarriedTagRecordsNothing) {
  add_book("b", "B", 1);
  auto removed = remove_book_tag(conn_, "b", "absent", 3);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_TRUE(intents().empty());
  EXPECT_TRUE(queued("book_tag").empty());
}

TEST_F(BookTagMutationsTest, RemovingAnAlreadyRemovedTagStillRecordsIt) {
  add_book("b", "B", 1);
  ASSERT_TRUE(add_book_tag(conn_, "b", "gone", 1));
  ASSERT_TRUE(remove_book_tag(conn_, "b", "gone", 2));
  exec("UPDATE book_tags SET sync_status = 'synced'");
  exec("DELETE FROM cloud_sync_intents");
  exec("DELETE FROM cloud_sync_queue");
  auto again = remove_book_tag(conn_, "b", "gone", 3);
  ASSERT_TRUE(again && *again);
  // The second removal at 3 matches no live row, so the stamp from the first removal and the
  // synced status stay. The tag is found all the same, which is why it is queued and recorded once
  // more.
  EXPECT_EQ((*again)->deleted_at, 2);
  EXPECT_EQ((*again)->sync_status, "synced");
  EXPECT_EQ(queued("book_tag").size(), 1u);
  EXPECT_EQ(intents().size(), 1u);
}

TEST_F(BookTagMutationsTest, ATagRuleMovesTheBookInAndOutOfSynchronisation) {
  add_book("b", "B", 1);
  add_rule("tag", "private");
  // The rule holds the normalised name "private", which the tag "Private" matches. The book is
  // excluded before the tag would be queued, so the queue stays empty.
  ASSERT_TRUE(add_book_tag(conn_, "b", "Private", 5));
  EXPECT_TRUE(excluded("b"));
  EXPECT_TRUE(queued("book_tag").empty());
  ASSERT_TRUE(remove_book_tag(conn_, "b", "private", 6));
  EXPECT_FALSE(excluded("b"));
  // Removing the tag brings the book back, and the book itself has to be queued, not only its tag.
  // The inclusion change is recorded under its own key and asks for a scan.
  EXPECT_EQ(queued("cloud_book"), (Strings{"b"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_intents WHERE coalesce_key = 'book-inclusion' "
                  "AND requires_scan = 1"),
            1);
}

// The intent is the last write before the commit, so the tag row and queue entry that preceded it
// must be gone after the rollback.
TEST_F(BookTagMutationsTest, AFailingIntentRollsTheWholeEditBack) {
  add_book("b", "B", 1);
  fail_intents();
  auto tag = add_book_tag(conn_, "b", "lost", 5);
  ASSERT_FALSE(tag);
  EXPECT_NE(tag.error().display().find("intent refused"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue"), 0);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(BookTagMutationsTest, DistinctNamesIgnoreCaseAndRemovedTags) {
  add_book("a", "A", 1);
  add_book("b", "B", 1);
  ASSERT_TRUE(add_book_tag(conn_, "a", "zebra", 1));
  ASSERT_TRUE(add_book_tag(conn_, "b", "Zebra", 1));
  ASSERT_TRUE(add_book_tag(conn_, "b", "Apple", 1));
  ASSERT_TRUE(add_book_tag(conn_, "a", "gone", 1));
  ASSERT_TRUE(remove_book_tag(conn_, "a", "gone", 2));
  auto names = list_distinct_tag_names(conn_);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0], "Apple");
  // Two books spell the tag differently and the query may return either spelling, so the test
  // accepts both.
  EXPECT_TRUE((*names)[1] == "zebra" || (*names)[1] == "Zebra") << (*names)[1];
}

// Gives each rename test two books, "a" and "b", to carry the tags.
class TagRenameTest : public test_support::MutationsTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because adding books needs what it prepares.
    MutationsTest::SetUp();
    add_book("a", "A", 1);
    add_book("b", "B", 1);
  }
  // Makes earlier edits look uploaded. A case-only rename collects rows by their pending or failed
  // status, so leftovers from the set-up would blur which rows it changed itself.
  void settle() {
    exec("UPDATE book_tags SET sync_status = 'synced'");
    exec("DELETE FROM cloud_sync_intents");
    exec("DELETE FROM cloud_sync_queue");
  }
};

// Both names normalise to "scifi", so the rows are restyled in place: same uuids, new spelling,
// one queue entry and one intent for each book.
TEST_F(TagRenameTest, CaseOnlyRenameKeepsEveryUuid) {
  const auto ta = add_book_tag(conn_, "a", "scifi", 1);
  const auto tb = add_book_tag(conn_, "b", "scifi", 1);
  settle();
  auto result = rename_book_tag_with_change_batch(conn_, "scifi", "SciFi", 7);
  ASSERT_TRUE(result) << result.error().display();
  const auto& [rows, batch] = *result;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].uuid, ta->uuid);
  EXPECT_EQ(rows[1].uuid, tb->uuid);
  EXPECT_EQ(rows[0].name, "SciFi");
  EXPECT_EQ(batch.library_book_uuids, (Strings{"a", "b"}));
  EXPECT_FALSE(batch.library_structure_changed);
  EXPECT_EQ(queued("book_tag").size(), 2u);
  EXPECT_EQ(intents().size(), 2u);
}

TEST_F(TagRenameTest, RenamingOntoARemovedTagRevivesItAndRemovesTheOld) {
  const auto old_tag = add_book_tag(conn_, "a", "draft", 1);
  const auto target = add_book_tag(conn_, "a", "final", 1);
  // The target is left as a removed row, so the rename must find it although it is not live, and
  // must revive it instead of giving the old row its name.
  ASSERT_TRUE(remove_book_tag(conn_, "a", "final", 2));
  settle();
  auto rows = rename_book_tag(conn_, "draft", "Final", 8);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].uuid, target->uuid);
  EXPECT_EQ((*rows)[0].name, "Final");
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_tags WHERE normalized_name = 'draft' AND "
                  "deleted_at = 8"),
            1);
  // The revived target is queued before the removed old tag, the order in which the rename
  // collects them.
  EXPECT_EQ(queued("book_tag"), (Strings{"a:" + target->uuid, "a:" + old_tag->uuid}));
  const auto recorded = intents();
  // Two tags of one book were recorded separately, yet they merge into one intent with the book
  // key named once.
  ASSERT_EQ(recorded.size(), 1u);
  Strings expected = {"book:a", "book_tag:" + target->uuid, "book_tag:" + old_tag->uuid};
  // The uuids differ from run to run, so the expected keys are sorted to match the order in which
  // the intent stores them.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded[0].entity_keys, expected);
}

TEST_F(TagRenameTest, RenamingAnUnusedTagChangesNothing) {
  auto result = rename_book_tag_with_change_batch(conn_, "nobody", "else", 3);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first.empty());
  EXPECT_TRUE(result->second.library_book_uuids.empty());
  // The batch names no books but still carries an id.
  EXPECT_FALSE(result->second.change_id.empty());
  EXPECT_TRUE(intents().empty());
}

TEST_F(TagRenameTest, ARuleFollowsTheRenameAndCatchesBooksOfTheNewName) {
  ASSERT_TRUE(add_book_tag(conn_, "a", "secret", 1));
  ASSERT_TRUE(add_book_tag(conn_, "b", "hidden", 1));
  add_rule("tag", "secret");
  ASSERT_TRUE(excluded("a"));
  // The rule is stored as "secret" and the rename says "Secret"; normalising both names lets the
  // rule be found and moved to "hidden".
  ASSERT_TRUE(rename_book_tag(conn_, "Secret", "Hidden", 4));
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_book_group_rules WHERE kind = 'tag' AND value = "
                  "'hidden'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_book_group_rules"), 1);
  EXPECT_TRUE(excluded("a"));
  // Book "b" had "hidden" all along without a rule. Moving the rule onto that name excludes it
  // too, though none of its tags changed.
  EXPECT_TRUE(excluded("b"));
}

}  // namespace
}  // namespace bq::library::mutations
