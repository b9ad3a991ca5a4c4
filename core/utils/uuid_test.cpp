/*
 * Checks the random generators by drawing many values and testing their form and distinctness, and
 * the UUID check by a table of near misses. The generated UUIDs are also passed to is_lower_uuid,
 * so the generator and the check must agree on one form.
 */
#include "core/utils/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace bq {
namespace {

TEST(NewUuidString, RandomVersion4LowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid_string();
    // An ASSERT, since the fixed indexes used below need the full length.
    ASSERT_EQ(id.size(), 36u);
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_TRUE(is_lower_uuid(id)) << id;
    // Index 14 opens the third group and holds the version digit.
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 opens the fourth group; the variant fixes its top two bits to 10, which leaves 8,
    // 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(RandomAlphanumerics, LettersAndDigitsOfTheLengthAsked) {
  EXPECT_EQ(random_alphanumerics(0), "");
  std::set<std::string> seen;
  std::set<char> letters;
  for (int i = 0; i < 200; ++i) {
    const std::string name = random_alphanumerics(6);
    ASSERT_EQ(name.size(), 6u);
    for (char c : name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
          << name;
      letters.insert(c);
    }
    seen.insert(name);
  }
  // 62^6 names: 200 drawn are all apart, and they use most of the alphabet.
  EXPECT_EQ(seen.size(), 200u);
  // 200 names of 6 make 1200 draws from 62 characters.
  EXPECT_GT(letters.size(), 50u);
}

TEST(IsLowerUuid, OnlyTheHyphenatedLowerCaseForm) {
  const std::pair<const char*, bool> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-d9cb-469f-a165-70867728950e", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_lower_uuid(text), expected) << text;
}

}  // namespace
}  // namespace bq
