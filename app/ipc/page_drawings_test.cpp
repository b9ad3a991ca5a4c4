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

}  // namespace
}  // namespace bq::app
