#include "app/ipc/page_drawings.h"

#include <gtest/gtest.h>

#include <set>

namespace bq::app {
namespace {

TEST(PageDrawings, KeepsTheLatestUnderNamesOfTheirOwnAndLetsTheOldestGo) {
  PageDrawings drawings;
  std::vector<std::string> names;
  for (std::uint8_t i = 0; i < PageDrawings::kKept + 2; ++i)
    names.push_back(drawings.keep({i, 42}));
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  for (const std::string& name : names) {
    ASSERT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  }
  // The two oldest went; the others are found with their own bytes.
  EXPECT_EQ(drawings.find(names[0]), nullptr);
  EXPECT_EQ(drawings.find(names[1]), nullptr);
  for (std::size_t i = 2; i < names.size(); ++i) {
    auto bytes = drawings.find(names[i]);
    ASSERT_NE(bytes, nullptr) << i;
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), 42}));
  }
  // A name that was never given, a prefix of a kept one, or none at all.
  EXPECT_EQ(drawings.find(std::string(32, '0')), nullptr);
  EXPECT_EQ(drawings.find(names.back().substr(0, 31)), nullptr);
  EXPECT_EQ(drawings.find(""), nullptr);
}

TEST(PageDrawings, ReleasedDrawingsGoAndTheirBytesLiveWhileRead) {
  PageDrawings drawings;
  const std::string first = drawings.keep({1});
  const std::string second = drawings.keep({2});
  const auto reading = drawings.find(first);
  drawings.release(first);
  drawings.release(first);
  drawings.release("");
  EXPECT_EQ(drawings.find(first), nullptr);
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(*reading, std::vector<std::uint8_t>{1});
  ASSERT_NE(drawings.find(second), nullptr);
  EXPECT_EQ(*drawings.find(second), std::vector<std::uint8_t>{2});
  // The room released is the next drawings': none of the kept ones goes.
  std::vector<std::string> more;
  for (std::uint8_t i = 0; i + 1 < PageDrawings::kKept; ++i) more.push_back(drawings.keep({i}));
  EXPECT_NE(drawings.find(second), nullptr);
  for (const std::string& name : more) EXPECT_NE(drawings.find(name), nullptr);
}

TEST(PagePictures, FindsTheLatestPicturesByBookPageAndSize) {
  PagePictures pictures;
  const auto picture = [](const char* book, int page, int width, std::uint8_t value) {
    return PagePictures::Picture{book, page, width, 2, std::vector<std::uint8_t>(width * 8, value)};
  };
  pictures.keep(picture("a", 1, 3, 1));
  pictures.keep(picture("a", 2, 3, 2));
  // The same page at the same size again takes the place of the one kept.
  pictures.keep(picture("a", 2, 3, 3));
  struct Case {
    const char* book;
    int page, width, height;
    int value;  // 0: none found
  };
  const Case found[] = {
      {"a", 1, 3, 2, 1},
      {"a", 2, 3, 2, 3},
      // Another book, page or size is never taken for it.
      {"b", 1, 3, 2, 0},
      {"a", 3, 3, 2, 0},
      {"a", 1, 4, 2, 0},
      {"a", 1, 3, 3, 0},
  };
  for (const Case& c : found) {
    SCOPED_TRACE(testing::Message()
                 << c.book << " " << c.page << " " << c.width << "x" << c.height);
    const auto got = pictures.find(c.book, c.page, c.width, c.height);
    if (!c.value) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->png, std::vector<std::uint8_t>(c.width * 8, c.value));
  }
  // Past the most kept, another book's picture goes first, then the page
  // farthest from the one kept; one held while it goes lives on.
  static_assert(PagePictures::kKept == 3);
  pictures.keep(picture("b", 1, 3, 4));
  const auto held = pictures.find("a", 1, 3, 2);
  pictures.keep(picture("a", 3, 3, 5));
  EXPECT_EQ(pictures.find("b", 1, 3, 2), nullptr);
  EXPECT_NE(pictures.find("a", 1, 3, 2), nullptr);
  pictures.keep(picture("a", 4, 3, 6));
  EXPECT_EQ(pictures.find("a", 1, 3, 2), nullptr);
  EXPECT_NE(pictures.find("a", 2, 3, 2), nullptr);
  EXPECT_NE(pictures.find("a", 3, 3, 2), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->png.front(), 1);
}

// Reading on and back, the pages beside the one just drawn stay: the page
// farthest from it goes, another size of the pages before any.
TEST(PagePictures, KeepsThePagesBesideTheOneJustDrawn) {
  const auto pages_after = [](const std::vector<std::pair<int, int>>& drawn) {
    PagePictures pictures;
    for (const auto& [page, width] : drawn)
      pictures.keep({"a", page, width, 1, std::vector<std::uint8_t>(width * 4, 1), {}});
    std::vector<std::string> kept;
    for (int page = 0; page < 10; ++page) {
      for (int width : {3, 4}) {
        if (pictures.find("a", page, width, 1))
          kept.push_back(std::to_string(page) + (width == 4 ? "'" : ""));
      }
    }
    return kept;
  };
  using Kept = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> drawn;
    Kept kept;
  };
  const Case cases[] = {
      {"reading on", {{1, 3}, {2, 3}, {3, 3}, {4, 3}}, Kept{"2", "3", "4"}},
      // Turned back from 5 to 3: the page before it drawn, the one after
      // (4) stays and 5, the farthest, goes.
      {"turning back", {{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {2, 3}}, Kept{"2", "3", "4"}},
      {"back past the pages read", {{5, 3}, {6, 3}, {7, 3}, {4, 3}, {3, 3}}, Kept{"3", "4", "5"}},
      // Zoomed: the pages at the old size go before the new size's.
      {"zoomed", {{1, 3}, {2, 3}, {3, 3}, {2, 4}, {3, 4}}, Kept{"2'", "3", "3'"}},
      // As far on both sides: the older of the two goes.
      {"a jump between them", {{1, 3}, {5, 3}, {4, 3}, {3, 3}}, Kept{"3", "4", "5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pages_after(c.drawn), c.kept) << c.what;
}

// A page is found by the box it was drawn to fit, as the reader asks for it.
TEST(PagePictures, FindsAPageByTheBoxItWasDrawnFor) {
  PagePictures pictures;
  pictures.keep({"a", 2, 3, 1, std::vector<std::uint8_t>(12, 1), {300, 400, 2}});
  EXPECT_NE(pictures.find_drawn("a", 2, {300, 400, 2}), nullptr);
  EXPECT_EQ(pictures.find_drawn("a", 2, {300, 400, 1}), nullptr);
  EXPECT_EQ(pictures.find_drawn("a", 2, {300, 401, 2}), nullptr);
  EXPECT_EQ(pictures.find_drawn("a", 3, {300, 400, 2}), nullptr);
  EXPECT_EQ(pictures.find_drawn("b", 2, {300, 400, 2}), nullptr);
}

}  // namespace
}  // namespace bq::app
