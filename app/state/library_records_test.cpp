/*
 * Pins the exact JSON of the library's reply records: key order, nulls for absent values and zeros
 * for untouched counts. Records are filled by hand and given to `json::write`, with no database
 * behind them. `sample_book` and `kSampleBook` describe the same book, one as a record and one as
 * text, and two tests rely on the pair, so a change to one needs the same change in the other.
 */
#include "app/state/library_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace bq::app {
namespace {

db::LibraryBook sample_book() {
  db::LibraryBook book;
  book.uuid = "b1";
  book.title = "Title";
  book.path = "books/b1.epub";
  book.cover_source_type = "none";
  // The largest unsigned 64-bit value, 2^64 - 1. It comes out digit for digit only if the size is
  // never passed through a signed integer or a double, which would round it to ...616.
  book.size = 18446744073709551615ull;
  book.source_type = "local";
  book.page_progression_direction = "ltr";
  book.updated_at = 7;
  book.added_at = 3;
  return book;
}

// The stats of a book nobody has opened: the object is still complete, with 0 for the three totals
// and null for the rest.
constexpr const char* kEmptyStats =
    R"({"last_read_at":null,"last_cfi":null,"last_href":null,"last_chapter_label":null,)"
    R"("last_percentage":null,"total_read_seconds":0,"total_estimated_chars":0,)"
    R"("reading_session_count":0,"total_readable_chars":null,"finished_at":null,)"
    R"("user_rating":null,"user_comment":null,"user_state_updated_at":null,"updated_at":null})";

// The first piece is made a std::string so that `+` can join the pieces. `kEmptyStats` is a
// constant expression and therefore ready before this string is built at start-up.
const std::string kSampleBook =
    std::string(R"({"is_pinned":false,"uuid":"b1","title":"Title","path":"books/b1.epub",)") +
    R"("author":null,"publisher":null,"description":null,"cover_path":null,)"
    R"("cover_sha256":null,"cover_mime":null,"cover_source_type":"none",)"
    R"("size":18446744073709551615,"source_type":"local","page_progression_direction":"ltr",)"
    R"("title_direction":null,"author_direction":null,)"
    R"("calibre_book_id":null,"calibre_library_path":null,"calibre_last_modified":null,)"
    R"("text_epub_revision":null,"updated_at":7,"stats":)" +
    kEmptyStats + "}";

TEST(LibraryRecords, BookWithoutReadingStateKeepsEveryKey) {
  EXPECT_EQ(json::write(sample_book()), kSampleBook);

  db::LibraryBookStats stats;
  stats.last_percentage = 0.25;
  stats.total_read_seconds = 60;
  stats.user_rating = "good";
  EXPECT_EQ(json::write(stats),
            R"({"last_read_at":null,"last_cfi":null,"last_href":null,"last_chapter_label":null,)"
            R"("last_percentage":0.25,"total_read_seconds":60,"total_estimated_chars":0,)"
            R"("reading_session_count":0,"total_readable_chars":null,"finished_at":null,)"
            R"("user_rating":"good","user_comment":null,"user_state_updated_at":null,)"
            R"("updated_at":null})");
  // JSON has no NaN, so it is written as null, just like an absent percentage. Only this member is
  // looked for, as the rest is covered above.
  stats.last_percentage = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(json::write(stats).find(R"("last_percentage":null)"), std::string::npos);
}

TEST(LibraryRecords, PagesKeepTheirKeysWhenEmptyOrLast) {
  BookHighlightPage highlights;
  db::BookHighlightWithBook row;
  row.highlight.uuid = "h1";
  row.highlight.book_uuid = "b1";
  row.highlight.source_type = "reader";
  row.highlight.locator_json = "{}";
  row.highlight.text = "quoted";
  row.highlight.color = "yellow";
  row.highlight.style = "highlight";
  row.book_title = "Title";
  // The row nests the highlight beside the book's title and author, but the JSON is flat, with
  // those two keys right after `book_uuid`.
  highlights.items.push_back(row);
  highlights.next_cursor = "abc";
  highlights.has_more = true;
  highlights.projection_revision = "*:v2";
  // `lookahead_block_count` is left alone; the 1 in the expected text is the default of
  // CursorPage.
  highlights.effective_block_size = 100;
  EXPECT_EQ(json::write(highlights),
            R"({"items":[{"uuid":"h1","book_uuid":"b1","book_title":"Title","book_author":null,)"
            R"("source_type":"reader","source_id":null,"locator_json":"{}","cfi_range":null,)"
            R"("text":"quoted","color":"yellow","style":"highlight","href":null,)"
            R"("chapter_label":null,"created_at":0,"updated_at":0,"deleted_at":null}],)"
            R"("next_cursor":"abc","has_more":true,"projection_revision":"*:v2",)"
            R"("effective_block_size":100,"lookahead_block_count":1})");
}

TEST(LibraryRecords, SmallRecordsInTheirOrder) {
  // The four totals are filled in declaration order. Their values all differ, so two swapped keys
  // would show.
  BookDetail detail{sample_book(), {1, 2, 3, 4}};
  const std::string detail_json = R"({"book":)" + kSampleBook +
                                  R"(,"reading_stats":{"total_read_seconds":1,)"
                                  R"("total_estimated_chars":2,"reading_session_count":3,)"
                                  R"("active_reading_days":4}})";
  EXPECT_EQ(json::write(detail), detail_json);
  EXPECT_EQ(json::write(FolderAssignmentCounts{3, 1}),
            std::string(R"({"affected_count":3,"changed_count":1})"));
  db::BookFolder folder;
  folder.uuid = "f1";
  folder.name = "Shelf";
  folder.sync_status = "pending";
  EXPECT_EQ(json::write(folder),
            R"({"uuid":"f1","name":"Shelf","color":null,"icon":null,"created_at":0,)"
            R"("updated_at":0,"deleted_at":null,"sync_status":"pending","last_synced_at":null,)"
            R"("last_sync_error":null})");

  db::BookBookmark bookmark;
  bookmark.uuid = "m1";
  bookmark.book_uuid = "b1";
  bookmark.cfi = "epubcfi(/6/2)";
  bookmark.percentage = 0.5;
  // The first piece needs the delimiter `j`: the CFI ends in a bracket followed by a quote, which
  // would close a plain raw string too early.
  EXPECT_EQ(json::write(bookmark),
            R"j({"uuid":"m1","book_uuid":"b1","cfi":"epubcfi(/6/2)","href":null,)j"
            R"("chapter_label":null,"text_snapshot":null,"percentage":0.5,"created_at":0,)"
            R"("updated_at":0,"deleted_at":null})");

  db::BookTag tag;
  tag.uuid = "t1";
  tag.book_uuid = "b1";
  tag.name = "Sci Fi";
  tag.normalized_name = "sci fi";
  tag.sync_status = "synced";
  // Set here to show the number in place of null, while `last_sync_error` stays absent and is
  // written as null.
  tag.last_synced_at = 9;
  EXPECT_EQ(json::write(std::vector<db::BookTag>{tag}),
            R"([{"uuid":"t1","book_uuid":"b1","name":"Sci Fi","normalized_name":"sci fi",)"
            R"("created_at":0,"updated_at":0,"deleted_at":null,"sync_status":"synced",)"
            R"("last_synced_at":9,"last_sync_error":null}])");

  // An absent record as the whole reply is a bare null, not an empty object.
  std::optional<db::LibraryBook> none;
  EXPECT_EQ(json::write(none), "null");
}

}  // namespace
}  // namespace bq::app
