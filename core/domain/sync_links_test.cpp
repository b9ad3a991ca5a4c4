/*
 * Exercises the three link helpers on small hand-built data: link lookup, book collection and
 * removal from an index.
 */
#include "core/domain/sync_links.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

// Fixes the kind and version 1, which the lookup does not read.
CloudFileBackedLinkChange link(std::string relation, CloudSyncEntityKey source,
                               CloudSyncEntityKey target, bool tombstone) {
  return {
      std::move(relation), "required_parent", std::move(source), std::move(target), 1, tombstone};
}

TEST(SyncLinksTest, FindLiveLinkSkipsTombstonesAndMatchesEitherEnd) {
  const CloudSyncEntityKey note{"note", "n1"};
  const CloudSyncEntityKey block{"note_block", "b1"};
  const CloudSyncEntityKey book{"book", "k1"};
  const std::vector<CloudFileBackedLinkChange> links = {
      link("required_parent.note", block, note, true),
      link("context.book", note, book, false),
  };
  // The first link also touches the note but is a tombstone, so the second one answers.
  EXPECT_EQ(find_live_link(links, note), (LiveLink{note, book, "context.book"}));
  EXPECT_EQ(find_live_link(links, book), (LiveLink{book, note, "context.book"}));
  // The block appears only in the tombstone.
  EXPECT_EQ(find_live_link(links, block), std::nullopt);
  EXPECT_EQ(find_live_link(links, CloudSyncEntityKey{"Note", "n1"}), std::nullopt);
}

TEST(SyncLinksTest, BookReferencesKeepRecordOrderAndOnlyBooks) {
  const std::vector<std::string> records = {"r1", "r2"};
  // Typed as std::function because template deduction does not consider a lambda's conversion to
  // it.
  std::function<std::vector<ProjectedReference>(const std::string&)> project =
      [](const std::string& r) {
        if (r == "r1") return std::vector<ProjectedReference>{{"book", "b2"}, {"note", "n"}};
        return std::vector<ProjectedReference>{{"Book", "x"}, {"book", "b1"}};
      };
  // "Book" and "note" are dropped, since the kind must equal "book" exactly; b2 stays before b1
  // because nothing is sorted.
  EXPECT_EQ(book_references(records, project), (std::vector<std::string>{"b2", "b1"}));
}

TEST(SyncLinksTest, TakeIndexedReferencesRemovesInKeyOrder) {
  std::map<CloudSyncEntityKey, int> index = {
      {{"note", "b"}, 1}, {{"note_block", "a"}, 2}, {{"note", "z"}, 3}};
  auto taken =
      take_indexed_references({{"note_block", "a"}, {"note", "b"}, {"note", "missing"}}, index);
  // "note" sorts before "note_block", so the first two keys come back swapped; the missing key
  // adds no entry.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].first, (CloudSyncEntityKey{"note", "b"}));
  EXPECT_EQ(taken[1].second, 2);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_TRUE(index.count({"note", "z"}));
}

}  // namespace
}  // namespace bq::domain
