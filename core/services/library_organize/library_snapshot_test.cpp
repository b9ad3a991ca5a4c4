/*
 * Checks the snapshot lookups and text rules on rows built in memory. The first test feeds in
 * repeated and dangling rows to show which one wins; the other two run tables of inputs, writing a
 * failure as "error: " plus its message so that success and failure compare as one string. The
 * author table goes through both overloads of resolve_author_name, which must agree.
 */
#include "core/services/library_organize/library_snapshot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/services/library_organize/organize_test_rows.h"

namespace bq::library_organize {
namespace {

using nlohmann::json;
using test_rows::book;
using test_rows::folder;
using test_rows::member;

// Book b1 comes twice and has two folder rows, so the later title "New" and the later folder f2
// must win. Folders f1 and f2 share the key "travel", so there the first in the list must win.
TEST(LibrarySnapshotTest, IndexesKeepTheLastRowAndTheListOrder) {
  db::BookTag first;
  first.uuid = "t1";
  first.book_uuid = "b1";
  first.name = "Zed";
  first.normalized_name = "zed";
  // The copy keeps book_uuid "b1", so both tags belong to one book. "Zed" is given before "Alpha"
  // to show that tags_of keeps row order and does not sort by name.
  db::BookTag second = first;
  second.uuid = "t2";
  second.name = "Alpha";
  second.normalized_name = "alpha";
  const auto snapshot = build_library_organize_snapshot(
      {book("b1", "Old", std::nullopt), book("b2", "Two", std::nullopt),
       book("b1", "New", std::nullopt)},
      {folder("f1", "Travel"), folder("f2", "travel"), folder("f3", "Science Fiction")},
      {member("b1", "f1"), member("b2", std::nullopt), member("b1", "f2"), member("b2", "f9")},
      {first, second});
  EXPECT_EQ(snapshot.find_book("b1")->title, "New");
  EXPECT_EQ(folder_ref_of_book(snapshot, "b1"), (LibraryOrganizeFolderRef{"f2", "travel"}));
  // A membership naming a folder that is not listed gives no folder.
  EXPECT_EQ(folder_ref_of_book(snapshot, "b2"), std::nullopt);
  ASSERT_EQ(snapshot.tags_of("b1").size(), 2u);
  EXPECT_EQ(snapshot.tags_of("b1")[0]->name, "Zed");
  EXPECT_TRUE(book_has_tag(snapshot, "b1", "alpha"));
  EXPECT_FALSE(book_has_tag(snapshot, "b1", "Alpha"));

  EXPECT_EQ(find_folder_uuid_by_name(snapshot, "TRAVEL"), "f1");
  EXPECT_EQ(find_folder_uuid_by_name(snapshot, "travel"), "f1");
  // U+3000 is a wide space that counts as Unicode white space, so it is trimmed at the end; the
  // doubled inner space below is not collapsed and finds nothing.
  EXPECT_EQ(find_folder_uuid_by_name(snapshot, " science fiction\u3000"), "f3");
  EXPECT_EQ(find_folder_uuid_by_name(snapshot, "Science  Fiction"), std::nullopt);
  EXPECT_EQ(folder_ref_by_uuid(snapshot, "f9").error().message, "unknown folder_uuid: f9");
  EXPECT_EQ(folder_summaries(snapshot)[2],
            json::parse(R"({"folder_uuid":"f3","name":"Science Fiction","book_count":0})"));
  // f1 still counts its own row for b1, although b1's folder resolves to f2.
  EXPECT_EQ(folder_summaries(snapshot)[0]["book_count"], 1);
}

TEST(LibrarySnapshotTest, TextRulesTrimCountScalarsAndRefuseControls) {
  // 120 of these characters take 360 bytes in UTF-8, so the first case passes only if the limit
  // counts characters and not bytes.
  std::string cjk120;
  for (int i = 0; i < 120; ++i) cjk120 += "书";
  struct Case {
    json value;
    std::string outcome;
  };
  // U+0085 is both white space and a control character: it is trimmed at the ends but refused
  // inside the name.
  const Case cases[] = {
      {{{"name", cjk120}}, cjk120},
      {{{"name", cjk120 + "书"}}, "error: name is too long"},
      {{{"name", "\tShelf\n"}}, "Shelf"},
      {{{"name", "She\tlf"}}, "error: name contains control characters"},
      {{{"name", "\u0085Shelf\u0085"}}, "Shelf"},
      {{{"name", "She\u0085lf"}}, "error: name contains control characters"},
      {{{"name", 3}}, "error: missing name"},
      {{{"name", nullptr}}, "error: missing name"},
      {{{"name", "   "}}, "error: missing name"},
      {json::array(), "error: missing name"},
  };
  for (const auto& c : cases) {
    auto text = required_text_field(c.value, "name", 120);
    EXPECT_EQ(text ? std::string(*text) : "error: " + text.error().message, c.outcome)
        << c.value.dump();
  }
  EXPECT_EQ(check_text_value(" ", "tag name", 120).error().message, "tag name cannot be empty");
  EXPECT_EQ(check_text_value("a\x7f", "tag name", 120).error().message,
            "tag name contains control characters");
  // Four characters long, but two once trimmed, so it just fits the limit of 2.
  EXPECT_TRUE(check_text_value(" ok ", "tag name", 2));
}

// The padded " Ann Lee " joins the two plain ones to make 3, and the blank author counts for
// nobody. "ann lee" sorts last because lowercase letters follow uppercase ones in byte order.
TEST(LibrarySnapshotTest, AuthorsResolveExactlyFirstThenByKey) {
  const std::vector<db::LibraryBook> books{book("b1", "A", "Ann Lee"),   book("b2", "B", "Ann Lee"),
                                           book("b3", "C", " Ann Lee "), book("b4", "D", "ann lee"),
                                           book("b5", "E", "   "),       book("b6", "F", "Bo Ng")};
  EXPECT_EQ(json(author_summaries(books)),
            json::parse(R"([{"name":"Ann Lee","book_count":3},{"name":"Bo Ng","book_count":1},)"
                        R"({"name":"ann lee","book_count":1}])"));
  struct Case {
    std::string name;
    std::string outcome;
  };
  const Case cases[] = {
      {"Ann Lee", "Ann Lee 3"},
      {" Ann Lee ", "Ann Lee 3"},
      {"ANN LEE", "error: ambiguous author name: ANN LEE"},
      {"bo ng", "Bo Ng 1"},
      {"Nobody", "error: unknown author: Nobody"},
  };
  const auto snapshot = build_library_organize_snapshot(books, {}, {}, {});
  auto text = [](const Result<ResolvedAuthor>& found) {
    return found ? fmt::format("{} {}", found->name, found->book_count)
                 : "error: " + found.error().message;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(resolve_author_name(books, c.name)), c.outcome);
    // The snapshot's author indexes give the same answers.
    EXPECT_EQ(text(resolve_author_name(snapshot, c.name)), c.outcome);
  }
}

}  // namespace
}  // namespace bq::library_organize
