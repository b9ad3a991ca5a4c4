/*
 * Checks the in-memory book order and the lower-casing beneath it against fixed tables of expected
 * results. Text cases compare two strings or inspect the lowered bytes. Book cases build one small
 * list with make_book, sort it through sorted_uuids for a field and direction, and compare the
 * uuids, so a wrong key or tie-breaker shows up as a changed sequence.
 */
#include "core/library/queries/book_ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;

TEST(CompareIgnoringCase, UsesFullLowerCaseThenBytes) {
  struct Case {
    std::string a, b;
    std::strong_ordering expected;
  };
  // Lowering comes before the byte comparison, so "Zebra" follows "apple" although a capital Z is
  // the smaller byte. A text that is a prefix of the other sorts first.
  const std::vector<Case> cases = {
      {"apple", "Banana", std::strong_ordering::less},
      {"Éclair", "éclair", std::strong_ordering::equal},
      // A final capital sigma lowers to the final small sigma (U+03C2).
      {"ΟΔΟΣ", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", std::strong_ordering::equal},
      {"ΟΔΟΣ", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83", std::strong_ordering::less},
      {"abc", "ABCD", std::strong_ordering::less},
      {"Zebra", "apple", std::strong_ordering::greater},
      {"", "", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_ignoring_case(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// Sigma lowers by position: the one ending the first word becomes U+03C2, the one starting the
// second U+03C3. The result can be longer than the input, and the invalid byte 0xFF comes out as
// U+FFFD.
TEST(UnicodeLowercase, MapsOneCharacterToSeveralAndFinalSigma) {
  EXPECT_EQ(unicode_lowercase("ΟΔΟΣ ΣΑ"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82 \xcf\x83\xce\xb1");
  EXPECT_EQ(unicode_lowercase("\xc4\xb0"), "i\xcc\x87");  // İ becomes i + combining dot
  EXPECT_EQ(unicode_lowercase("ABC\xff"), "abc\xef\xbf\xbd");
}

db::LibraryBook make_book(std::string uuid, std::string title, std::optional<std::string> author,
                          uint64_t size, int64_t added_at, std::optional<int64_t> last_read_at = {},
                          bool pinned = false) {
  db::LibraryBook b;
  b.uuid = std::move(uuid);
  b.title = std::move(title);
  b.author = std::move(author);
  b.size = size;
  b.added_at = added_at;
  b.stats.last_read_at = last_read_at;
  b.is_pinned = pinned;
  return b;
}

// Takes the list by value, so each case sorts a copy and starts from the same input.
std::vector<std::string> sorted_uuids(std::vector<db::LibraryBook> books, LibrarySortField field,
                                      bool descending) {
  // std::sort needs a strict order, so equal must yield false. It isn't stable, but the differing
  // uuids settle the last tie.
  std::sort(books.begin(), books.end(), [&](const db::LibraryBook& a, const db::LibraryBook& b) {
    return compare_library_books(a, b, field, descending) < 0;
  });
  std::vector<std::string> out;
  for (const auto& b : books) out.push_back(b.uuid);
  return out;
}

TEST(CompareLibraryBooks, OrdersEachFieldWithTieBreakersAndPinsFirst) {
  // Recency keys are u1 900, u2 200, u3 50, u4 150 and u5 100, hence u3, u5, u4, u2, u1 ascending.
  const std::vector<db::LibraryBook> books = {
      make_book("u1", "apple", "Bob", 300, 100, 900),
      make_book("u2", "Banana", std::nullopt, 100, 200),
      make_book("u3", "Éclair", "alice", 300, 50, 0),
      make_book("u4", "APPLE", "bob", 200, 100, 150),
      make_book("u5", "apple", "Bob", 300, 100, std::nullopt),
      make_book("u9", "zzz", "Zed", 1, 10, 5000, /*pinned=*/true),
  };
  struct Case {
    LibrarySortField field;
    bool descending;
    std::vector<std::string> expected;
  };
  // In the size rows u3, u1 and u5 tie at 300; added_at 50 puts u3 ahead of the two at 100.
  const std::vector<Case> cases = {
      // Equal titles fall back to added_at, then uuid; É sorts as é.
      {LibrarySortField::kTitle, false, {"u9", "u1", "u4", "u5", "u2", "u3"}},
      {LibrarySortField::kTitle, true, {"u9", "u3", "u2", "u5", "u4", "u1"}},
      // Never read (absent or 0) falls back to added_at among the read books.
      {LibrarySortField::kRecentRead, false, {"u9", "u3", "u5", "u4", "u2", "u1"}},
      {LibrarySortField::kRecentRead, true, {"u9", "u1", "u2", "u4", "u5", "u3"}},
      {LibrarySortField::kAddedTime, false, {"u9", "u3", "u1", "u4", "u5", "u2"}},
      // An absent author sorts as the empty text.
      {LibrarySortField::kAuthor, false, {"u9", "u2", "u3", "u1", "u4", "u5"}},
      {LibrarySortField::kSize, false, {"u9", "u2", "u4", "u3", "u1", "u5"}},
      {LibrarySortField::kSize, true, {"u9", "u5", "u1", "u3", "u4", "u2"}},
      {LibrarySortField::kManual, false, {"u9", "u1", "u2", "u3", "u4", "u5"}},
      {LibrarySortField::kManual, true, {"u9", "u5", "u4", "u3", "u2", "u1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted_uuids(books, c.field, c.descending), c.expected)
        << domain::library_sort_field_name(c.field) << (c.descending ? " desc" : " asc");
  }
}

}  // namespace
}  // namespace bq::library::queries
