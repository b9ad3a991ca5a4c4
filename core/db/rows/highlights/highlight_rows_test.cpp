/*
 * Checks the highlight and bookmark row functions against a database that starts with one book,
 * 'b1'. Tests add rows either through `save`, which runs the real upsert, or through raw INSERTs,
 * which can set up states an upsert would not write, such as untrimmed ids or a highlight without
 * its book. Excerpt blocks refer to highlights through JSON in `payload_json`, so the linking
 * tests read that JSON back as well as the columns. Times are small hand-picked integers, so that
 * a forced step of one second in `updated_at` stands out from a plain copy of `now`.
 */
#include "core/db/rows/highlights/highlight_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/rows/row_test_support.h"
#include "core/domain/note_document/book_excerpt_payload.h"

namespace bq::db {
namespace {

class HighlightRowsTest : public test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // An upsert for an unknown book fails with "book not found", so this row has to exist before
    // any `save`.
    exec("INSERT INTO books (uuid, title, author) VALUES ('b1', 'Book One', 'Ann')");
  }

  // Leaves `source_type` unset, so the upsert has to infer it from the cfi; tests that need a
  // given type set it themselves.
  static BookHighlightUpsert reader(std::string cfi, std::string color = "yellow") {
    BookHighlightUpsert in;
    in.text = "some text";
    in.color = std::move(color);
    in.cfi_range = std::move(cfi);
    return in;
  }

  // A failed upsert is recorded without stopping the test: the caller gets a default highlight and
  // its later checks run on empty values.
  BookHighlight save(const BookHighlightUpsert& in, int64_t now, bool relink = true) {
    auto saved = upsert_book_highlight(conn_, "b1", in, now, relink);
    EXPECT_TRUE(saved) << saved.error().chain();
    return saved ? *saved : BookHighlight{};
  }

  // Rows start as 'synced', so a later 'pending' shows that the code under test touched the note.
  void add_note(std::string_view uuid, int64_t updated_at, bool deleted = false) {
    exec(fmt::format(
        "INSERT INTO notes (uuid, content, created_at, updated_at, deleted_at, sync_status) "
        "VALUES ('{}', '', 1, {}, {}, 'synced')",
        uuid, updated_at, deleted ? "1" : "NULL"));
  }

  // Blocks start as 'synced' with `updated_at` 10, which makes any later touch visible. The
  // `search_hint` is there to show that relinking keeps members it has no reason to change.
  void add_excerpt(std::string_view block, std::string_view note, std::string_view cfi,
                   std::optional<std::string_view> highlight_uuid = std::nullopt,
                   std::string_view book = "b1") {
    nlohmann::ordered_json payload = {
        {"version", 1},
        {"block_kind", "book_excerpt"},
        {"book_ref", {{"link_state", "linked"}, {"book_uuid", book}}},
        {"excerpt_text", "quoted"},
        {"cfi_range", cfi},
        {"search_hint", "kept"},
    };
    // Without a uuid the key is left out altogether, whereas unlinking writes an explicit null.
    if (highlight_uuid) payload["highlight_uuid"] = *highlight_uuid;
    auto stmt = conn_.prepare(
        "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, created_at, "
        "updated_at, sync_status) VALUES (?1, ?2, 'book_excerpt', ?3, 1, 10, 'synced')");
    // An ASSERT returns only from this helper; the calling test is marked failed but keeps
    // running.
    ASSERT_TRUE(stmt);
    stmt->bind_all(block, note, payload.dump());
    ASSERT_TRUE(stmt->run());
  }

  // A missing block or an unreadable payload marks the test failed here, so an EXPECT_FALSE on the
  // default payload's `highlight_uuid` cannot hide it.
  domain::BookExcerptPayload payload_of(std::string_view block) {
    auto text = this->text(
        fmt::format("SELECT payload_json FROM note_blocks WHERE block_uuid = '{}'", block));
    EXPECT_TRUE(text);
    auto payload = domain::parse_book_excerpt_payload(text.value_or(""));
    EXPECT_TRUE(payload) << (payload ? "" : payload.error().display());
    return payload ? *payload : domain::BookExcerptPayload{};
  }

  // -1 means the count itself gave no result, so a broken query cannot pass for an empty table.
  int64_t row_count() { return integer("SELECT COUNT(*) FROM book_highlights").value_or(-1); }
};

TEST_F(HighlightRowsTest, ValidationFailsBeforeAnyWrite) {
  struct Case {
    const char* name;
    BookHighlightUpsert input;
    const char* book;
    const char* message;
  };
  // Begins from an input that is otherwise valid, so the expected message can come only from the
  // case's own change.
  auto with = [](auto change) {
    BookHighlightUpsert in = reader("epubcfi(/6/4!/4/2,/1:0,/1:5)");
    change(in);
    return in;
  };
  // A blank cfi and an absent one take different paths. The blank one still makes a reader
  // highlight, which then fails for want of a cfi; the absent one makes a kindle highlight, which
  // fails for want of a source id.
  const Case cases[] = {
      {"missing book", with([](auto&) {}), "nope", "book not found"},
      {"bad colour", with([](auto& in) { in.color = "red"; }), "b1", "invalid highlight RGB color"},
      {"style case", with([](auto& in) { in.style = "Underline"; }), "b1",
       "invalid highlight style"},
      {"source type case", with([](auto& in) { in.source_type = "Reader"; }), "b1",
       "invalid highlight source_type"},
      {"blank text", with([](auto& in) { in.text = " \n "; }), "b1", "highlight text is required"},
      {"blank cfi makes a reader highlight", with([](auto& in) { in.cfi_range = "  "; }), "b1",
       "highlight cfi_range is required"},
      {"no source type and no cfi is kindle", with([](auto& in) { in.cfi_range.reset(); }), "b1",
       "kindle highlight source_id is required"},
      {"kindle with blank id", with([](auto& in) {
         in.source_type = "kindle";
         in.source_id = " ";
       }),
       "b1", "kindle highlight source_id is required"},
      {"translation without cfi", with([](auto& in) {
         // Naming the type stops the absent cfi from turning this into a kindle highlight, so the
         // complaint is about the cfi.
         in.source_type = "translation";
         in.cfi_range.reset();
       }),
       "b1", "highlight cfi_range is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = upsert_book_highlight(conn_, c.book, c.input, 100, true);
    // Has to be an ASSERT, because the next line reads the error, which exists only on failure.
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), c.message);
  }
  // Counted once after the loop: a row left behind by any one of the cases would show here.
  EXPECT_EQ(row_count(), 0);
}

TEST_F(HighlightRowsTest, InsertStoresTrimmedValuesAndResavingUpdatesTheSameRow) {
  // The blanks around the values are deliberate; the stored cfi must come out trimmed, since the
  // second save below looks the row up by the trimmed form.
  BookHighlightUpsert in = reader(" epubcfi(/6/4) ", "#a0b1c2");
  in.source_type = " reader ";
  in.text = "  hello ";
  // Nothing is left after trimming, so this is stored as absent and not as an empty string.
  in.href = "  ";
  in.chapter_label = " Ch 1 ";
  in.style = "underline";
  const BookHighlight first = save(in, 100);
  // 36 characters is the usual text form of a UUID, hyphens included.
  EXPECT_EQ(first.uuid.size(), 36u);
  EXPECT_EQ(first.book_uuid, "b1");
  EXPECT_EQ(first.source_type, "reader");
  EXPECT_EQ(first.cfi_range, "epubcfi(/6/4)");
  EXPECT_EQ(first.text, "hello");
  // Hex colours are stored in upper case, while a named colour such as "green" below is kept as
  // given.
  EXPECT_EQ(first.color, "#A0B1C2");
  EXPECT_EQ(first.style, "underline");
  EXPECT_FALSE(first.href);
  EXPECT_EQ(first.chapter_label, "Ch 1");
  EXPECT_EQ(first.created_at, 100);
  EXPECT_EQ(first.updated_at, 100);
  EXPECT_FALSE(first.deleted_at);

  // A second save in the same second, without a style, keeps the live row's style.
  BookHighlightUpsert again = reader("epubcfi(/6/4)", "green");
  const BookHighlight second = save(again, 100);
  EXPECT_EQ(second.uuid, first.uuid);
  EXPECT_EQ(second.style, "underline");
  EXPECT_EQ(second.color, "green");
  // `now` is 100 and the row already holds 100, so the stamp moves to 100 + 1. Every update thus
  // leaves a later `updated_at`, even within one second.
  EXPECT_EQ(second.updated_at, 101);
  EXPECT_EQ(second.created_at, 100);
  EXPECT_EQ(row_count(), 1);

  auto got = get_book_highlight(conn_, first.uuid);
  // The outer check is for the query, the inner one for the row; a missing row would be a success
  // holding nothing.
  ASSERT_TRUE(got && *got);
  // Compares the whole record, which proves that the upsert returned what is really stored.
  EXPECT_EQ(**got, second);
  EXPECT_EQ(text("SELECT sync_status FROM book_highlights"), "pending");

  // With neither a type nor a cfi this becomes a kindle highlight, identified by its trimmed
  // source id.
  BookHighlightUpsert kindle;
  kindle.text = "clip";
  kindle.color = "blue";
  kindle.source_id = " loc-12 ";
  const BookHighlight k1 = save(kindle, 200);
  EXPECT_EQ(k1.source_type, "kindle");
  EXPECT_EQ(k1.source_id, "loc-12");
  const BookHighlight k2 = save(kindle, 150);
  EXPECT_EQ(k2.uuid, k1.uuid);
  // The clock has gone back from 200 to 150, yet the stamp still rises: 200 + 1 wins over 150.
  EXPECT_EQ(k2.updated_at, 201);
  EXPECT_EQ(row_count(), 2);
}

TEST_F(HighlightRowsTest, RevivingADeletedHighlightRelinksItsExcerpt) {
  const BookHighlight first = save(reader("cfi-a"), 100);
  // The odd style is set on the dead row so that the check below can tell a default style from an
  // inherited one.
  exec("UPDATE book_highlights SET deleted_at = 150, updated_at = 150, style = 'wavy_underline'");
  add_note("n1", 50);
  add_excerpt("blk1", "n1", "cfi-a");
  // A save of a live row never relinks, so linking happens only on revival.
  const BookHighlight revived = save(reader("cfi-a", "pink"), 120);
  EXPECT_EQ(revived.uuid, first.uuid);
  EXPECT_FALSE(revived.deleted_at);
  // No style was given. A live row would keep its own, but a revived one falls back to
  // 'highlight'.
  EXPECT_EQ(revived.style, "highlight");
  EXPECT_EQ(revived.updated_at, 151);

  const domain::BookExcerptPayload payload = payload_of("blk1");
  EXPECT_EQ(payload.highlight_uuid, first.uuid);
  // The excerpt receives the highlight's colour as a hex value, here for "pink".
  EXPECT_EQ(payload.line_color, "#ED8FB4");
  EXPECT_EQ(payload.search_hint, "kept");
  EXPECT_EQ(payload.excerpt_text, "quoted");
  // The block stood at 10 and the note at 50, both older than 120, so they take `now` unchanged.
  EXPECT_EQ(integer("SELECT updated_at FROM note_blocks WHERE block_uuid = 'blk1'"), 120);
  EXPECT_EQ(text("SELECT sync_status FROM note_blocks WHERE block_uuid = 'blk1'"), "pending");
  EXPECT_EQ(integer("SELECT updated_at FROM notes WHERE uuid = 'n1'"), 120);
  EXPECT_EQ(text("SELECT sync_status FROM notes WHERE uuid = 'n1'"), "pending");

  add_excerpt("blk2", "n1", "cfi-b");
  // A fresh insert can link an excerpt too, so it is the false flag that leaves "blk2" alone here.
  save(reader("cfi-b"), 130, /*relink=*/false);
  EXPECT_FALSE(payload_of("blk2").highlight_uuid);
  save(reader("cfi-b"), 131);
  EXPECT_FALSE(payload_of("blk2").highlight_uuid) << "an update of a live row never relinks";
}

// For "cfi-2" two excerpts qualify, and since neither can be preferred both stay unlinked. For
// "cfi-3" there are four blocks, but one is linked already, one sits in a deleted note and one
// quotes another book, which leaves "one" as the single candidate.
TEST_F(HighlightRowsTest, RelinkNeedsExactlyOneUnlinkedCandidate) {
  add_note("n1", 50);
  add_note("gone", 50, /*deleted=*/true);
  add_excerpt("two-a", "n1", "cfi-2");
  add_excerpt("two-b", "n1", "cfi-2");
  add_excerpt("linked", "n1", "cfi-3", "other-highlight");
  add_excerpt("deleted-note", "gone", "cfi-3");
  add_excerpt("other-book", "n1", "cfi-3", std::nullopt, "b2");
  add_excerpt("one", "n1", "cfi-3");
  save(reader("cfi-2"), 100);
  EXPECT_FALSE(payload_of("two-a").highlight_uuid);
  EXPECT_FALSE(payload_of("two-b").highlight_uuid);
  const BookHighlight h = save(reader("cfi-3"), 100);
  EXPECT_EQ(payload_of("one").highlight_uuid, h.uuid);
  EXPECT_EQ(payload_of("linked").highlight_uuid, "other-highlight");
  EXPECT_FALSE(payload_of("deleted-note").highlight_uuid);
  EXPECT_FALSE(payload_of("other-book").highlight_uuid);
}

// The kindle rows differ only in blanks, so they share the key "loc-1" and the one updated at 30
// stays. The two reader rows tie on both times and "r-2" is kept. The plain rows have neither id
// nor cfi, so each is its own identity and both are listed.
TEST_F(HighlightRowsTest, ListsKeepTheLatestOfEachIdentity) {
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, source_id, cfi_range, text, "
      "color, created_at, updated_at) VALUES "
      "('k-old', 'b1', 'kindle', ' loc-1', NULL, 't', 'yellow', 10, 10), "
      "('k-new', 'b1', 'kindle', 'loc-1 ', NULL, 't', 'yellow', 10, 30), "
      "('r-1', 'b1', 'reader', NULL, 'cfi-x', 't', 'yellow', 20, 20), "
      "('r-2', 'b1', 'reader', NULL, ' cfi-x', 't', 'yellow', 20, 20), "
      "('plain-a', 'b1', 'translation', NULL, NULL, 't', 'yellow', 5, 5), "
      "('plain-b', 'b1', 'translation', NULL, NULL, 't', 'yellow', 5, 5), "
      "('dead', 'b1', 'reader', NULL, 'cfi-y', 't', 'yellow', 99, 99)");
  // At 99 this row has the latest stamp and would head the list if deleted rows were not skipped.
  exec("UPDATE book_highlights SET deleted_at = 99 WHERE uuid = 'dead'");
  auto list = list_book_highlights(conn_, "b1");
  ASSERT_TRUE(list) << list.error().chain();
  std::vector<std::string> uuids;
  for (const auto& h : *list) uuids.push_back(h.uuid);
  // Latest update first: "k-new" was created before "r-2" but updated after it.
  EXPECT_EQ(uuids, (std::vector<std::string>{"k-new", "r-2", "plain-b", "plain-a"}));
  EXPECT_EQ(highlight_identity_key((*list)[0]), "kindle:b1:loc-1");
  EXPECT_EQ(highlight_identity_key((*list)[1]), "reader:b1:cfi-x");
  // With nothing else to identify the row, the key falls back to its uuid.
  EXPECT_EQ(highlight_identity_key((*list)[2]), "uuid:plain-b");
}

// Calls the duplicate clean-up directly. No row has the uuid "kept", so nothing is spared merely
// for being the survivor.
TEST_F(HighlightRowsTest, UpsertSoftDeletesOtherLiveRowsWithTheSameKey) {
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, source_id, cfi_range, text, "
      "color, created_at, updated_at, sync_status) VALUES "
      "('dup', 'b1', 'kindle', 'loc-9', 'c1', 't', 'yellow', 1, 1, 'synced'), "
      "('other-book', 'b2', 'kindle', 'loc-9', NULL, 't', 'yellow', 1, 1, 'synced')");
  BookHighlightUpsert in = reader("c2");
  in.source_type = "reader";
  const BookHighlight reader_row = save(in, 100);
  // Only the kindle source id is a kindle key; the reader row's key is its cfi.
  ASSERT_TRUE(soft_delete_duplicate_highlights(conn_, "kept", "b1", "kindle",
                                               std::string(" loc-9 "), std::nullopt, 500));
  // The padded " loc-9 " is trimmed before matching. Deletion only stamps the row and marks it
  // 'pending', so that the row itself remains.
  EXPECT_EQ(integer("SELECT deleted_at FROM book_highlights WHERE uuid = 'dup'"), 500);
  EXPECT_EQ(integer("SELECT updated_at FROM book_highlights WHERE uuid = 'dup'"), 500);
  EXPECT_EQ(text("SELECT sync_status FROM book_highlights WHERE uuid = 'dup'"), "pending");
  // The book is part of the key, so the same source id under 'b2' is no duplicate. An empty result
  // means `deleted_at` is still NULL.
  EXPECT_FALSE(integer("SELECT deleted_at FROM book_highlights WHERE uuid = 'other-book'"));
  EXPECT_FALSE(integer(
      fmt::format("SELECT deleted_at FROM book_highlights WHERE uuid = '{}'", reader_row.uuid)));

  // The cfi matches the live reader row on purpose: for a kindle key it must be ignored.
  ASSERT_TRUE(soft_delete_duplicate_highlights(conn_, "kept", "b1", "kindle", std::nullopt,
                                               std::string("c2"), 600));
  EXPECT_FALSE(integer(
      fmt::format("SELECT deleted_at FROM book_highlights WHERE uuid = '{}'", reader_row.uuid)))
      << "a kindle key without a source id matches nothing";
}

// Only a quote in a live note hides a highlight. The one quoted by the deleted note therefore
// stays in the list, while the row whose book does not exist drops out.
TEST_F(HighlightRowsTest, HighlightsWithBooksSkipQuotedAndOrphaned) {
  add_note("n1", 50);
  add_note("gone", 50, /*deleted=*/true);
  const BookHighlight quoted = save(reader("c1"), 100, false);
  const BookHighlight quoted_by_deleted_note = save(reader("c2"), 110, false);
  const BookHighlight free = save(reader("c3"), 120, false);
  add_excerpt("q", "n1", "c1", quoted.uuid);
  add_excerpt("q2", "gone", "c2", quoted_by_deleted_note.uuid);
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
      "created_at, updated_at) VALUES ('orphan', 'missing-book', 'reader', 'c', 't', 'blue', 1, "
      "1)");
  auto list = list_highlights_with_books(conn_);
  ASSERT_TRUE(list) << list.error().chain();
  ASSERT_EQ(list->size(), 2u);
  // Newest first, 120 before 110.
  EXPECT_EQ((*list)[0].highlight, free);
  EXPECT_EQ((*list)[0].book_title, "Book One");
  EXPECT_EQ((*list)[0].book_author, "Ann");
  EXPECT_EQ((*list)[1].highlight.uuid, quoted_by_deleted_note.uuid);

  const auto json = book_highlight_with_book_to_json((*list)[0]);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // Pins the order as well as the names, and shows that members without a value, such as
  // `source_id` here, still get a key.
  EXPECT_EQ(keys, (std::vector<std::string>{"uuid", "book_uuid", "book_title", "book_author",
                                            "source_type", "source_id", "locator_json", "cfi_range",
                                            "text", "color", "style", "href", "chapter_label",
                                            "created_at", "updated_at", "deleted_at"}));
}

TEST_F(HighlightRowsTest, UnlinkClearsExcerptsAndTouchesTheirNotes) {
  add_note("n1", 50);
  // This note's stamp lies ahead of the unlink time used below, which forces the step-by-one case.
  add_note("n2", 500);
  const BookHighlight h = save(reader("c1"), 100, false);
  add_excerpt("a", "n1", "c1", h.uuid);
  add_excerpt("b", "n1", "c1", h.uuid);
  add_excerpt("c", "n2", "c1", h.uuid);
  auto notes = list_notes_quoting_highlight(conn_, h.uuid);
  ASSERT_TRUE(notes);
  // Sorted here so that the check does not depend on the order of the query. "n1" must appear once
  // although two of its blocks quote the highlight.
  std::sort(notes->begin(), notes->end());
  EXPECT_EQ(*notes, (std::vector<std::string>{"n1", "n2"}));

  ASSERT_TRUE(unlink_highlight_from_note_blocks(conn_, h.uuid, 200));
  const auto raw = text("SELECT payload_json FROM note_blocks WHERE block_uuid = 'a'");
  ASSERT_TRUE(raw);
  // Parsed as raw JSON because the test must tell a key holding null from a key that is absent.
  const auto doc = nlohmann::json::parse(*raw);
  ASSERT_TRUE(doc.contains("highlight_uuid"));
  EXPECT_TRUE(doc["highlight_uuid"].is_null());
  ASSERT_TRUE(doc.contains("line_color"));
  EXPECT_TRUE(doc["line_color"].is_null());
  EXPECT_EQ(integer("SELECT updated_at FROM note_blocks WHERE block_uuid = 'a'"), 200);
  EXPECT_EQ(integer("SELECT updated_at FROM notes WHERE uuid = 'n1'"), 200);
  // 500 is already past 200, so the note moves to 501; "n1" went from 50 straight to 200.
  EXPECT_EQ(integer("SELECT updated_at FROM notes WHERE uuid = 'n2'"), 501);
  EXPECT_EQ(text("SELECT sync_status FROM notes WHERE uuid = 'n2'"), "pending");

  // The first unlink left no block pointing at the highlight, so the repeat must issue no UPDATE
  // at all and "n1" stays at 200, not 300.
  test_support::StatementTrace trace(conn_);
  ASSERT_TRUE(unlink_highlight_from_note_blocks(conn_, h.uuid, 300));
  EXPECT_EQ(trace.containing("UPDATE").size(), 0u);
  EXPECT_EQ(integer("SELECT updated_at FROM notes WHERE uuid = 'n1'"), 200);
}

TEST_F(HighlightRowsTest, BookmarkLookupIncludesDeletedRows) {
  exec(
      "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, href, chapter_label, text_snapshot, "
      "percentage, created_at, updated_at, deleted_at) VALUES "
      "('m1', 'b1', 'cfi-1', 'h.xhtml', NULL, 'snap', 0.25, 1, 2, 3)");
  // The row carries `deleted_at` 3 and is still returned, so callers have to check that field
  // themselves.
  auto found = find_bookmark_by_cfi(conn_, "b1", "cfi-1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found,
            (BookBookmark{"m1", "b1", "cfi-1", "h.xhtml", std::nullopt, "snap", 0.25, 1, 2, 3}));
  auto missing = find_bookmark_by_cfi(conn_, "b1", "cfi-2");
  // An unknown cfi is a success holding nothing, not an error.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// A null member reads as absent and an unknown one is ignored, but leaving out `color` is an error
// that names the field.
TEST(BookHighlightUpsertJson, ReadsTextColourAndOptionalMembers) {
  auto in = json::read_text<BookHighlightUpsert>(
      R"({"text":"t","color":"blue","cfi_range":"c","style":null,"unknown":1})");
  ASSERT_TRUE(in) << in.error().display();
  EXPECT_EQ(in->text, "t");
  EXPECT_EQ(in->cfi_range, "c");
  EXPECT_FALSE(in->style);
  EXPECT_FALSE(in->source_type);
  auto missing = json::read_text<BookHighlightUpsert>(R"({"text":"t"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `color`"), std::string::npos);
}

}  // namespace
}  // namespace bq::db
