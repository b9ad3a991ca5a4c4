/*
 * Tests manual shelf moves by setting exact positions and checking where the moved item lands.
 * Covered are midpoints, both ends of the order, mixed signs, renumbering when no gap is left, and
 * refusals that must leave the order and its revision alone. The expected numbers rely on a
 * position step of 1048576.
 */
#include "core/library/mutations/manual_order_move.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/library/mutations/mutations_test_support.h"
#include "core/library/queries/library_order.h"

namespace bq::library::mutations {
namespace {

class ManualOrderMoveTest : public test_support::MutationsTest {
 protected:
  // Books a, b, c and folder f, at the given positions.
  void order(std::vector<std::pair<std::string, int64_t>> positions) {
    add_book("a", "A", 1);
    add_book("b", "B", 2);
    add_book("c", "C", 3);
    add_folder("f", "F", 4);
    // The order rows must exist before the updates below, which would otherwise match nothing.
    ASSERT_TRUE(library::queries::ensure_library_manual_order(conn_));
    for (const auto& [uuid, position] : positions) {
      exec(fmt::format("UPDATE library_manual_order SET position = {} WHERE uuid = '{}'", position,
                       uuid));
    }
  }
  int64_t revision() { return count("SELECT revision FROM library_manual_state"); }
  // Looks up by uuid alone, which is enough because no book and folder share a uuid here.
  int64_t position(std::string_view uuid) {
    return count(fmt::format("SELECT position FROM library_manual_order WHERE uuid = '{}'", uuid));
  }
  // Takes the revision at the time of the call, so a move built here is up to date when used at
  // once.
  ManualOrderMove move(std::string kind, std::string uuid, std::string target_kind,
                       std::string target, bool after) {
    return {std::move(kind),   std::move(uuid), std::move(target_kind),
            std::move(target), after,           revision()};
  }
};

TEST_F(ManualOrderMoveTest, NewPositionsBetweenAndBeyondNeighbours) {
  // After a: (1048576 + 2097152) / 2 = 1572864. After f: c itself is the only row beyond and is
  // ignored, so the result is one step past f. Before a: nothing is lower, so 1048576 - 1048576 =
  // 0.
  struct Case {
    std::string target;
    bool after;
    int64_t expected;
  };
  // a=1048576, b=2097152, f=3145728; c is the item moved.
  for (const Case& c : std::vector<Case>{{"a", true, 1572864},
                                         {"f", true, 3145728 + 1048576},
                                         {"a", false, 0},
                                         {"b", false, 1572864}}) {
    // Each case needs a new setup, since order() adds the same books and folder again.
    SetUp();
    order({{"a", 1048576}, {"b", 2097152}, {"c", 9437184}, {"f", 3145728}});
    const std::string kind = c.target == "f" ? "folder" : "book";
    const int64_t before = revision();
    auto next = move_library_item(conn_, move("book", "c", kind, c.target, c.after));
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(*next, before + 1);
    EXPECT_EQ(position("c"), c.expected) << c.target << c.after;
  }
}

TEST_F(ManualOrderMoveTest, OppositeSignsAverageTowardZero) {
  // The gap from -3 to 6 is 9, so no renumbering is needed, and the sum 3 halves to 1.
  order({{"a", -3}, {"b", 6}, {"c", 100}, {"f", 200}});
  ASSERT_TRUE(move_library_item(conn_, move("book", "c", "book", "a", true)));
  EXPECT_EQ(position("c"), 1);
}

TEST_F(ManualOrderMoveTest, AdjacentNeighboursRenumberEveryRowFirst) {
  // Nothing fits between 10 and 11. Renumbering puts a, b, f and c at one to four steps, and c
  // then moves to the middle between a and b.
  order({{"a", 10}, {"b", 11}, {"f", 12}, {"c", 13}});
  ASSERT_TRUE(move_library_item(conn_, move("book", "c", "book", "a", true)));
  EXPECT_EQ(position("a"), 1048576);
  EXPECT_EQ(position("b"), 2 * 1048576);
  EXPECT_EQ(position("f"), 3 * 1048576);
  EXPECT_EQ(position("c"), 1572864);
}

TEST_F(ManualOrderMoveTest, RefusedMovesChangeNothing) {
  order({{"a", 1}, {"b", 1000}, {"c", 2000}, {"f", 3000}});
  exec("UPDATE books SET is_pinned = 1 WHERE uuid = 'a'");
  // Used to build the cases by hand, because the first needs an outdated revision that the move()
  // helper cannot give.
  const int64_t current = revision();
  struct Case {
    ManualOrderMove move;
    std::string message;
  };
  // One case for each check, in the order in which the move makes them; the missing item is tried
  // both as the one moved and as the target.
  const std::vector<Case> cases = {
      {{"book", "c", "book", "b", true, current - 1},
       "library manual order changed; refresh and retry"},
      {{"book", "zz", "book", "b", true, current}, "library item no longer exists"},
      {{"book", "c", "folder", "zz", true, current}, "library item no longer exists"},
      {{"book", "a", "folder", "f", true, current}, "cannot move across library pin groups"},
  };
  for (const Case& c : cases) {
    auto result = move_library_item(conn_, c.move);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().display(), c.message);
  }
  EXPECT_EQ(revision(), current);
  EXPECT_EQ(position("c"), 2000);
  // The refusals return after the transaction has begun, so this shows that an early return also
  // ends it.
  EXPECT_FALSE(conn_.in_transaction());

  // A move next to itself succeeds but does not raise the revision.
  auto itself = move_library_item(conn_, {"folder", "f", "folder", "f", false, current});
  ASSERT_TRUE(itself);
  EXPECT_EQ(*itself, current);
  EXPECT_EQ(revision(), current);
}

}  // namespace
}  // namespace bq::library::mutations
