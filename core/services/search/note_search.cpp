/*
 * Turns full-text hits for a query into at most `limit` note list items. `search_notes_by_text`
 * trims and lowercases the query once, then `run` checks the hits against the database in the
 * order given, and `top_up` fills any places left with notes whose book matches by title or
 * author. Both stages share one `seen` set, so no note is listed twice, and all reads happen in
 * one transaction, so summaries, books and previews agree with each other. Every comparison
 * expects a needle that is already lowercase.
 */
#include "core/services/search/note_search.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/domain/note_document/note_content.h"
#include "core/library/notes/note_previews.h"
#include "core/utils/text.h"

namespace bq::services::search {

namespace {

// A note that was taken, with the title and author of its related book; both are empty when the
// note has no book or the book was not found.
struct Accepted {
  std::string uuid;
  std::optional<std::string> title;
  std::optional<std::string> author;
};

// A related book with whether its title or author holds the query, decided
// once per book.
struct Book {
  std::optional<std::string> title;
  std::optional<std::string> author;
  bool matches = false;
};
using BookMap = std::map<std::string, Book, std::less<>>;

Book make_book(std::optional<std::string> title, std::optional<std::string> author,
               std::string_view lowered) {
  // Has to be worked out before the return statement moves the strings away.
  const bool matches = (title && contains_case_insensitive(lowered, *title)) ||
                       (author && contains_case_insensitive(lowered, *author));
  return {std::move(title), std::move(author), matches};
}

// Several notes may share a book, so `uuids` can repeat; the map keeps one entry each. A book that
// is not found is simply absent, and `lookup_book` then gives null.
Result<BookMap> load_books(db::Connection& conn, const std::vector<std::string>& uuids,
                           std::string_view lowered) {
  BookMap books;
  auto found = BQ_TRY(db::get_book_titles_and_authors(conn, uuids));
  for (auto& [uuid, book] : found) {
    books.emplace(uuid, make_book(std::move(book.title), std::move(book.author), lowered));
  }
  return books;
}

// The books whose title or author holds the query: only their notes can be
// taken by the top-up.
Result<BookMap> matching_books(db::Connection& conn, std::string_view lowered) {
  // All books are read and matched here, since `unicode_lowercase` also folds letters that
  // SQLite's built-in LOWER and LIKE leave alone by default.
  auto stmt = BQ_TRY(conn.prepare("SELECT uuid, title, author FROM books"));
  BookMap books;
  while (BQ_TRY(stmt.step())) {
    Book book = make_book(BQ_TRY(stmt.optional_text(1)), BQ_TRY(stmt.optional_text(2)), lowered);
    if (book.matches) books.emplace(BQ_TRY(stmt.text(0)), std::move(book));
  }
  return books;
}

// The pointer leads into `books` and is good only while that map lives and keeps the entry.
const Book* lookup_book(const std::optional<std::string>& uuid, const BookMap& books) {
  if (!uuid) return nullptr;
  auto found = books.find(*uuid);
  return found == books.end() ? nullptr : &found->second;
}

// Removes the highlight markers so that a match may run across their edges: "fo<mark>o b</mark>ar"
// becomes "foo bar". Only these two exact markers go; any other "<" is kept as text.
std::string snippet_text(std::string_view snippet) {
  std::string plain;
  plain.reserve(snippet.size());
  for (size_t i = 0; i < snippet.size();) {
    if (snippet.substr(i).starts_with("<mark>")) {
      i += 6;
    } else if (snippet.substr(i).starts_with("</mark>")) {
      i += 7;
    } else {
      plain += snippet[i++];
    }
  }
  return collapse_unicode_whitespace(plain);
}

// The live notes whose book's title or author holds the query, newest
// first, while the limit allows.
Status top_up(db::Connection& conn, const std::string& lowered, uint64_t limit,
              const std::optional<std::string>& related_book, std::set<std::string>& seen,
              std::vector<Accepted>& accepted) {
  BookMap books = BQ_TRY(matching_books(conn, lowered));
  // The map is keyed by uuid, so with a book filter at most one book is left.
  if (related_book) std::erase_if(books, [&](const auto& b) { return b.first != *related_book; });
  if (books.empty()) return {};
  // Only the notes of those books are read, newest first.
  nlohmann::json uuids = nlohmann::json::array();
  for (const auto& [uuid, book] : books) uuids.push_back(uuid);
  auto stmt = BQ_TRY(
      conn.prepare_cached("SELECT uuid, related_book_uuid FROM notes WHERE deleted_at IS NULL "
                          "AND related_book_uuid IN (SELECT value FROM json_each(?1)) "
                          "ORDER BY created_at DESC, uuid DESC"));
  // The uuids travel as one JSON array in a single parameter, so the SQL text is the same for any
  // number of books and the cached statement can be reused.
  stmt.bind(1, uuids.dump());
  // The limit is tested first, so no further row is read once the list is full.
  while (accepted.size() < limit && BQ_TRY(stmt.step())) {
    const auto related = BQ_TRY(stmt.optional_text(1));
    if (!related) continue;
    if (related_book && related != related_book) continue;
    const Book* book = lookup_book(related, books);
    if (!book) continue;
    std::string uuid = BQ_TRY(stmt.text(0));
    // `seen` already holds the note of every hit, including those `run` turned down, so a note
    // judged there is not taken again here.
    if (!seen.insert(uuid).second) continue;
    accepted.push_back({std::move(uuid), book->title, book->author});
  }
  return {};
}

Result<std::vector<NoteSearchItem>> run(db::Connection& conn,
                                        const std::vector<bq::search::TextSearchHit>& hits,
                                        const std::string& lowered, uint64_t limit,
                                        const std::optional<std::string>& related_book) {
  std::set<std::string> seen;
  std::vector<const bq::search::TextSearchHit*> candidates;
  std::vector<std::string> candidate_uuids;
  for (const auto& hit : hits) {
    // A note can have several hits, one for its content and one for each excerpt. The first in the
    // list stands for the note, and its marked terms and snippet alone are judged below.
    if (!hit.note_uuid || !seen.insert(*hit.note_uuid).second) continue;
    candidates.push_back(&hit);
    candidate_uuids.push_back(*hit.note_uuid);
  }
  std::map<std::string, db::NoteSummary, std::less<>> summaries;
  auto listed = BQ_TRY(db::list_note_summaries(conn, candidate_uuids));
  std::vector<std::string> book_uuids;
  for (auto& summary : listed) {
    // The book uuid is copied out before the summary is moved into the map.
    if (summary.related_book_uuid) book_uuids.push_back(*summary.related_book_uuid);
    summaries.emplace(summary.uuid, std::move(summary));
  }
  const BookMap books = BQ_TRY(load_books(conn, book_uuids, lowered));

  std::vector<Accepted> accepted;
  for (const auto* hit : candidates) {
    if (accepted.size() >= limit) break;
    auto found = summaries.find(*hit->note_uuid);
    // The index may still name a note for which the database gives no summary; such a hit is
    // dropped and takes up no place.
    if (found == summaries.end()) continue;
    const db::NoteSummary& summary = found->second;
    if (related_book && summary.related_book_uuid != related_book) continue;
    const Book* book = lookup_book(summary.related_book_uuid, books);
    // Any one ground is enough: the index marked a term, the plain snippet holds the whole query,
    // or the related book matches. The cheapest test comes first.
    const bool ok = !hit->marked_terms.empty() ||
                    contains_case_insensitive(lowered, snippet_text(hit->snippet)) ||
                    (book && book->matches);
    if (!ok) continue;
    accepted.push_back(
        {summary.uuid, book ? book->title : std::nullopt, book ? book->author : std::nullopt});
  }
  if (accepted.size() < limit) BQ_CHECK(top_up(conn, lowered, limit, related_book, seen, accepted));

  std::vector<std::string> accepted_uuids;
  // Notes taken from hits already have a summary, so the second read covers only the rest.
  std::vector<std::string> unread;
  for (const auto& entry : accepted) {
    accepted_uuids.push_back(entry.uuid);
    if (!summaries.contains(entry.uuid)) unread.push_back(entry.uuid);
  }
  // The top-up's notes were read without their summaries.
  auto more = BQ_TRY(db::list_note_summaries(conn, unread));
  for (auto& summary : more) summaries.emplace(summary.uuid, std::move(summary));
  auto previews = BQ_TRY(library::notes::load_notes_with_blocks(conn, accepted_uuids, 0));
  std::map<std::string, domain::NoteListItem, std::less<>> by_uuid;
  for (auto& item : previews.items) by_uuid.emplace(item.note_uuid, std::move(item.preview));
  std::vector<NoteSearchItem> items;
  for (auto& entry : accepted) {
    auto preview = by_uuid.find(entry.uuid);
    auto summary = summaries.find(entry.uuid);
    // A note lacking its preview or summary is left out, so the result can be shorter than
    // `accepted`; the others keep their order.
    if (preview == by_uuid.end() || summary == summaries.end()) continue;
    items.push_back({summary->second, std::move(preview->second), std::move(entry.title),
                     std::move(entry.author)});
  }
  return items;
}

}  // namespace

// The needle must already be lowercase, as only `text` is folded: "café" is found in "CAFÉ", but
// "CAFÉ" would not be.
bool contains_case_insensitive(std::string_view lowered_needle, std::string_view text) {
  // ASCII text lowers to ASCII letter by letter, so it is searched in place
  // (every book's title and author is asked on each search).
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return unicode_lowercase(text).find(lowered_needle) != std::string::npos;
  }
  // For an empty text `std::search` would return begin, which equals end and would read as no
  // match; this line keeps an empty needle matching everything, as `find` does above.
  if (lowered_needle.empty()) return true;
  return std::search(text.begin(), text.end(), lowered_needle.begin(), lowered_needle.end(),
                     [](char c, char n) { return ascii_lower(c) == n; }) != text.end();
}

Result<std::vector<NoteSearchItem>> search_notes_by_text(
    db::Connection& conn, const std::vector<bq::search::TextSearchHit>& hits,
    std::string_view query, uint64_t limit, const std::optional<std::string>& related_book) {
  const std::string lowered = unicode_lowercase(trim_unicode_whitespace(query));
  // A query of nothing but whitespace ends here, before any database work; an empty needle would
  // otherwise match every note.
  if (lowered.empty()) return std::vector<NoteSearchItem>{};
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  auto items = BQ_TRY(run(conn, hits, lowered, limit, related_book));
  BQ_CHECK(tx.commit());
  return items;
}

}  // namespace bq::services::search
