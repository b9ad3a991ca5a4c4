#include "core/library/books/library_readers.h"

#include <gtest/gtest.h>

#include "core/library/books/books_test_support.h"

namespace bq::library::books {
namespace {

class LibraryReadersTest : public test_support::BooksTest {
 protected:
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
  for (const char* bad : {"true", " 1", ""}) {
    set(key, bad);
    auto value = read_bool_setting(conn_, key);
    ASSERT_FALSE(value) << bad;
    EXPECT_EQ(value.error().display(), "invalid bool setting value for " + key);
  }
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
  auto refused = library_organize_snapshot(conn_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid bool setting value for library.exclude_from_ai_profile");
}

}  // namespace
}  // namespace bq::library::books
