/*
 * Drives the highlight operations (delete, remove by range, clear, restyle, move, list) against
 * the fixture's database and checks what they leave behind. Tests seed rows with the fixture
 * helpers, call an operation with an explicit time, then compare the returned rows with the stored
 * ones. A change to a highlight also reaches the excerpts in note_blocks, the profile evidence and
 * the sync intents, so those are checked beside the highlight row. Intents pile up within a test,
 * which is why several tests empty cloud_sync_intents between steps. An unknown highlight is a
 * successful empty result, while an unknown book is an error.
 */
#include "core/library/books/highlights.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/library/books/books_test_support.h"
#include "core/library/books/highlight_page.h"
#include "core/library/profile/profile_evidence.h"

namespace bq::library::books {
namespace {

// Two books let a test tell a change scoped to its book from one that spills over: b1 has the
// author that the evidence and page tests read back, and b2 holds highlights that calls on b1 must
// leave alone.
class HighlightsTest : public test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    add_book("b1", "One", 1, 0, false, "Ann");
    add_book("b2", "Two", 1);
  }

  // Seeds evidence for a range under the source id that profile::highlight_evidence_source_id
  // derives from book and range, which is how the operations and the other queries find it. The
  // uuid is "ev-" plus the range, so a test can name this exact row later. A failed ASSERT only
  // leaves this helper; the calling test runs on.
  void add_evidence(std::string_view book, std::string_view range) {
    auto stmt = conn_.prepare(
        "INSERT INTO user_profile_evidence(uuid, source_type, source_id, book_uuid, occurred_at, "
        "captured_at, base_weight, half_life_days) VALUES(?1, 'highlight', ?2, ?3, 1, 1, 1, 30)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(std::string("ev-") + std::string(range),
                   profile::highlight_evidence_source_id(book, std::string(range)), book);
    ASSERT_TRUE(stmt->run());
  }

  std::string payload_of(std::string_view block) {
    return text(fmt::format("SELECT payload_json FROM note_blocks WHERE block_uuid = '{}'", block));
  }
};

TEST_F(HighlightsTest, SoftDeleteUnlinksLiveExcerptsAndWithdrawsEvidence) {
  add_highlight("h1", "b1", "epubcfi(/6/2)", 10);
  add_note("n1", "b1");
  add_excerpt("live", "n1", "h1", "b1");
  add_excerpt("trashed", "n1", "h1", "b1", true);
  add_evidence("b1", "epubcfi(/6/2)");
  exec(
      "INSERT INTO user_ai_profile_snapshots(profile_key, summary_json, updated_at, model, "
      "input_hash) VALUES('k', '{}', 1, 'm', 'h')");

  // Two layers are checked throughout: the result itself says whether the call worked, and the
  // optional inside it says whether a highlight was found. An unknown uuid works and finds
  // nothing.
  auto gone = soft_delete_highlight(conn_, "missing", 50);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  auto row = soft_delete_highlight(conn_, "h1", 50);
  // The streamed message is evaluated only when the assertion fails, so error() is not touched on
  // a result that holds a value.
  ASSERT_TRUE(row) << row.error().chain();
  ASSERT_TRUE(*row);
  // The returned row is the state before the deletion: no deletion time and still updated_at 10,
  // although the table already holds 50.
  EXPECT_EQ((*row)->deleted_at, std::nullopt);
  EXPECT_EQ((*row)->updated_at, 10);
  EXPECT_EQ(count("SELECT deleted_at FROM book_highlights WHERE uuid = 'h1'"), 50);
  EXPECT_EQ(text("SELECT sync_status FROM book_highlights WHERE uuid = 'h1'"), "pending");
  // Only the live excerpt loses its link and line colour; the trashed one below keeps pointing at
  // h1. json_extract yields NULL for an absent key as well as for a JSON null, so either form
  // passes.
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.highlight_uuid') FROM note_blocks "
                     "WHERE block_uuid = 'live'"),
            std::nullopt);
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.line_color') FROM note_blocks "
                     "WHERE block_uuid = 'live'"),
            std::nullopt);
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.highlight_uuid') FROM note_blocks "
                     "WHERE block_uuid = 'trashed'"),
            "h1");
  // The evidence row stays in the table with active set to 0, whereas the AI profile snapshot is
  // removed outright.
  EXPECT_EQ(count("SELECT active FROM user_profile_evidence"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_ai_profile_snapshots"), 0);

  // A second deletion renews the time and reports the row as it was.
  auto again = soft_delete_highlight(conn_, "h1", 70);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->deleted_at, 50);
  EXPECT_EQ(count("SELECT deleted_at FROM book_highlights WHERE uuid = 'h1'"), 70);
}

TEST_F(HighlightsTest, DeleteByUuidRecordsOneStructuredChange) {
  add_highlight("h1", "b1", "r1", 10);
  auto removed = delete_highlight_by_uuid(conn_, "h1", 20);
  ASSERT_TRUE(removed && *removed);
  auto recorded = intents();
  ASSERT_EQ(recorded.size(), 1u);
  // The coalesce key names the book and the entity key names the highlight, so the two must not be
  // mixed up when the intent format changes.
  EXPECT_EQ(recorded[0].coalesce_key, "structured:b1");
  EXPECT_EQ(recorded[0].entity_keys, std::vector<std::string>{"highlight:h1"});

  // Clears the intent of the first deletion, so the empty check below speaks only for the unknown
  // uuid.
  exec("DELETE FROM cloud_sync_intents");
  auto none = delete_highlight_by_uuid(conn_, "nope", 20);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(intents().empty());
}

TEST_F(HighlightsTest, RemovalByRangeUsesTheTrimmedRange) {
  add_highlight("h1", "b1", "epubcfi(/6/2)", 10);
  add_note("n1", "b1");
  add_excerpt("x1", "n1", "h1", "b1");

  // A range with no highlight in an existing book is not an error and must not record an intent;
  // only the unknown book at the end of this test fails.
  auto none = remove_book_highlight(conn_, "b1", "epubcfi(/6/9)", 30);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(intents().empty());

  // Spaces in front and a newline behind are trimmed before the lookup, so this still finds the
  // range stored for h1.
  auto removed = remove_book_highlight(conn_, "b1", "  epubcfi(/6/2)\n", 30);
  ASSERT_TRUE(removed && *removed) << (removed ? "" : removed.error().chain());
  EXPECT_EQ((*removed)->uuid, "h1");
  EXPECT_EQ(count("SELECT deleted_at FROM book_highlights WHERE uuid = 'h1'"), 30);
  // The excerpt outlives its highlight: the block stays live and only its highlight_uuid is
  // cleared.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_blocks WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.highlight_uuid') FROM note_blocks"),
            std::nullopt);
  ASSERT_EQ(intents().size(), 1u);
  EXPECT_EQ(intents()[0].entity_keys, std::vector<std::string>{"highlight:h1"});

  auto unknown = remove_book_highlight(conn_, "missing", "r", 30);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "book not found");
}

TEST_F(HighlightsTest, ClearingASelection) {
  // `selection` is a single range, and `matching` is the list that replaces it when given.
  // `removed` holds the uuids expected to go, in no particular order, because the loop sorts them.
  struct Case {
    const char* name;
    const char* selection;
    std::vector<std::string> matching;
    std::vector<std::string> removed;
  };
  // In the last case the list is trimmed and its blank entries dropped, leaving r3 and r2. So h2
  // and h3 go, and h1 stays although r1 is the selection.
  const std::vector<Case> cases = {
      {"selection alone", " r1 ", {}, {"h1"}},
      {"selection matches nothing", "r9", {}, {}},
      {"blank selection", "  ", {}, {}},
      {"matching ranges override the selection", "r1", {" r3", "", "  ", "r2 "}, {"h2", "h3"}},
  };
  for (const auto& c : cases) {
    // The same uuids are inserted again for each case, so the rows and intents of the previous
    // case have to go first.
    exec("DELETE FROM book_highlights");
    exec("DELETE FROM cloud_sync_intents");
    add_highlight("h3", "b1", "r3", 5);
    add_highlight("h1", "b1", "r1", 10);
    add_highlight("h2", "b1", "r2", 20);
    // Shares range r2 with h2 but belongs to b2, so the last case would delete it if the lookup
    // ignored the book.
    add_highlight("other", "b2", "r2", 20);
    auto removed = clear_highlight_selection(conn_, "b1", c.selection, c.matching, 40);
    ASSERT_TRUE(removed) << c.name << ": " << removed.error().chain();
    std::vector<std::string> uuids;
    std::vector<std::string> keys;
    for (const auto& h : *removed) {
      uuids.push_back(h.uuid);
      keys.push_back("highlight:" + h.uuid);
      // As with a single deletion, the rows come back as they were before it.
      EXPECT_EQ(h.deleted_at, std::nullopt) << c.name;
    }
    std::vector<std::string> expected = c.removed;
    // Orders the expected uuids by the creation times given above: h3 is 5, h1 is 10 and anything
    // else is 20. For the last case {h2, h3} becomes {h3, h2}, the order in which the call must
    // return them.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return (a == "h3" ? 5 : a == "h1" ? 10 : 20) < (b == "h3" ? 5 : b == "h1" ? 10 : 20);
    });
    EXPECT_EQ(uuids, expected) << c.name;
    if (expected.empty()) {
      EXPECT_TRUE(intents().empty()) << c.name;
    } else {
      // However many highlights go, one intent covers them all.
      ASSERT_EQ(intents().size(), 1u) << c.name;
      // The intent lists its keys in text order, not creation order: rows returned as h3, h2 are
      // recorded as highlight:h2, highlight:h3.
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(intents()[0].entity_keys, keys) << c.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE uuid = 'other' AND deleted_at "
                    "IS NULL"),
              1);
  }
  auto unknown = clear_highlight_selection(conn_, "missing", "r1", {}, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "book not found");
}

TEST_F(HighlightsTest, FreshSelectionStoresOneHighlight) {
  db::BookHighlightUpsert payload;
  payload.text = "quoted";
  payload.color = "blue";
  payload.cfi_range = "epubcfi(/6/2)";
  // With an empty list of matching ranges the payload's own range is used and a new highlight is
  // stored there.
  auto stored = apply_highlight_appearance(conn_, "b1", payload, {}, 10);
  ASSERT_TRUE(stored) << stored.error().chain();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].color, "blue");
  ASSERT_EQ(intents().size(), 1u);

  // With neither matching ranges nor a range in the payload there is no place for the highlight,
  // so the call fails instead of returning an empty list.
  payload.cfi_range.reset();
  payload.source_type = "reader";
  auto missing = apply_highlight_appearance(conn_, "b1", payload, {}, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "highlight cfi_range is required");
}

TEST_F(HighlightsTest, RestylingChangesOnlyWhatDiffers) {
  // This row already has the colour and style that the payload below asks for, so restyling it
  // must count as no change.
  add_highlight("same", "b1", "r1", 10, "blue", "underline");
  add_highlight("future", "b1", "r2", 10, "yellow", "highlight");
  // Puts the row's updated_at ahead of the time 100 passed below. The new stamp must still move
  // forward, so it becomes 500 + 1 = 501 and not 100.
  exec("UPDATE book_highlights SET updated_at = 500 WHERE uuid = 'future'");
  add_note("n1", "b1");
  add_excerpt("x1", "n1", "future", "b1");

  db::BookHighlightUpsert payload;
  payload.text = "ignored";
  payload.color = "blue";
  payload.style = "underline";
  auto unchanged = apply_highlight_appearance(conn_, "b1", payload, {"r1"}, 100);
  ASSERT_TRUE(unchanged) << unchanged.error().chain();
  EXPECT_TRUE(unchanged->empty());
  EXPECT_TRUE(intents().empty());

  // Both ranges match a highlight, but r1 already looks as requested. Only the r2 row is returned,
  // stamped and named in the intent.
  auto changed = apply_highlight_appearance(conn_, "b1", payload, {" r1 ", "r2"}, 100);
  ASSERT_TRUE(changed) << changed.error().chain();
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ((*changed)[0].uuid, "future");
  EXPECT_EQ((*changed)[0].updated_at, 501);
  EXPECT_EQ((*changed)[0].style, "underline");
  // The excerpt quoting the highlight is recoloured with it, and its payload stores the named
  // colour "blue" as a hex value.
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.line_color') FROM note_blocks"),
            "#82B1FF");
  // Rewriting an excerpt changes its note, so the note has to be marked for sync as well.
  EXPECT_EQ(text("SELECT sync_status FROM notes WHERE uuid = 'n1'"), "pending");
  ASSERT_EQ(intents().size(), 1u);
  EXPECT_EQ(intents()[0].entity_keys, std::vector<std::string>{"highlight:future"});

  // Without a style each highlight keeps its own.
  payload.style.reset();
  payload.color = "#00ff00";
  auto recoloured = apply_highlight_appearance(conn_, "b1", payload, {"r1"}, 100);
  ASSERT_TRUE(recoloured);
  ASSERT_EQ(recoloured->size(), 1u);
  // Hex colours are stored in upper case: "#00ff00" goes in and "#00FF00" comes back.
  EXPECT_EQ((*recoloured)[0].color, "#00FF00");
  EXPECT_EQ((*recoloured)[0].style, "underline");
}

TEST_F(HighlightsTest, EvidenceFollowsCreationRestylingAndDeletion) {
  const std::string id = profile::highlight_evidence_source_id("b1", std::string("epubcfi(/6/8)"));
  // Reads one value from the evidence row of this range. The argument is pasted into the SQL, so
  // it can be an expression as well as a column name, as with the cast and json_extract calls
  // below.
  const auto evidence = [&](const char* column) {
    return text(
        fmt::format("SELECT {} FROM user_profile_evidence WHERE source_id = '{}'", column, id));
  };
  db::BookHighlightUpsert payload;
  payload.text = "a  marked line";
  payload.color = "yellow";
  payload.cfi_range = "epubcfi(/6/8)";
  auto stored = apply_highlight_appearance(conn_, "b1", payload, {}, 10);
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_EQ(evidence("CAST(active AS TEXT)"), "1");
  // The snapshot text has its whitespace collapsed: the two spaces after "a" in the payload become
  // one.
  EXPECT_EQ(evidence("text_snapshot"), "a marked line");
  EXPECT_EQ(evidence("json_extract(metadata_json, '$.book_author')"), "Ann");
  // Kept so that the check after restyling can prove the same evidence row was updated and not
  // replaced by a new one.
  const std::string uuid = evidence("uuid");
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_profile_snapshots"), 7);

  payload.color = "blue";
  payload.style = "underline";
  ASSERT_TRUE(apply_highlight_appearance(conn_, "b1", payload, {"epubcfi(/6/8)"}, 20));
  EXPECT_EQ(evidence("json_extract(metadata_json, '$.style')"), "underline");
  EXPECT_EQ(evidence("uuid"), uuid);

  ASSERT_TRUE(delete_highlight_by_uuid(conn_, (*stored)[0].uuid, 30));
  EXPECT_EQ(evidence("CAST(active AS TEXT)"), "0");
  // The only evidence is now inactive, so the counts in the profile snapshots must add up to 0.
  EXPECT_EQ(count("SELECT SUM(evidence_count) FROM user_profile_snapshots"), 0);
}

TEST_F(HighlightsTest, MovingKeepsTheHighlightItsExcerptsAndEvidence) {
  add_highlight("h1", "b1", "epubcfi(/6/4!/4/2/4/6/1:3)", 10, "blue");
  // Already deleted, at time 20. It serves as a target that a move must refuse to touch.
  add_highlight("gone", "b1", "r-gone", 10, "yellow", "highlight", 20);
  add_highlight("other", "b2", "r-other", 10);
  add_note("n1", "b1");
  add_excerpt("x1", "n1", "h1", "b1");
  add_evidence("b1", "epubcfi(/6/4!/4/2/4/6/1:3)");
  const std::string to = "epubcfi(/6/4!/4/2/4/2/1:40)";

  // The new range is padded with spaces to show that it is trimmed before it is stored and
  // compared.
  auto moved = move_highlight(conn_, "b1", "h1", " " + to + " ", 100);
  ASSERT_TRUE(moved) << moved.error().chain();
  ASSERT_TRUE(*moved);
  EXPECT_EQ((*moved)->uuid, "h1");
  EXPECT_EQ((*moved)->cfi_range, to);
  EXPECT_EQ((*moved)->color, "blue");
  EXPECT_EQ((*moved)->updated_at, 100);
  EXPECT_EQ(text("SELECT sync_status FROM book_highlights WHERE uuid = 'h1'"), "pending");
  // The excerpt follows the move: its copy of the range is rewritten while its link to h1 stays.
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.cfi_range') FROM note_blocks "
                     "WHERE block_uuid = 'x1'"),
            to);
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.highlight_uuid') FROM note_blocks "
                     "WHERE block_uuid = 'x1'"),
            "h1");
  EXPECT_EQ(text("SELECT sync_status FROM notes WHERE uuid = 'n1'"), "pending");
  // The evidence of the old range is withdrawn and the new range's written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1 AND source_id = '" +
                  profile::highlight_evidence_source_id("b1", to) + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1 AND uuid = "
                  "'ev-epubcfi(/6/4!/4/2/4/6/1:3)'"),
            0);
  ASSERT_EQ(intents().size(), 1u);
  EXPECT_EQ(intents()[0].entity_keys, std::vector<std::string>{"highlight:h1"});
  // The move rewrites the row in place, so b1 still has just h1 and the deleted one; a delete
  // followed by an insert would leave three rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE book_uuid = 'b1'"), 2);

  // No change: the same range again, a deleted highlight, another book's,
  // or an unknown one; each leaves its row as it was.
  exec("DELETE FROM cloud_sync_intents");
  for (const auto& [book, uuid, range] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"b1", "h1", to},
                                                                      {"b1", "gone", "r-new"},
                                                                      {"b1", "other", "r-new"},
                                                                      {"b1", "nope", "r-new"}}) {
    // The later time 200 alone is no reason to write: moving h1 to the range it already has
    // returns an empty optional, like the three targets that cannot be moved.
    auto none = move_highlight(conn_, book, uuid, range, 200);
    ASSERT_TRUE(none) << uuid;
    EXPECT_FALSE(*none) << uuid;
  }
  EXPECT_EQ(text("SELECT cfi_range FROM book_highlights WHERE uuid = 'other'"), "r-other");
  EXPECT_EQ(text("SELECT cfi_range FROM book_highlights WHERE uuid = 'gone'"), "r-gone");
  EXPECT_TRUE(intents().empty());

  for (const auto& [book, range, error] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"b1", "  ", "highlight cfi_range is required"}, {"nope", "r", "book not found"}}) {
    auto failed = move_highlight(conn_, book, "h1", range, 300);
    ASSERT_FALSE(failed) << book;
    // Searches the whole error chain for the message, so the test does not depend on which level
    // of the chain carries it.
    EXPECT_NE(failed.error().chain().find(error), std::string::npos) << failed.error().chain();
  }
  EXPECT_EQ(text("SELECT cfi_range FROM book_highlights WHERE uuid = 'h1'"), to);
}

TEST_F(HighlightsTest, RestylingErrors) {
  add_highlight("h1", "b1", "r1", 10);
  struct Case {
    const char* book;
    const char* color;
    std::optional<std::string> style;
    const char* message;
  };
  // Styles are matched exactly, so "Underline" with a capital is refused. An empty style is not
  // the same as no style: std::nullopt keeps the current one, while "" is an error.
  const Case cases[] = {
      {"missing", "blue", std::nullopt, "book not found"},
      {"b1", "navy", std::nullopt, "invalid highlight RGB color"},
      {"b1", "blue", "Underline", "invalid highlight style"},
      {"b1", "blue", "", "invalid highlight style"},
  };
  for (const auto& c : cases) {
    db::BookHighlightUpsert payload;
    payload.text = "t";
    payload.color = c.color;
    payload.style = c.style;
    auto r = apply_highlight_appearance(conn_, c.book, payload, {"r1"}, 20);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // After all four refusals the row still has the colour it was created with, and the connection
  // is not left inside a transaction.
  EXPECT_EQ(text("SELECT color FROM book_highlights"), "yellow");
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(HighlightsTest, PagesAreKeysetOrderedAndSkipQuotedHighlights) {
  // 101 live highlights of b1; h000 and h001 share a creation time.
  for (int i = 0; i < 101; ++i) {
    // Zero padding makes the text order of the uuids agree with their numbers. Creation times run
    // 1, 1, 2, 3 up to 100, so h000 and h001 can only be ordered by uuid.
    add_highlight(fmt::format("h{:03}", i), "b1", fmt::format("r{}", i), i < 2 ? 1 : i);
  }
  // This and the deleted "gone" are newer than the other rows and would head the list if they were
  // not filtered out.
  add_highlight("quoted", "b1", "rq", 1000);
  add_note("n1", "b1");
  add_excerpt("x1", "n1", "quoted", "b1");
  add_highlight("gone", "b1", "rg", 1000, "yellow", "highlight", 5);

  auto first = list_highlights_page(conn_, std::string("b1"), std::nullopt);
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_EQ(first->items.size(), 100u);
  EXPECT_TRUE(first->has_more);
  EXPECT_EQ(first->projection_revision, "b1:v2");
  EXPECT_EQ(first->items.front().highlight.uuid, "h100");
  EXPECT_EQ(first->items.front().book_author, "Ann");
  // The page ends between the two highlights that share time 1: h001 is the last item here and
  // h000 opens the next page. A cursor comparing the time alone would lose or repeat one of them.
  EXPECT_EQ(first->items.back().highlight.uuid, "h001");
  ASSERT_TRUE(first->next_cursor);

  auto second = list_highlights_page(conn_, std::string("b1"), first->next_cursor);
  ASSERT_TRUE(second) << second.error().chain();
  ASSERT_EQ(second->items.size(), 1u);
  EXPECT_EQ(second->items[0].highlight.uuid, "h000");
  EXPECT_FALSE(second->has_more);
  EXPECT_EQ(second->next_cursor, std::nullopt);

  // The note leaves: its highlight is listed again.
  exec("UPDATE notes SET deleted_at = 9");
  // Without a book the listing spans the library, and its revision starts with "*" in place of the
  // book uuid.
  auto library = list_highlights_page(conn_, std::nullopt, std::nullopt);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->projection_revision, "*:v2");
  EXPECT_EQ(library->items.front().highlight.uuid, "quoted");

  // Exactly 100 is one page.
  exec("DELETE FROM book_highlights WHERE uuid = 'quoted'");
  // Leaves h001 to h100 live in b1. A full page must not be taken as a sign that more follows, so
  // has_more is false at exactly 100.
  exec("UPDATE book_highlights SET book_uuid = 'b2' WHERE uuid = 'h000'");
  auto exact = list_highlights_page(conn_, std::string("b1"), std::nullopt);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->items.size(), 100u);
  EXPECT_FALSE(exact->has_more);
}

TEST_F(HighlightsTest, PageCursorErrors) {
  // Builds well-formed cursors that differ only in their revision, so the first cases test nothing
  // but the match with the query.
  auto cursor = [](std::string revision) {
    return encode_highlight_page_cursor({1, 1, "u", std::move(revision)});
  };
  struct Case {
    std::optional<std::string> book;
    std::string cursor;
    const char* error;  // null: accepted
  };
  // Only the part of the revision before the colon has to match the query, so "b1:anything" and a
  // bare "b1" pass. Text that decodes to an object without the cursor's fields is refused like
  // text that does not decode, and so is a good cursor with "=" added.
  const Case cases[] = {
      {std::string("b1"), cursor("*:v2"), "highlight list cursor does not match query"},
      {std::nullopt, cursor("b1:v2"), "highlight list cursor does not match query"},
      {std::string("b1"), cursor("b2:v2"), "highlight list cursor does not match query"},
      {std::string("b1"), cursor("b1:anything"), nullptr},
      {std::string("b1"), cursor("b1"), nullptr},
      {std::string("b1"), "not base64!", "invalid highlight list cursor"},
      {std::string("b1"), "e30", "invalid highlight list cursor"},  // {}
      {std::string("b1"), cursor("b1:v2") + "=", "invalid highlight list cursor"},
  };
  for (const auto& c : cases) {
    auto page = list_highlights_page(conn_, c.book, c.cursor);
    if (c.error) {
      ASSERT_FALSE(page) << c.cursor;
      EXPECT_EQ(page.error().display(), c.error);
    } else {
      EXPECT_TRUE(page) << c.cursor << ": " << page.error().chain();
    }
  }
}

}  // namespace
}  // namespace bq::library::books
