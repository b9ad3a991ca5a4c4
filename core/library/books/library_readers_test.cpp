/*
 * Checks how strictly boolean settings are read, and that the organise snapshot holds live rows
 * only, in the expected order, with indexes that agree with its lists.
 */
#include "core/library/books/library_readers.h"

#include <gtest/gtest.h>

#include "core/library/books/books_test_support.h"

namespace bq::library::books {
namespace {

class LibraryReadersTest : public test_support::BooksTest {
 protected:
  // Replaces any earlier value of the key, so a test can change one setting several times.
  void set(std::string_view key, std::string_view value) {
    exec("INSERT OR REPLACE INTO settings(key, value) VALUES('" + std::string(key) + "', '" +
         std::string(value) + "')");
  }
};

TEST_F(LibraryReadersTest, BoolSettingsReadOneAndZeroAndRefuseOtherText) {
  const std::string key = "library.exclude_from_ai_profile";
  // No row: the registry's default ("0").
  EXPECT_EQ(read_bool_setting(conn_, key), false);
  set(key, "1");
  EXPECT_EQ(read_bool_setting(conn_, key), true);
  // The value is compared as it stands: " 1" is not trimmed, and an empty value does not fall back
  // to the default as a missing row does.
  for (const char* bad : {"true", " 1", ""}) {
    set(key, bad);
    auto value = read_bool_setting(conn_, key);
    ASSERT_FALSE(value) << bad;
    EXPECT_EQ(value.error().display(), "invalid bool setting value for " + key);
  }
  // A key without a row or a known default gives the same error as a bad value.
  auto unknown = read_bool_setting(conn_, "no.such.key");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "invalid bool setting value for no.such.key");
}

TEST_F(LibraryReadersTest, OrganizeSnapshotHoldsEveryBookAndTheFlag) {
  add_book("b2", "Two", 2);
  add_book("b1", "One", 1);
  set("library.exclude_from_ai_profile", "1");
  auto snapshot = library_organize_snapshot(conn_);
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  EXPECT_EQ(snapshot->books.size(), 2u);
  EXPECT_TRUE(snapshot->exclude_from_ai_profile);
  set("library.exclude_from_ai_profile", "yes");
  // The books are still readable, yet the bad flag alone makes the whole snapshot fail.
  auto refused = library_organize_snapshot(conn_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid bool setting value for library.exclude_from_ai_profile");
}

TEST_F(LibraryReadersTest, OrganizeSnapshotHoldsTheLiveShelvesWithTheirIndexes) {
  add_book("b1", "One", 1);
  add_book("b2", "Two", 2);
  add_folder("f1", "Kept", 1);
  add_folder("f2", "Gone", 2);
  exec("UPDATE book_folders SET deleted_at = 5 WHERE uuid = 'f2'");
  file_book("b1", "f1");
  file_book("b2", "f1");
  // The membership row of b2 stays in the table without a folder, so it must appear neither in the
  // list nor in folder_by_book.
  exec(
      "UPDATE book_folder_memberships SET folder_uuid = NULL, deleted_at = 5 WHERE book_uuid = "
      "'b2'");
  // Tagged out of order on purpose: the list must come back by name and then by book, so the two
  // "beta" rows end as b1, b2.
  tag_book("b2", "beta");
  tag_book("b1", "beta");
  tag_book("b1", "alpha");
  tag_book("b2", "old");
  exec("UPDATE book_tags SET deleted_at = 5 WHERE name = 'old'");
  auto snapshot = library_organize_snapshot(conn_);
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  ASSERT_EQ(snapshot->folders.size(), 1u);
  EXPECT_EQ(snapshot->folders[0].uuid, "f1");
  ASSERT_EQ(snapshot->memberships.size(), 1u);
  EXPECT_EQ(snapshot->folder_by_book.count("b2"), 0u);
  EXPECT_EQ(snapshot->folder_by_book.at("b1"), "f1");
  std::vector<std::string> tags;
  for (const auto& tag : snapshot->tags) tags.push_back(tag.name + "@" + tag.book_uuid);
  EXPECT_EQ(tags, (std::vector<std::string>{"alpha@b1", "beta@b1", "beta@b2"}));
  ASSERT_EQ(snapshot->tags_of("b1").size(), 2u);
  // Position 1 of b1's own tags is "beta", after "alpha", so the index keeps the order of the tag
  // list.
  EXPECT_EQ(snapshot->tags_of("b1")[1]->name, "beta");
  EXPECT_EQ(snapshot->find_book("b2")->title, "Two");
  EXPECT_EQ(snapshot->find_book("b3"), nullptr);
}

}  // namespace
}  // namespace bq::library::books
