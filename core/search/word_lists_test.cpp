#include "core/search/word_lists.h"

#include <gtest/gtest.h>

namespace bq::search {
namespace {

std::shared_ptr<const WordList> list_of(size_t postings, uint64_t revision = 1) {
  auto list = std::make_shared<WordList>();
  list->revision = revision;
  list->documents = static_cast<uint32_t>(postings);
  list->ids.resize(postings);
  list->counts.resize(postings);
  list->lengths.resize(postings);
  return list;
}

// The lists kept stay within their bound, the one used longest ago going
// first, and a list let go of stays whole for whoever still reads it.
TEST(WordListsTest, KeepsTheListsUsedLatestWithinTheBound) {
  WordLists lists;
  // A quarter of the bound each: the fifth lets the oldest go.
  const size_t postings = WordLists::kMaxBytes / 4 / (3 * sizeof(uint32_t)) - 64;
  for (const char* term : {"a", "b", "c", "d"}) lists.keep(term, list_of(postings));
  ASSERT_TRUE(lists.find("a", 1));
  const std::shared_ptr<const WordList> read = lists.find("b", 1);
  ASSERT_TRUE(read);
  // "c" was used longest ago ("a" and "b" were looked up since).
  lists.keep("e", list_of(postings));
  EXPECT_FALSE(lists.find("c", 1));
  for (const char* term : {"a", "b", "d", "e"}) EXPECT_TRUE(lists.find(term, 1)) << term;
  EXPECT_LE(lists.bytes(), WordLists::kMaxBytes);
  // Too large to keep at all: the others stay.
  lists.keep("huge", list_of(WordLists::kMaxBytes / 8));
  EXPECT_FALSE(lists.find("huge", 1));
  EXPECT_EQ(read->ids.size(), postings);
  // A list read at another revision holds nothing for this one, and takes
  // the place of the word's list.
  EXPECT_FALSE(lists.find("a", 2));
  const size_t before = lists.bytes();
  lists.keep("a", list_of(postings, 2));
  EXPECT_TRUE(lists.find("a", 2));
  EXPECT_FALSE(lists.find("a", 1));
  EXPECT_EQ(lists.bytes(), before);
}

}  // namespace
}  // namespace bq::search
