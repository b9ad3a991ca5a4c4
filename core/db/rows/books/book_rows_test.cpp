/*
 * Exercises the book row functions against a library database, seeding rows with raw SQL or the
 * fixture's helpers and reading them back through the functions under test. The cases cover the
 * full and the list-item mapping, lookups by uuid and by author, stored values that must fail a
 * read, and the two rewrites. Where the number or shape of queries matters, a StatementTrace is
 * opened after the rows are added, so that it sees just the lookup. Loops over case tables empty
 * `books` first, because each round inserts the same uuid again.
 */
#include "core/db/rows/books/book_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::StatementTrace;

class BookRowsTest : public test_support::LibraryTest {
 protected:
  // Sets just three columns, so the others keep what the table gives them. A failed ASSERT leaves
  // this helper but not the calling test, which then goes on without the row.
  void add_book(std::string_view uuid, std::string_view title,
                std::optional<std::string_view> author = std::nullopt) {
    auto stmt = conn_.prepare("INSERT INTO books (uuid, title, author) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(stmt);
    // The view is copied into an owned string; a missing author is stored as NULL, not as an empty
    // string.
    stmt->bind_all(uuid, title, author ? std::optional<std::string>(*author) : std::nullopt);
    auto st = stmt->run();
    ASSERT_TRUE(st) << st.error().chain();
  }

  // A plain insert, so it suits a book that has no statistics row yet. The uuid is pasted between
  // quotes and must not contain one itself.
  void set_last_read(std::string_view uuid, int64_t at) {
    exec(fmt::format(
        "INSERT INTO book_stats (book_uuid, last_read_at, updated_at) VALUES ('{}', {}, 0)", uuid,
        at));
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed or
  // empty read yields a default LibraryBook, so the caller's comparisons can still run without
  // dereferencing nothing.
  LibraryBook book(std::string_view uuid) {
    auto found = get_book(conn_, uuid);
    EXPECT_TRUE(found) << found.error().chain();
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : LibraryBook{};
  }
};

TEST_F(BookRowsTest, FullRowRoundTripsWithStatsAndRevision) {
  // The two text directions differ from each other, and so do size, calibre id and the two times,
  // so swapping such a pair of columns in the mapping breaks the comparison.
  exec(
      "INSERT INTO books (uuid, title, path, author, publisher, description, cover_path, "
      "cover_sha256, cover_mime, cover_source_type, size, source_type, page_progression_direction, "
      "calibre_book_id, calibre_library_path, calibre_last_modified, added_at, updated_at, "
      "is_pinned, title_direction, author_direction) VALUES ('b1', 'Title', 'src/b1.epub', 'Au', "
      "'Pub', 'Desc', 'covers/b1.jpg', 'abc', 'image/jpeg', 'embedded', 4096, 'calibre', 'rtl', "
      "-7, '/lib', '2024-01-01', 100, 200, 1, 'rtl', 'ltr')");
  exec("INSERT INTO text_epub_revisions (book_uuid, revision) VALUES ('b1', 'rev-3')");
  // The numbers in this row are all different for the same reason. last_percentage is written as
  // the integer 1 and must come back as the double 1.0.
  exec(
      "INSERT INTO book_stats (book_uuid, last_read_at, last_cfi, last_href, last_chapter_label, "
      "last_percentage, total_read_seconds, total_estimated_chars, reading_session_count, "
      "total_readable_chars, finished_at, user_rating, user_comment, user_state_updated_at, "
      "updated_at) VALUES ('b1', 300, 'epubcfi(/6/2)', 'c1.xhtml', 'One', 1, 60, 900, 2, 10000, "
      "400, 'good', 'nice', 500, 600)");

  LibraryBook expected;
  expected.is_pinned = true;
  expected.uuid = "b1";
  expected.title = "Title";
  expected.path = "src/b1.epub";
  expected.author = "Au";
  expected.publisher = "Pub";
  expected.description = "Desc";
  expected.cover_path = "covers/b1.jpg";
  expected.cover_sha256 = "abc";
  expected.cover_mime = "image/jpeg";
  expected.cover_source_type = "embedded";
  expected.size = 4096;
  expected.source_type = "calibre";
  expected.page_progression_direction = "rtl";
  expected.title_direction = "rtl";
  expected.author_direction = "ltr";
  expected.calibre_book_id = -7;
  expected.calibre_library_path = "/lib";
  expected.calibre_last_modified = "2024-01-01";
  expected.text_epub_revision = "rev-3";
  expected.updated_at = 200;
  expected.added_at = 100;
  // Filled by position, so the values follow the declaration order of LibraryBookStats; moving a
  // field there shifts them here.
  expected.stats = {300, "epubcfi(/6/2)", "c1.xhtml", "One",  1.0,    60,  900,
                    2,   10000,           400,        "good", "nice", 500, 600};
  EXPECT_EQ(book("b1"), expected);

  // The tag query reads the same list after ten columns of its own.
  auto stmt =
      conn_.prepare(fmt::format("SELECT 0,1,2,3,4,5,6,7,8,9, {} FROM books b "
                                "LEFT JOIN text_epub_revisions r ON r.book_uuid = b.uuid "
                                "LEFT JOIN book_stats s ON s.book_uuid = b.uuid",
                                kBookColumns));
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  // Columns count from zero: the ten literals take 0 to 9, so `b.uuid` sits at 10 and each later
  // column must be read relative to that.
  auto offset = book_from_row(*stmt, 10);
  ASSERT_TRUE(offset) << offset.error().chain();
  EXPECT_EQ(*offset, expected);

  const auto json = library_book_to_json(expected);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // The key order is part of the JSON form. added_at is 100 in the record, yet it must not appear
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"is_pinned",
                                            "uuid",
                                            "title",
                                            "path",
                                            "author",
                                            "publisher",
                                            "description",
                                            "cover_path",
                                            "cover_sha256",
                                            "cover_mime",
                                            "cover_source_type",
                                            "size",
                                            "source_type",
                                            "page_progression_direction",
                                            "title_direction",
                                            "author_direction",
                                            "calibre_book_id",
                                            "calibre_library_path",
                                            "calibre_last_modified",
                                            "text_epub_revision",
                                            "updated_at",
                                            "stats"}));
  // The percentage prints as 1.0, not 1, so it is still a floating-point number after the text has
  // been parsed again.
  EXPECT_EQ(json["stats"].dump(),
            R"j({"last_read_at":300,"last_cfi":"epubcfi(/6/2)","last_href":"c1.xhtml",)j"
            R"j("last_chapter_label":"One","last_percentage":1.0,"total_read_seconds":60,)j"
            R"j("total_estimated_chars":900,"reading_session_count":2,)j"
            R"j("total_readable_chars":10000,"finished_at":400,"user_rating":"good",)j"
            R"j("user_comment":"nice","user_state_updated_at":500,"updated_at":600})j");
}

// With no matching rows the left joins give NULL for every statistics and revision column. The
// three totals are not optional and must turn that NULL into 0, while the optional fields stay
// absent.
TEST_F(BookRowsTest, BookWithoutStatsOrRevisionHasZeroTotalsAndNulls) {
  add_book("b1", "Bare");
  const LibraryBook b = book("b1");
  EXPECT_EQ(b.stats, LibraryBookStats{});
  EXPECT_FALSE(b.text_epub_revision);
  // add_book names none of these three columns, so these are the values of a book for which
  // nothing was chosen.
  EXPECT_EQ(b.cover_source_type, "none");
  EXPECT_EQ(b.source_type, "local");
  EXPECT_EQ(b.page_progression_direction, "ltr");
  const auto json = library_book_to_json(b);
  EXPECT_TRUE(json["author"].is_null());
  EXPECT_EQ(json["stats"]["total_read_seconds"], 0);
  EXPECT_TRUE(json["stats"]["last_read_at"].is_null());
}

TEST_F(BookRowsTest, MissingBookIsAbsentNotAnError) {
  add_book("b1", "Known");
  auto missing = get_book(conn_, "nope");
  // Two layers are checked: the outer result says that the query worked, the inner optional that
  // no row matched.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto title = get_book_title(conn_, "nope");
  ASSERT_TRUE(title);
  EXPECT_FALSE(*title);
  EXPECT_EQ(get_book_title(conn_, "b1").value(), std::optional<std::string>("Known"));
  EXPECT_FALSE(book_uuid_exists(conn_, "nope").value());
  EXPECT_TRUE(book_uuid_exists(conn_, "b1").value());
}

TEST_F(BookRowsTest, BadStoredValuesFailTheRow) {
  struct Case {
    const char* update;
    std::string_view code;
  };
  // The integer cases sit just outside their fields: size is unsigned, so -1 fails, and the
  // calibre id has 32 signed bits, so 2147483648 and -2147483649 each miss the range by one. The
  // text cases fail on a blob in a text column, or on text holding the byte FF, which is never
  // valid UTF-8.
  const Case cases[] = {
      {"size = -1", kIntegralValueOutOfRangeCode},
      {"calibre_book_id = 2147483648", kIntegralValueOutOfRangeCode},
      {"calibre_book_id = -2147483649", kIntegralValueOutOfRangeCode},
      {"title = X'6869'", kInvalidColumnTypeCode},
      {"title = CAST(X'FF' AS TEXT)", kInvalidColumnTypeCode},
      {"author = X'00'", kInvalidColumnTypeCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    // Removes the previous round's row, whose bad value would otherwise make list_all_books fail
    // for the wrong reason.
    exec("DELETE FROM books");
    add_book("b1", "T");
    exec(fmt::format("UPDATE books SET {} WHERE uuid = 'b1'", c.update));
    auto found = get_book(conn_, "b1");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, c.code);
    // One bad row fails the whole list; it is not skipped.
    auto all = list_all_books(conn_);
    ASSERT_FALSE(all);
  }
  // Repairs the row left by the last case and stores the largest calibre id that still fits.
  exec("UPDATE books SET size = 0, title = 'T', author = NULL, calibre_book_id = 2147483647");
  EXPECT_EQ(book("b1").calibre_book_id, 2147483647);
}

TEST_F(BookRowsTest, ChunkedLookupKeepsGivenOrderOnceAndSkipsMissing) {
  // One transaction around the 1001 inserts spares a commit for each of them.
  exec("BEGIN");
  std::vector<std::string> uuids;
  // 1001 ids are two full chunks of 500 and one chunk with a single id, which covers both the full
  // and the shortest chunk.
  for (int i = 0; i < 1001; ++i) {
    // Zero padding makes text order equal number order, and the ids run down from book-1000 to
    // book-0000, so a result sorted by ascending uuid would fail the order check.
    uuids.push_back(fmt::format("book-{:04}", 1000 - i));
    add_book(uuids.back(), "T");
  }
  exec("COMMIT");
  {
    StatementTrace trace(conn_);
    auto books = get_books_by_uuids(conn_, uuids);
    ASSERT_TRUE(books) << books.error().chain();
    ASSERT_EQ(books->size(), uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i) EXPECT_EQ((*books)[i].uuid, uuids[i]);
    const auto lookups = trace.containing("WHERE b.uuid IN (");
    ASSERT_EQ(lookups.size(), 3u);
    // Counts the ids in a traced statement, which shows the bound values in place of the
    // placeholders. Each id is found by its opening quote and prefix.
    const auto bound = [](const std::string& sql) {
      size_t n = 0;
      for (size_t pos = sql.find("'book-"); pos != std::string::npos;
           pos = sql.find("'book-", pos + 1)) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(bound(lookups[0]), 500u);
    EXPECT_EQ(bound(lookups[1]), 500u);
    EXPECT_EQ(bound(lookups[2]), 1u);
    // The searched text is 12 characters long, so it must end the statement: the last chunk has no
    // padding and nothing after its list.
    EXPECT_EQ(lookups[2].find("'book-0000')"), lookups[2].size() - 12);
  }
  // Four ids give two books: the unknown one is dropped, and the repeated one keeps its first
  // position.
  const std::vector<std::string> mixed = {"book-0002", "missing", "book-0001", "book-0002"};
  auto books = get_books_by_uuids(conn_, mixed);
  ASSERT_TRUE(books);
  ASSERT_EQ(books->size(), 2u);
  EXPECT_EQ((*books)[0].uuid, "book-0002");
  EXPECT_EQ((*books)[1].uuid, "book-0001");

  // An empty list must succeed without running a statement.
  StatementTrace trace(conn_);
  auto none = get_books_by_uuids(conn_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(trace.statements().empty());
}

TEST_F(BookRowsTest, AuthorListsTrimSpacesAndPutRecentReadingFirst) {
  add_book("a", "beta", "  Ann Lee ");
  add_book("b", "Alpha", "Ann Lee");
  add_book("c", "gamma", "Ann Lee");
  add_book("d", "Other", "Bob");
  // Only "c" has been read, so it leads. "a" and "b" tie as never read and fall back to the title,
  // which puts Alpha before beta.
  set_last_read("c", 50);
  auto books = list_books_by_author(conn_, "Ann Lee");
  ASSERT_TRUE(books) << books.error().chain();
  std::vector<std::string> order;
  for (const auto& b : *books) order.push_back(b.uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));

  auto titles = list_book_titles_for_search(conn_, std::nullopt);
  ASSERT_TRUE(titles);
  std::vector<std::string> insertion;
  for (const auto& t : *titles) insertion.push_back(t.uuid);
  EXPECT_EQ(insertion, (std::vector<std::string>{"a", "b", "c", "d"}));

  // The leading space shows that the argument is trimmed as well as the stored author, so the same
  // three books match.
  auto by_author = list_book_titles_for_search(conn_, std::string(" Ann Lee"));
  ASSERT_TRUE(by_author);
  ASSERT_EQ(by_author->size(), 3u);
  EXPECT_EQ((*by_author)[0], (BookTitleForSearch{"c", "gamma", 50}));
  EXPECT_EQ((*by_author)[1], (BookTitleForSearch{"b", "Alpha", std::nullopt}));
}

TEST_F(BookRowsTest, TitlesAndAuthorsDropBlankAndRepeatedIds) {
  add_book("a", "A", "Ann");
  add_book("b", "B");
  // Of six ids the blank, the empty and the second "b" are dropped, leaving three to bind. "zz" is
  // bound but has no row, so the map lacks it.
  const std::vector<std::string> ids = {"b", " ", "", "a", "b", "zz"};
  StatementTrace trace(conn_);
  auto map = get_book_titles_and_authors(conn_, ids);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (std::map<std::string, BookTitleAndAuthor>{{"a", {"A", "Ann"}},
                                                             {"b", {"B", std::nullopt}}}));
  ASSERT_EQ(trace.statements().size(), 1u);
  // The ids are bound in sorted order, not in the order given.
  EXPECT_NE(trace.statements()[0].find("IN ('a','b','zz')"), std::string::npos);
}

TEST_F(BookRowsTest, MetadataRewriteTrimsAndKeepsSourceTypeWhenBlank) {
  add_book("b1", "Old", "Someone");
  exec("UPDATE books SET source_type = 'calibre', publisher = 'P' WHERE uuid = 'b1'");
  // The title is stored with its spaces, while the publisher is trimmed, even of the ideographic
  // space U+3000. The author of two spaces becomes NULL, and the blank source type leaves
  // 'calibre' in place.
  ASSERT_TRUE(update_book_metadata_row(conn_, "b1", " New ", std::string("  "),
                                       std::string(" Pub\u3000"), std::nullopt, std::string("  "),
                                       77));
  LibraryBook b = book("b1");
  EXPECT_EQ(b.title, " New ");
  EXPECT_FALSE(b.author);
  EXPECT_EQ(b.publisher, "Pub");
  EXPECT_FALSE(b.description);
  EXPECT_EQ(b.source_type, "calibre");
  EXPECT_EQ(b.updated_at, 77);

  ASSERT_TRUE(update_book_metadata_row(conn_, "b1", "New", std::nullopt, std::nullopt, std::nullopt,
                                       std::string(" remote "), 78));
  EXPECT_EQ(book("b1").source_type, "remote");
  // Updating an unknown uuid changes no row and still succeeds, unlike attach_imported_book_row.
  EXPECT_TRUE(update_book_metadata_row(conn_, "missing", "x", std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, 1));
}

TEST_F(BookRowsTest, AttachImportedFileMergesMetadata) {
  struct Case {
    const char* name;
    // Pasted into the INSERT as it stands, so text values carry their own quotes and NULL does
    // not.
    const char* stored_cover_path;  // SQL literal
    std::optional<std::string> extracted_cover_path;
    std::optional<std::string> extracted_cover_source;
    std::optional<std::string> direction;
    const char* cover_source_type;
    std::optional<std::string> cover_path;
    const char* page_direction;
  };
  // The direction is trimmed and compared whole, ignoring case: " RTL " gives rtl, while "rtl-ish"
  // or none gives ltr. With a NULL stored path the source type is set anew: "none" without a
  // cover, "calibre" for a cover of unnamed source, else the trimmed extracted source. Any other
  // stored path keeps the type 'stored', even a blank one whose path is replaced by c.jpg.
  const Case cases[] = {
      {"rtl in capitals", "NULL", std::nullopt, std::nullopt, " RTL ", "none", std::nullopt, "rtl"},
      {"longer direction", "NULL", std::nullopt, std::nullopt, "rtl-ish", "none", std::nullopt,
       "ltr"},
      {"extracted cover without source", "NULL", " c.jpg ", std::nullopt, std::nullopt, "calibre",
       "c.jpg", "ltr"},
      {"extracted cover with source", "NULL", "c.jpg", " embedded ", "rTl", "embedded", "c.jpg",
       "rtl"},
      {"stored cover kept", "' s.jpg '", "c.jpg", "embedded", std::nullopt, "stored", "s.jpg",
       "ltr"},
      {"blank stored cover keeps its source type", "' '", "c.jpg", "embedded", std::nullopt,
       "stored", "c.jpg", "ltr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM books");
    exec(fmt::format(
        "INSERT INTO books (uuid, title, author, publisher, cover_path, cover_source_type, "
        "source_type, updated_at, added_at, is_pinned) VALUES ('b1', 'Kept', ' Stored Au ', ' ', "
        "{}, 'stored', 'remote', 5, 6, 1)",
        c.stored_cover_path));
    BookMetadata meta;
    meta.title = "Extracted";
    meta.author = "Other";
    meta.publisher = " Ext Pub ";
    meta.cover_path = c.extracted_cover_path;
    meta.cover_source_type = c.extracted_cover_source;
    auto st = attach_imported_book_row(conn_, "b1", "src/new.epub", 123, meta, c.direction);
    ASSERT_TRUE(st) << st.error().chain();
    const LibraryBook b = book("b1");
    // Stored text wins over extracted text unless it is blank, and the winner is trimmed: " Stored
    // Au " stays as "Stored Au", and the blank publisher becomes "Ext Pub".
    EXPECT_EQ(b.title, "Kept");
    EXPECT_EQ(b.author, "Stored Au");
    EXPECT_EQ(b.publisher, "Ext Pub");
    EXPECT_FALSE(b.description);
    EXPECT_EQ(b.path, "src/new.epub");
    EXPECT_EQ(b.size, 123u);
    // The source type turns from 'remote' to "local", while both times and the pin keep their
    // stored values.
    EXPECT_EQ(b.source_type, "local");
    EXPECT_EQ(b.cover_path, c.cover_path);
    EXPECT_EQ(b.cover_source_type, c.cover_source_type);
    EXPECT_EQ(b.page_progression_direction, c.page_direction);
    EXPECT_EQ(b.updated_at, 5);
    EXPECT_EQ(b.added_at, 6);
    EXPECT_TRUE(b.is_pinned);
  }

  // Works on the row left by the last case. A blank title counts as missing and takes the
  // extracted one, trimmed.
  exec("UPDATE books SET title = '  '");
  BookMetadata meta;
  meta.title = " Fresh ";
  ASSERT_TRUE(attach_imported_book_row(conn_, "b1", "p", 1, meta, std::nullopt));
  EXPECT_EQ(book("b1").title, "Fresh");

  auto missing = attach_imported_book_row(conn_, "nope", "p", 1, meta, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "The book was not found.");
}

TEST_F(BookRowsTest, ListItemRowLeavesUncarriedFieldsAbsent) {
  exec(
      "INSERT INTO books (uuid, title, publisher, description, calibre_book_id, size, added_at, "
      "updated_at) VALUES ('b1', 'T', 'P', 'D', 3, 10, 1, 2)");
  exec("INSERT INTO text_epub_revisions (book_uuid, revision) VALUES ('b1', 'r')");
  exec(
      "INSERT INTO book_stats (book_uuid, last_cfi, last_percentage, total_read_seconds, "
      "user_comment, updated_at) VALUES ('b1', 'cfi', 0.5, 9, 'c', 4)");
  // The revision table is not joined here, so the list-item columns must not refer to it.
  auto stmt = conn_.prepare(
      fmt::format("SELECT {} FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid",
                  kBookListItemColumns));
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  auto item = book_list_item_from_row(*stmt);
  ASSERT_TRUE(item) << item.error().chain();
  EXPECT_EQ(item->uuid, "b1");
  EXPECT_EQ(item->size, 10u);
  EXPECT_EQ(item->added_at, 1);
  // These columns do hold values in the database, so their absence shows that the mapping does not
  // carry them.
  EXPECT_FALSE(item->publisher);
  EXPECT_FALSE(item->description);
  EXPECT_FALSE(item->calibre_book_id);
  EXPECT_FALSE(item->text_epub_revision);
  EXPECT_FALSE(item->stats.last_cfi);
  EXPECT_FALSE(item->stats.user_comment);
  EXPECT_EQ(item->stats.last_percentage, 0.5);
  EXPECT_EQ(item->stats.total_read_seconds, 9);
  EXPECT_EQ(item->stats.updated_at, 4);
}

}  // namespace
}  // namespace bq::db
