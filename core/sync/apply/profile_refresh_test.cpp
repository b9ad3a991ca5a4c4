/*
 * Checks which highlight evidence a refresh retires, what it derives again and that empty lists
 * change nothing. Evidence rows are seeded directly with source ids that hold the source, the book
 * and a last part, separated by colons. Results are read from the rows still active afterwards.
 */
#include "core/sync/apply/profile_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::apply {
namespace {

class ProfileRefreshTest : public local_state::test_support::LocalStateTest {
 protected:
  // No stored highlight backs this row, so once retired it is not derived again. The doubled
  // braces are fmt's escape for a literal pair.
  void evidence(std::string_view uuid, std::string_view source_id) {
    exec(fmt::format(
        "INSERT INTO user_profile_evidence (uuid, source_type, source_id, "
        "occurred_at, captured_at, base_weight, half_life_days, text_snapshot, metadata_json, "
        "active) VALUES ('{}', 'highlight', '{}', 1, 1, 1, 1, 't', '{{}}', 1)",
        uuid, source_id));
  }
};

TEST_F(ProfileRefreshTest, HighlightEvidenceIsRetiredByTheExactBookPrefixOnly) {
  // "b%" and "b_" would reach both other books through a LIKE pattern.
  evidence("e1", "highlight:reader:b%:aaa");
  evidence("e2", "highlight:reader:b1:bbb");
  evidence("e3", "highlight:kindle:bx:ccc");
  evidence("e4", "highlight:kindle:b_:ddd");
  evidence("e5", "highlight:reader:b%x:eee");
  evidence("e6", "highlight:reader:B%:fff");
  const std::vector<std::string> books = {"b%", "b_"};
  auto status = deactivate_deleted_profile_evidence(conn_, books, 100);
  ASSERT_TRUE(status) << status.error().display();
  // Only e1 and e4 name the given books exactly. e5 has an x where the colon should follow, and e6
  // differs in case, which SQLite's LIKE ignores by default for ASCII letters.
  EXPECT_EQ(text("SELECT group_concat(uuid, ',') FROM (SELECT uuid FROM user_profile_evidence "
                 "WHERE active = 1 ORDER BY uuid)"),
            "e2,e3,e5,e6");
}

TEST_F(ProfileRefreshTest, HighlightEvidenceIsDerivedAgainFromTheLiveHighlights) {
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One')");
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
      "created_at, updated_at, deleted_at) VALUES ('live', 'b1', 'reader', 'cfi-live', 'kept "
      "words', 'yellow', 1, 2, NULL), ('gone', 'b1', 'reader', 'cfi-gone', 'gone words', "
      "'yellow', 1, 2, 3)");
  evidence("stale", "highlight:reader:b1:stale");
  // The book is listed twice to show that a duplicate adds no second evidence row.
  const std::vector<std::string> books = {"b1", "b1"};
  ASSERT_TRUE(deactivate_deleted_profile_evidence(conn_, books, 100));
  // One row remains: the stale one is retired and the deleted highlight yields nothing.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1"), 1);
  EXPECT_EQ(text("SELECT text_snapshot || '/' || book_uuid || '/' || captured_at FROM "
                 "user_profile_evidence WHERE active = 1"),
            "kept words/b1/100");
  // Deriving again with nothing changed only moves the capture time.
  ASSERT_TRUE(deactivate_deleted_profile_evidence(conn_, books, 200));
  EXPECT_EQ(text("SELECT text_snapshot || '/' || captured_at FROM user_profile_evidence WHERE "
                 "active = 1"),
            "kept words/200");
}

TEST_F(ProfileRefreshTest, EmptyListsTouchNothing) {
  evidence("e1", "highlight:reader:b1:aaa");
  ASSERT_TRUE(deactivate_deleted_profile_evidence(conn_, {}, 100));
  ASSERT_TRUE(finish_notes_apply(conn_, {}, 100));
  ASSERT_TRUE(finish_ask_book_apply(conn_, {}, 100));
  // Refreshing b1 would have retired this row, as it has no live highlight.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1"), 1);
}

}  // namespace
}  // namespace bq::sync::apply
