// Row access to `book_highlights`, the highlight side of the links between a
// highlight and the "book_excerpt" note blocks that quote it, and one lookup
// of `book_bookmarks`. Every operation runs inside the caller's transaction,
// if any; `now` is always the caller's clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/book_annotations.h"
#include "core/json/record.h"

namespace bq::db {

using domain::BookBookmark;
using domain::BookHighlight;

BQ_ROW_RECORD(BookHighlight, BQ_ROW_COLUMNS(BookHighlight, uuid, book_uuid, source_type, source_id,
                                            locator_json, cfi_range, text, color, style, href,
                                            chapter_label, created_at, updated_at, deleted_at))

BQ_ROW_RECORD(BookBookmark,
              BQ_ROW_COLUMNS(BookBookmark, uuid, book_uuid, cfi, href, chapter_label, text_snapshot,
                             percentage, created_at, updated_at, deleted_at))

// A highlight with its book's title and author, which follow `book_uuid`
// when written. The highlight's columns come from "h", the book's from the
// alias given.
struct BookHighlightWithBook {
  BookHighlight highlight;
  std::string book_title;
  std::optional<std::string> book_author;

  bool operator==(const BookHighlightWithBook&) const = default;
};
BQ_ROW_RECORD(BookHighlightWithBook, nested(&BookHighlightWithBook::highlight, "h"),
              column("title", &BookHighlightWithBook::book_title),
              column("author", &BookHighlightWithBook::book_author))
BQ_JSON_RECORD(
    BookHighlightWithBook, "BookHighlightWithBook",
    fields_of<BookHighlight, 0, domain::kHighlightSourceField>(&BookHighlightWithBook::highlight),
    field("book_title", &BookHighlightWithBook::book_title),
    field("book_author", &BookHighlightWithBook::book_author, null_when_absent),
    fields_of<BookHighlight, domain::kHighlightSourceField>(&BookHighlightWithBook::highlight))

struct BookHighlightUpsert {
  std::string text;
  std::string color;
  std::optional<std::string> source_type;
  std::optional<std::string> source_id;
  std::optional<std::string> locator_json;
  std::optional<std::string> cfi_range;
  std::optional<std::string> style;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
};

BQ_JSON_RECORD(BookHighlightUpsert, "BookHighlightUpsert",
               field("text", &BookHighlightUpsert::text),
               field("color", &BookHighlightUpsert::color),
               field("source_type", &BookHighlightUpsert::source_type),
               field("source_id", &BookHighlightUpsert::source_id),
               field("locator_json", &BookHighlightUpsert::locator_json),
               field("cfi_range", &BookHighlightUpsert::cfi_range),
               field("style", &BookHighlightUpsert::style),
               field("href", &BookHighlightUpsert::href),
               field("chapter_label", &BookHighlightUpsert::chapter_label))

// `book_title` and `book_author` follow `book_uuid`.
nlohmann::ordered_json book_highlight_with_book_to_json(const BookHighlightWithBook& item);

// The key that list deduplication compares: "kindle:<book>:<source id>",
// "reader:<book>:<cfi range>" or "uuid:<uuid>".
std::string highlight_identity_key(const BookHighlight& highlight);

// Most recently touched first (the later of creation and update, then the
// greater uuid); of each identity the first row for which `eligible` holds
// survives. `eligible` is asked in that order, and no more for an identity
// once one of its rows survived.
template <class T, class Get, class Eligible>
Result<std::vector<T>> dedupe_highlights_if(std::vector<T> items, Get get, Eligible eligible) {
  const auto touched_at = [](const BookHighlight& h) {
    return std::max(h.created_at, h.updated_at);
  };
  // Sorting positions rather than the rows keeps the rows in place.
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const BookHighlight& ha = get(items[a]);
    const BookHighlight& hb = get(items[b]);
    if (touched_at(ha) != touched_at(hb)) return touched_at(ha) > touched_at(hb);
    return ha.uuid > hb.uuid;
  });
  std::unordered_set<std::string> seen;
  std::vector<T> kept;
  kept.reserve(items.size());
  for (size_t i : order) {
    T& item = items[i];
    std::string key = highlight_identity_key(get(item));
    if (seen.contains(key)) continue;
    if (!BQ_TRY(eligible(item))) continue;
    seen.insert(std::move(key));
    kept.push_back(std::move(item));
  }
  return kept;
}

template <class T, class Get>
std::vector<T> dedupe_highlights(std::vector<T> items, Get get) {
  return std::move(
      *dedupe_highlights_if(std::move(items), get, [](const T&) -> Result<bool> { return true; }));
}

// Whether live excerpt blocks of live notes quote a highlight, one lookup
// in the excerpts' highlight index per question.
class QuotedHighlightProbe {
 public:
  static Result<QuotedHighlightProbe> prepare(Connection& conn);
  Result<bool> quoted(std::string_view highlight_uuid);

 private:
  explicit QuotedHighlightProbe(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};

// A query of the highlight uuids that live excerpt blocks of live notes
// quote (the uuids only, never null): the statements that leave quoted
// highlights out test "h.uuid NOT IN (...)" against it.
extern const std::string_view kQuotedHighlightUuids;
// "FROM book_highlights h JOIN books ON ... WHERE ...": the live highlights
// of existing books that no live excerpt block of a live note quotes.
extern const std::string kUnquotedHighlightsSource;

inline constexpr RowReader<BookHighlight> book_highlight_from_row{};
inline constexpr RowReader<BookBookmark> bookmark_from_row{};

// Deleted rows included.
Result<std::optional<BookHighlight>> get_book_highlight(Connection& conn, std::string_view uuid);
// Live highlights of the book, most recently touched first, one per identity.
Result<std::vector<BookHighlight>> list_book_highlights(Connection& conn,
                                                        std::string_view book_uuid);
// Live highlights of existing books that no live excerpt of a live note quotes.
Result<std::vector<BookHighlightWithBook>> list_highlights_with_books(Connection& conn);
// A live row before a deleted one, then the latest update, then the largest uuid.
Result<std::optional<BookHighlight>> find_highlight_by_cfi_range(Connection& conn,
                                                                 std::string_view book_uuid,
                                                                 std::string_view cfi_range);
Result<std::optional<BookHighlight>> find_kindle_highlight(Connection& conn,
                                                           std::string_view book_uuid,
                                                           std::string_view source_type,
                                                           std::string_view source_id);

// Validates and stores a highlight: an existing row with the same kindle
// source id or cfi range (deleted rows included) is updated and revived,
// otherwise a new row is inserted. Other live rows with the same key are
// soft-deleted. Returns the stored row.
Result<BookHighlight> upsert_book_highlight(Connection& conn, std::string_view book_uuid,
                                            const BookHighlightUpsert& input, int64_t now,
                                            bool relink_excerpts);
Status soft_delete_duplicate_highlights(Connection& conn, std::string_view kept_uuid,
                                        std::string_view book_uuid, std::string_view source_type,
                                        const std::optional<std::string>& source_id,
                                        const std::optional<std::string>& cfi_range,
                                        int64_t timestamp);
// Links the highlight to the one unlinked excerpt block with its book and cfi
// range; nothing happens when there is none or more than one.
Status relink_highlight_to_excerpt_block(Connection& conn, const BookHighlight& highlight,
                                         int64_t now);
Result<std::vector<std::string>> list_notes_quoting_highlight(Connection& conn,
                                                              std::string_view highlight_uuid);
// Clears `highlight_uuid` and `line_color` in every live excerpt that quotes
// the highlight and touches their notes.
Status unlink_highlight_from_note_blocks(Connection& conn, std::string_view highlight_uuid,
                                         int64_t now);
Status touch_notes(Connection& conn, std::span<const std::string> note_uuids, int64_t now);

// Deleted rows included.
Result<std::optional<BookBookmark>> find_bookmark_by_cfi(Connection& conn,
                                                         std::string_view book_uuid,
                                                         std::string_view cfi);

}  // namespace bq::db
