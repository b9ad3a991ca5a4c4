/*
 * Checks the text form of page cursors, the projection revision that decides whether a cursor is
 * still current, and the transaction a page is read in. The text tests work on strings alone: a
 * cursor is encoded and its base64url layer opened to compare the JSON, and handmade JSON is
 * decoded. The fixture adds a database connection, so that revisions can be compared before and
 * after a row changes and transactions can be opened and closed.
 */
#include "core/library/queries/library_page_cursor.h"

#include <gtest/gtest.h>

#include "core/library/queries/cursor_codec.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

TEST(LibraryPageCursorText, RoundTripsAndWritesKeysInOrder) {
  const LibraryPageCursor cursor{LibrarySortField::kTitle, LibrarySortOrder::kAscending, "b-1",
                                 "pin:0", std::string("tag:x")};
  const std::string text = encode_library_page_cursor(cursor);
  // The JSON is compared as one string, so a changed key order, an added space or a renamed enum
  // text fails here even where decoding would still return an equal cursor.
  EXPECT_EQ(
      *base64url_decode(text),
      R"({"field":"title","order":"ascending","last_uuid":"b-1","revision":"pin:0","scope":"tag:x"})");
  auto decoded = decode_library_page_cursor(text);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(*decoded, cursor);
}

TEST(LibraryPageCursorText, AcceptsMissingScopeArrayFormAndUnknownKeys) {
  // Three spellings of a cursor without a scope: the key left out, the key null next to an unknown
  // key and outer spaces, and an array that gives the five values by position.
  for (
      const char* json :
      {R"({"field":"size","order":"descending","last_uuid":"u","revision":"r"})",
       R"( {"field":"size","order":"descending","last_uuid":"u","revision":"r","scope":null,"x":1} )",
       R"(["size","descending","u","r",null])"}) {
    auto decoded = decode_library_page_cursor(base64url_encode(json));
    ASSERT_TRUE(decoded) << json << ": " << decoded.error().display();
    EXPECT_EQ(decoded->field, LibrarySortField::kSize) << json;
    EXPECT_FALSE(decoded->scope) << json;
  }
}

TEST(LibraryPageCursorText, RefusesMalformedText) {
  const std::string good =
      R"({"field":"size","order":"descending","last_uuid":"u","revision":"r"})";
  // Each entry spoils one thing: base64 padding, text after the object, a capital in the field
  // value, a repeated key, no last_uuid, an array that is too short, characters outside the
  // alphabet, and empty input. They share one message, so it does not tell a caller which of them
  // occurred.
  const std::vector<std::string> bad = {
      base64url_encode(good) + "=",
      base64url_encode(good + " x"),
      base64url_encode(R"({"field":"Size","order":"descending","last_uuid":"u","revision":"r"})"),
      base64url_encode(
          R"({"field":"size","field":"size","order":"descending","last_uuid":"u","revision":"r"})"),
      base64url_encode(R"({"field":"size","order":"descending","revision":"r"})"),
      base64url_encode("[1,2]"),
      "not base64!",
      "",
  };
  for (const std::string& text : bad) {
    auto decoded = decode_library_page_cursor(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().display(), "invalid library page cursor") << text;
  }
}

class ProjectionRevisionTest : public test_support::QueriesTest {};

TEST_F(ProjectionRevisionTest, EmptyLibraryHasZeroComponents) {
  auto revision = library_projection_revision(conn_, LibrarySortField::kTitle);
  ASSERT_TRUE(revision) << revision.error().chain();
  EXPECT_EQ(*revision, "pin:0:0:0:0:0:stats-independent:0:0:0:0:0");
  auto recent = library_projection_revision(conn_, LibrarySortField::kRecentRead);
  ASSERT_TRUE(recent);
  EXPECT_EQ(*recent, "pin:0:0:0:0:0:recent:0:0:0:0:0:0:0:0:0:0");
  // The manual revision is checked by its prefix alone, unlike the two full strings above.
  auto manual = library_projection_revision(conn_, LibrarySortField::kManual);
  ASSERT_TRUE(manual) << manual.error().chain();
  EXPECT_TRUE(manual->starts_with("manual:")) << *manual;
}

TEST_F(ProjectionRevisionTest, StatisticsMoveOnlyTheRecentReadRevision) {
  add_book("a", "A", 10);
  const auto title_before = *library_projection_revision(conn_, LibrarySortField::kTitle);
  const auto recent_before = *library_projection_revision(conn_, LibrarySortField::kRecentRead);
  // The book exists before both revisions are taken, so the reading is the sole change between the
  // comparisons.
  add_read("a", 50);
  EXPECT_EQ(*library_projection_revision(conn_, LibrarySortField::kTitle), title_before);
  EXPECT_NE(*library_projection_revision(conn_, LibrarySortField::kRecentRead), recent_before);
}

TEST_F(ProjectionRevisionTest, ValidationRefusesAnyMismatchAsStale) {
  const LibraryPageCursor cursor{LibrarySortField::kTitle, LibrarySortOrder::kAscending, "u", "r",
                                 std::nullopt};
  const std::string text = encode_library_page_cursor(cursor);
  EXPECT_TRUE(validate_library_page_cursor(text, LibrarySortField::kTitle,
                                           LibrarySortOrder::kAscending, "r", std::nullopt));
  struct Case {
    LibrarySortField field;
    LibrarySortOrder order;
    const char* revision;
    std::optional<std::string> scope;
  };
  // Each case departs from the accepted call in one argument: field, order, revision, then scope,
  // where a cursor without a scope meets a request for tag:x.
  for (const Case& c :
       {Case{LibrarySortField::kAuthor, LibrarySortOrder::kAscending, "r", {}},
        Case{LibrarySortField::kTitle, LibrarySortOrder::kDescending, "r", {}},
        Case{LibrarySortField::kTitle, LibrarySortOrder::kAscending, "r2", {}},
        Case{LibrarySortField::kTitle, LibrarySortOrder::kAscending, "r", "tag:x"}}) {
    auto result = validate_library_page_cursor(text, c.field, c.order, c.revision, c.scope);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "library page cursor is stale");
  }
}

TEST_F(ProjectionRevisionTest, PageTransactionRollsBackOnlyWhatItBegan) {
  {
    auto page = PageReadTransaction::begin(conn_);
    ASSERT_TRUE(page);
    EXPECT_TRUE(conn_.in_transaction());
  }
  EXPECT_FALSE(conn_.in_transaction());
  // With a transaction already open, begin must join it and the end of the inner block must leave
  // it open. The closing ROLLBACK ends the one the test began itself.
  exec("BEGIN");
  { auto page = PageReadTransaction::begin(conn_); }
  EXPECT_TRUE(conn_.in_transaction());
  exec("ROLLBACK");
}

}  // namespace
}  // namespace bq::library::queries
