/*
 * Answers a query with sections for books, authors, tags, highlights, notes and book texts, the
 * scope deciding which are filled. global_search starts a worker thread for the full-text index
 * and meanwhile reads the table sections over the library connection; it then takes the worker's
 * hits through futures and turns them into notes and texts with further library reads. Tag and
 * highlight rows are kept between searches by two ConnectionMemo objects. The query and those kept
 * texts both go through normalize_search_text, so a change to it affects both sides of the
 * comparison.
 */
#include "core/services/search/global_search.h"

#include <fmt/format.h>
#include <string.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/db/rows/books/book_rows.h"
#include "core/search/query_engine.h"
#include "core/services/search/connection_memo.h"
#include "core/utils/text.h"
#include "core/utils/thread_name.h"

namespace bq::services::search {

namespace {

using bq::search::SourceKind;
using bq::search::TextSearchHit;
using bq::search::TextSearchRequest;

// Whether `text` holds `needle`, as std::string::find tells, by the C
// library's memmem, which is much quicker over the thousands of texts asked
// on every search.
bool holds(std::string_view text, std::string_view needle) {
  // A default string_view has a null data pointer, which memmem may hand back for an empty needle
  // and which would read as not found.
  if (needle.empty()) return true;
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

bool produces(GlobalSearchKind kind, std::initializer_list<GlobalSearchKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Makes a query literal inside a LIKE pattern that names the backslash as its escape: 5%_a becomes
// 5\%\_a, so the percent sign and underscore match only themselves.
std::string like_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// Ranks titles that start with the query first, then authors that start with it, then the other
// matches; within a rank the book read last leads, and one never read counts as time 0. SQLite's
// LIKE folds only ASCII letters by default, so `q` comes in as typed.
Result<std::vector<GlobalSearchBook>> books_by_title_or_author(db::Connection& conn,
                                                               std::string_view q, uint32_t limit) {
  const std::string escaped = like_escape(q);
  auto stmt = BQ_TRY(conn.prepare_cached(
      db::kBookQuery +
      " WHERE b.title LIKE ?1 ESCAPE '\\' OR b.author LIKE ?1 ESCAPE '\\'"
      " ORDER BY CASE WHEN b.title LIKE ?2 ESCAPE '\\' THEN 0"
      " WHEN b.author LIKE ?2 ESCAPE '\\' THEN 1 ELSE 2 END,"
      " COALESCE(s.last_read_at, 0) DESC, b.title COLLATE NOCASE ASC LIMIT ?3"));
  // ?1 is the pattern that matches anywhere, ?2 the one for beginnings, ?3 the limit.
  stmt.bind_all("%" + escaped + "%", escaped + "%", static_cast<int64_t>(limit));
  std::vector<GlobalSearchBook> books;
  while (BQ_TRY(stmt.step())) books.push_back({BQ_TRY(db::book_from_row(stmt, 0))});
  return books;
}

// Matches in memory, which folds letters beyond ASCII too. `ql` must already be trimmed and in
// small letters, as only the titles are converted here.
Result<std::vector<GlobalSearchBook>> books_by_title(db::Connection& conn, std::string_view ql,
                                                     const std::optional<std::string>& author,
                                                     uint32_t limit) {
  struct Match {
    bool prefix;
    int64_t last_read;
    std::string lowered;
    // The place in the listing, used as the last tie-break so that the order never depends on
    // std::sort.
    size_t row;
    std::string uuid;
  };
  const auto rows = BQ_TRY(db::list_book_titles_for_search(conn, author));
  std::vector<Match> matches;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string t = unicode_lowercase(trim_unicode_whitespace(rows[i].title));
    const bool prefix = t.starts_with(ql);
    if (!prefix && !holds(t, ql)) continue;
    // The match looks at the trimmed title, but the sort key is made from the title as stored.
    matches.push_back({prefix, rows[i].last_read_at.value_or(0), unicode_lowercase(rows[i].title),
                       i, rows[i].uuid});
  }
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    // False sorts before true, so !prefix puts the prefix matches first, and the negated time puts
    // the latest first. The references spare a copy of both titles at each comparison.
    return std::make_tuple(!a.prefix, -a.last_read, std::cref(a.lowered), a.row) <
           std::make_tuple(!b.prefix, -b.last_read, std::cref(b.lowered), b.row);
  });
  // Cut before the full rows are read, so that only the books to be shown are loaded.
  if (matches.size() > limit) matches.resize(limit);
  std::vector<std::string> uuids;
  for (const auto& m : matches) uuids.push_back(m.uuid);
  std::vector<GlobalSearchBook> books;
  // Nothing is sorted after this, so the ranking rests on the books coming back in the order of
  // `uuids`.
  auto found = BQ_TRY(db::get_books_by_uuids(conn, uuids));
  for (auto& book : found) books.push_back({std::move(book)});
  return books;
}

// Counts books per author, by the trimmed name as spelled: two spellings that differ in case are
// two authors. Prefix matches come first, then authors with more books, then the lowercased name.
Result<std::vector<GlobalSearchAuthor>> authors(db::Connection& conn, std::string_view ql,
                                                uint32_t limit) {
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT author FROM books WHERE author IS NOT NULL"));
  std::vector<GlobalSearchAuthor> counted;
  // From a name to its place in `counted`; it holds matching names only.
  std::map<std::string, size_t> index;
  while (BQ_TRY(stmt.step())) {
    const std::string raw = BQ_TRY(stmt.text(0));
    const std::string a(trim_unicode_whitespace(raw));
    if (a.empty()) continue;
    // A name found here has matched before, so only its count goes up. A name that does not match
    // is not remembered and is asked again at its next book.
    if (auto found = index.find(a); found != index.end()) {
      counted[found->second].book_count += 1;
    } else if (holds(unicode_lowercase(a), ql)) {
      index.emplace(a, counted.size());
      counted.push_back({a, 1});
    }
  }
  std::vector<std::pair<std::string, GlobalSearchAuthor>> keyed;
  for (auto& author : counted) keyed.emplace_back(unicode_lowercase(author.author), author);
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    const bool pa = a.first.starts_with(ql), pb = b.first.starts_with(ql);
    if (pa != pb) return pa;
    if (a.second.book_count != b.second.book_count) {
      return a.second.book_count > b.second.book_count;
    }
    return a.first < b.first;
  });
  std::vector<GlobalSearchAuthor> out;
  for (auto& [key, author] : keyed) {
    if (out.size() >= limit) break;
    out.push_back(std::move(author));
  }
  return out;
}

// Four times the limit but at least 12: a limit of 2 gives 12, 20 gives 80. The product is made in
// 64 bits, so that a large limit is capped instead of wrapping round.
uint32_t saturating_candidates(uint32_t limit) {
  const uint64_t four = static_cast<uint64_t>(limit) * 4;
  return static_cast<uint32_t>(
      std::max<uint64_t>(12, std::min<uint64_t>(four, std::numeric_limits<uint32_t>::max())));
}

TextSearchRequest note_request(const std::string& q, uint32_t limit) {
  TextSearchRequest request;
  request.query = q;
  request.source_kinds = std::vector<SourceKind>{SourceKind::kNoteContent};
  request.limit = saturating_candidates(limit);
  // The notes are read from the library; of a hit only its note, snippet and
  // marked terms count.
  request.with_locations = false;
  return request;
}

TextSearchRequest text_request(const std::string& q, uint32_t limit,
                               const std::optional<std::string>& book) {
  TextSearchRequest request;
  request.query = q;
  request.source_kinds = std::vector<SourceKind>{SourceKind::kBookText};
  request.book_uuid = book;
  // Limits up to 96 get four spare hits, as 20 asks for 24; from 96 upwards the request stays at
  // 100. Capping before adding also keeps the sum from overflowing.
  request.limit = std::min<uint32_t>(limit, 96) + 4;
  // The library's results show a passage by its snippet and open it by its
  // locator: the wider context around the match is not shown.
  request.with_expanded_context = false;
  return request;
}

// Turns index hits into reply rows in the order they come, adding each book's title and author.
// Hits of books no longer in the library are dropped and do not count towards the limit.
Result<std::vector<GlobalTextHit>> texts(db::Connection& conn, std::vector<TextSearchHit> hits,
                                         uint32_t limit) {
  std::vector<GlobalTextHit> out;
  if (hits.empty()) return out;
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT title, author FROM books WHERE uuid = ?1"));
  std::map<std::string, std::optional<db::BookTitleAndAuthor>> books;
  for (TextSearchHit& hit : hits) {
    if (out.size() >= limit) break;
    // The lookup runs once per book. A missing book stays in the map as an empty value, so its
    // later hits are dropped without another query.
    auto [it, fresh] = books.try_emplace(hit.book_uuid);
    if (fresh) {
      // SQLite refuses to bind to a statement that has been stepped and not reset.
      BQ_CHECK(stmt.reset());
      stmt.bind(1, hit.book_uuid);
      if (BQ_TRY(stmt.step())) {
        it->second =
            db::BookTitleAndAuthor{BQ_TRY(stmt.optional_text(0)), BQ_TRY(stmt.optional_text(1))};
      }
    }
    if (!it->second) continue;
    GlobalTextHit text;
    text.book_uuid = hit.book_uuid;
    text.book_title = it->second->title.value_or("");
    text.book_author = it->second->author;
    text.chapter_title = std::move(hit.chapter_title);
    text.snippet = std::move(hit.snippet);
    text.marked_terms = std::move(hit.marked_terms);
    text.section_index = hit.section_index;
    text.chunk_index = hit.chunk_index;
    text.href = std::move(hit.href);
    text.expanded_context = std::move(hit.expanded_context);
    text.locator_json = std::move(hit.locator_json);
    text.source_snapshot = std::move(hit.source_snapshot);
    text.score = hit.score;
    out.push_back(std::move(text));
  }
  return out;
}

// Keeps one hit per key. A better hit takes the place of the one kept, so the order is that of
// first appearance: A, B and a better A give the better A, then B. On equal quality the earlier
// hit stays.
std::vector<GlobalTextHit> dedupe_texts(std::vector<GlobalTextHit> hits) {
  std::vector<GlobalTextHit> kept;
  std::map<std::string, size_t> at;
  for (auto& hit : hits) {
    // The key is made before the hit is moved from.
    std::string key = text_hit_key(hit);
    auto found = at.find(key);
    if (found == at.end()) {
      at.emplace(std::move(key), kept.size());
      kept.push_back(std::move(hit));
    } else if (text_hit_quality(hit) > text_hit_quality(kept[found->second])) {
      kept[found->second] = std::move(hit);
    }
  }
  return kept;
}

// The live tag rows in the order of list_book_tags_rows, with the three
// columns the tag search needs and each distinct trimmed name normalised
// once; read once and kept with the connection until the database changes.
struct TagRows {
  struct Name {
    std::string name;  // trimmed
    std::string normalized;
  };
  struct Row {
    size_t name;  // in names
    // As stored in the row, whereas Name::normalized is worked out from the name when the rows are
    // read; tags() uses that one when this is blank.
    std::string normalized_name;
    std::string book_uuid;
  };
  std::vector<Name> names;
  std::vector<Row> rows;
};

// The ORDER BY matters beyond this function: in tags() the first matching row of a group gives its
// shown name, and the row order decides which books are previewed.
Result<TagRows> read_tag_rows(db::Connection& conn) {
  TagRows out;
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT name, normalized_name, book_uuid FROM book_tags WHERE deleted_at IS NULL "
      "ORDER BY normalized_name ASC, book_uuid ASC"));
  // The transparent comparison lets a string_view be looked up without building a string for each
  // row.
  std::map<std::string, size_t, std::less<>> at;
  while (BQ_TRY(stmt.step())) {
    // The view points into the statement's current row and ends with the next step, so whatever is
    // kept below is copied.
    const std::string_view name = trim_unicode_whitespace(stmt.text_view(0).value_or(""));
    if (name.empty()) continue;
    auto known = at.find(name);
    if (known == at.end()) {
      known = at.emplace(std::string(name), out.names.size()).first;
      out.names.push_back({std::string(name), normalize_search_text(name)});
    }
    out.rows.push_back({known->second, std::string(stmt.text_view(1).value_or("")),
                        std::string(stmt.text_view(2).value_or(""))});
  }
  return out;
}

// The memo uses the object's address as its slot, so it has to be one lasting object and not a
// local.
const ConnectionMemo<TagRows> kTagRows;

// Finds the tags whose name holds the query and groups their rows by normalised name, with a count
// and up to three preview books each. Each distinct name is tested once, and the rows then only
// look the answer up.
Result<std::vector<GlobalSearchTag>> tags(db::Connection& conn, std::string_view query,
                                          uint32_t limit) {
  const std::string nq = normalize_search_text(query);
  // Every name holds an empty string, so a blank query would list all tags.
  if (nq.empty()) return std::vector<GlobalSearchTag>{};
  struct Group {
    GlobalSearchTag tag;
    std::string key;
    std::string sort_name;
    bool prefix = false;
    // The group's books in row order, each once; the first three that
    // exist become its preview.
    std::vector<std::string> books;
  };
  std::vector<Group> groups;
  std::map<std::string, size_t> at;
  const auto kept = BQ_TRY(kTagRows.get(conn, [&] { return read_tag_rows(conn); }));
  // Whether each name holds the query (and starts with it), asked once.
  std::vector<std::optional<bool>> name_prefix(kept->names.size());
  for (size_t i = 0; i < kept->names.size(); ++i) {
    const std::string& nn = kept->names[i].normalized;
    if (nn.starts_with(nq)) {
      name_prefix[i] = true;
    } else if (holds(nn, nq)) {
      name_prefix[i] = false;
    }
  }
  for (const TagRows::Row& row : kept->rows) {
    if (!name_prefix[row.name]) continue;
    const bool prefix = *name_prefix[row.name];
    const std::string& name = kept->names[row.name].name;
    const std::string& nn = kept->names[row.name].normalized;
    // Rows without a stored normalised name are grouped by the one worked out here, so that they
    // do not all fall into one blank group.
    const std::string key = is_blank(row.normalized_name) ? nn : row.normalized_name;
    auto [it, fresh] = at.try_emplace(key, groups.size());
    if (fresh) {
      // The first row of a group fixes the name shown and the name it is sorted by; later
      // spellings only add to it.
      Group group;
      group.tag.name = name;
      group.tag.normalized_name = row.normalized_name;
      group.key = key;
      group.sort_name = nn;
      groups.push_back(std::move(group));
    }
    Group& group = groups[it->second];
    group.tag.book_count += 1;
    // One name that starts with the query is enough to rank the whole group as a prefix match.
    group.prefix = group.prefix || prefix;
    if (std::find(group.books.begin(), group.books.end(), row.book_uuid) == group.books.end()) {
      group.books.emplace_back(row.book_uuid);
    }
  }
  // Keys differ between groups, so the last comparison settles every tie.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.prefix != b.prefix) return a.prefix;
    if (a.sort_name != b.sort_name) return a.sort_name < b.sort_name;
    return a.key < b.key;
  });
  if (groups.size() > limit) groups.resize(limit);
  // All books of the remaining groups are asked for, not the first three of each, because some may
  // be gone: of a, b, c and d with b missing, the preview is a, c, d.
  std::vector<std::string> wanted;
  for (const auto& group : groups)
    wanted.insert(wanted.end(), group.books.begin(), group.books.end());
  std::map<std::string, db::LibraryBook> books;
  auto found = BQ_TRY(db::get_books_by_uuids(conn, wanted));
  for (auto& book : found) books.emplace(book.uuid, std::move(book));
  std::vector<GlobalSearchTag> out;
  for (auto& group : groups) {
    for (const auto& uuid : group.books) {
      if (group.tag.preview_books.size() >= 3) break;
      if (auto book = books.find(uuid); book != books.end()) {
        group.tag.preview_books.push_back(book->second);
      }
    }
    out.push_back(std::move(group.tag));
  }
  return out;
}

// What the first pass of the highlight search reads of each live highlight
// of a book that is there: its book and the words of its text, chapter
// label, book title and author, joined by spaces and normalised.
struct HighlightText {
  // Kept as a Result, so that a uuid that cannot be read fails a search only when its highlight
  // matches, not the building of the index.
  Result<std::string> uuid;
  std::string book_uuid;
  std::string normalized;
};
using HighlightTexts = std::vector<HighlightText>;

// What the highlight search reads of the library on every search, read once
// and kept with the connection until the database changes.
struct HighlightIndex {
  HighlightTexts texts;
  // The live highlights of the books that are there, with the columns of
  // their identity and order, by their book.
  struct Row {
    std::optional<std::string> book_uuid;
    // Holds a read error too, which comes out only when a search needs a highlight of that book.
    Result<db::BookHighlight> highlight;
  };
  std::vector<Row> rows;
  // The highlight uuids that live excerpt blocks of live notes quote.
  std::unordered_set<std::string> quoted;
};

// Fills the index in three passes: the searchable texts, the identity rows and the quoted uuids.
// An error returned from here reaches the search, and nothing is kept for the connection.
Result<HighlightIndex> read_highlight_index(db::Connection& conn) {
  HighlightIndex index;
  // Each book's title and author are read once, not once per highlight; a
  // highlight of a book that is not there is left out, as in the join.
  std::unordered_map<std::string, std::string> book_text;  // " title author"
  auto books = BQ_TRY(conn.prepare("SELECT uuid, title, author FROM books"));
  while (BQ_TRY(books.step())) {
    const std::optional<std::string_view> uuid = books.text_view(0);
    if (!uuid) continue;
    // Starts with a space so that it can be appended straight after the chapter label. The parts
    // form one string, so a query may match across a border: the label "Part 1" and the title
    // "Rivers" are found by "1 riv".
    std::string text = " ";
    text += books.text_view(1).value_or("");
    text += ' ';
    text += books.text_view(2).value_or("");
    book_text.emplace(*uuid, std::move(text));
  }
  auto stmt =
      BQ_TRY(conn.prepare("SELECT uuid, book_uuid, text, chapter_label FROM book_highlights "
                          "WHERE deleted_at IS NULL"));
  HighlightTexts& out = index.texts;
  // Declared outside the loop so that its storage is used again for each highlight.
  std::string joined;
  while (BQ_TRY(stmt.step())) {
    std::string book_uuid(stmt.text_view(1).value_or(""));
    const auto of_book = book_text.find(book_uuid);
    if (of_book == book_text.end()) continue;
    joined.assign(stmt.text_view(2).value_or(""));
    joined += ' ';
    joined += stmt.text_view(3).value_or("");
    joined += of_book->second;
    HighlightText& h = out.emplace_back(HighlightText{stmt.text(0), std::move(book_uuid), {}});
    normalize_search_text_into(joined, h.normalized);
  }

  auto rows = BQ_TRY(conn.prepare(
      "SELECT h.uuid, h.book_uuid, h.source_type, h.source_id, h.cfi_range, h.created_at, "
      "h.updated_at FROM book_highlights h JOIN books ON books.uuid = h.book_uuid "
      "WHERE h.deleted_at IS NULL"));
  while (BQ_TRY(rows.step())) {
    // BQ_TRY returns from the lambda, so a bad column becomes this row's Result instead of ending
    // the whole read.
    const auto read = [&]() -> Result<db::BookHighlight> {
      db::BookHighlight h;
      h.uuid = BQ_TRY(rows.text(0));
      h.book_uuid = BQ_TRY(rows.text(1));
      h.source_type = BQ_TRY(rows.text(2));
      h.source_id = BQ_TRY(rows.optional_text(3));
      h.cfi_range = BQ_TRY(rows.optional_text(4));
      h.created_at = BQ_TRY(rows.integer(5));
      h.updated_at = BQ_TRY(rows.integer(6));
      return h;
    };
    const auto book_uuid = rows.text_view(1);
    index.rows.push_back(
        {book_uuid ? std::optional<std::string>(*book_uuid) : std::nullopt, read()});
  }

  // A text value is what the quoting blocks' probe compares a uuid with.
  auto quoted = BQ_TRY(conn.prepare(db::kQuotedHighlightUuids));
  while (BQ_TRY(quoted.step())) {
    if (const auto uuid = quoted.text_view(0)) index.quoted.emplace(*uuid);
  }
  return index;
}

const ConnectionMemo<HighlightIndex> kHighlightIndex;

// The highlights list_highlights_with_books gives that hold the query,
// newest first, worked out over the kept highlight index: a first pass asks
// the normalised texts; then the highlights of the books with a match, the
// only ones that can share an identity with a matching highlight, are
// deduplicated by identity, and only an identity with a match is looked up
// among the quoted highlights. The kept highlights are read whole last.
Result<std::vector<db::BookHighlightWithBook>> highlights(db::Connection& conn,
                                                          std::string_view query, uint32_t limit,
                                                          const std::optional<std::string>& book) {
  // Normalised in the same way as the kept texts; a blank query is turned away below, as it would
  // match every highlight.
  const std::string nq = normalize_search_text(query);
  if (nq.empty()) return std::vector<db::BookHighlightWithBook>{};
  const auto index = BQ_TRY(kHighlightIndex.get(conn, [&] { return read_highlight_index(conn); }));
  std::set<std::string> matched;  // highlight uuids
  std::set<std::string> books_with_match;
  for (const HighlightText& h : index->texts) {
    // The index covers the whole library, and the scope to one book is applied here.
    if (book && h.book_uuid != *book) continue;
    if (!holds(h.normalized, nq)) continue;
    // An unreadable uuid that was put aside while the index was read fails the search here.
    matched.emplace(BQ_TRY(h.uuid));
    books_with_match.emplace(h.book_uuid);
  }
  std::vector<db::BookHighlightWithBook> out;
  if (matched.empty()) return out;

  std::vector<db::BookHighlight> rows;
  for (const HighlightIndex::Row& row : index->rows) {
    if (!row.book_uuid || !books_with_match.contains(*row.book_uuid)) continue;
    // Copied, because the kept index is shared and constant while the deduplication takes its rows
    // by value.
    rows.push_back(BQ_TRY(row.highlight));
  }
  // Identities with at least one matching row. Rows that share one but do not match still take
  // part below, as the newest of them may be the one that stands.
  std::set<std::string> matched_identities;
  for (const auto& h : rows) {
    if (matched.contains(h.uuid)) matched_identities.insert(db::highlight_identity_key(h));
  }
  // A quoted highlight is not in the list: of each identity the newest
  // unquoted row stands for it.
  auto standing = BQ_TRY(db::dedupe_highlights_if(
      std::move(rows), [](const db::BookHighlight& h) -> const db::BookHighlight& { return h; },
      [&](const db::BookHighlight& h) -> Result<bool> {
        // The answer for an identity without a match makes no difference, since its rows are
        // erased after this; saying true saves the lookup.
        if (!matched_identities.contains(db::highlight_identity_key(h))) return true;
        return !index->quoted.contains(h.uuid);
      }));
  // The row that stands may not be the one that matched. If an old version holds the query and the
  // newer one does not, the newer one stands and is removed here, so the outdated text is not
  // shown.
  std::erase_if(standing, [&](const db::BookHighlight& h) { return !matched.contains(h.uuid); });
  // A highlight never updated has no time above 0 there and is placed by its creation; equal times
  // keep the order of the deduplication.
  const auto shown_at = [](const db::BookHighlight& h) {
    return h.updated_at > 0 ? h.updated_at : h.created_at;
  };
  std::stable_sort(standing.begin(), standing.end(),
                   [&](const auto& a, const auto& b) { return shown_at(a) > shown_at(b); });
  // Cutting here bounds the number of placeholders in the query below, and the empty check after
  // it avoids reading for nothing.
  if (standing.size() > limit) standing.resize(limit);
  if (standing.empty()) return out;

  std::map<std::string, db::BookHighlightWithBook, std::less<>> full;
  auto rows_of = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_highlights h JOIN books ON books.uuid = h.book_uuid "
                  "WHERE h.uuid IN ({})",
                  db::row_columns<db::BookHighlightWithBook>("books"),
                  db::numbered_placeholders(standing.size()))));
  // SQLite numbers its parameters from 1.
  for (size_t i = 0; i < standing.size(); ++i) {
    rows_of.bind(static_cast<int>(i + 1), standing[i].uuid);
  }
  // An IN list promises no order, so the rows are collected by uuid and then given out in the
  // order of `standing`.
  while (BQ_TRY(rows_of.step())) {
    auto row = BQ_TRY(db::read_row<db::BookHighlightWithBook>(rows_of));
    full.emplace(row.highlight.uuid, std::move(row));
  }
  for (const auto& h : standing) {
    if (auto found = full.find(h.uuid); found != full.end())
      out.push_back(std::move(found->second));
  }
  return out;
}

// Missing, empty and blank texts all come back as none, so a caller can fall back with one test.
std::optional<std::string> normalize_optional_search_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string normalized = normalize_search_text(*text);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

// True for letters and numbers of any script and for the underscore; a space, a hyphen or a full
// stop is none.
bool is_word_char(char32_t c) {
  if (c == '_') return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

// `out` is cleared first, so `text` must not be a view into it.
void normalize_search_text_into(std::string_view text, std::string& out) {
  // ASCII text (the common case: every highlight and tag is normalised on
  // each search) in one pass into storage that is used again: runs of white
  // space to one space, capitals to small letters.
  out.clear();
  bool gap = false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // One byte beyond ASCII throws away what was written so far and does the whole text again by
    // the Unicode rules.
    if (b >= 0x80) {
      out = unicode_lowercase(collapse_unicode_whitespace(text));
      return;
    }
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      // The space is only noted here and written before the next character, so none appears at
      // either end: "  Big\t Cat " gives "big cat".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(ascii_lower(c));
  }
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  normalize_search_text_into(text, out);
  return out;
}

// Checks a scope sent by the client before any search runs. A missing scope means the whole
// library, while an unknown kind is an error and does not widen the search.
Result<GlobalSearchScope> resolve_global_search_scope(
    const std::optional<DesktopSearchScope>& scope) {
  if (!scope || scope->kind == "global") return GlobalSearchScope{};
  // Refuses a missing or blank value but passes any other on as it came, untrimmed.
  const auto needs = [](const std::optional<std::string>& value, GlobalSearchKind kind,
                        std::string_view message) -> Result<GlobalSearchScope> {
    if (!value || is_blank(*value)) return fail(std::string(message));
    return GlobalSearchScope{kind, *value};
  };
  if (scope->kind == "book_titles") return GlobalSearchScope{GlobalSearchKind::kBookTitles, {}};
  if (scope->kind == "notes") return GlobalSearchScope{GlobalSearchKind::kNotes, {}};
  if (scope->kind == "author_book_titles") {
    return needs(scope->author, GlobalSearchKind::kAuthorBookTitles,
                 "author is required for author search");
  }
  if (scope->kind == "book_text") {
    return needs(scope->book_uuid, GlobalSearchKind::kBookText,
                 "bookUuid is required for book text search");
  }
  if (scope->kind == "book_notes") {
    return needs(scope->book_uuid, GlobalSearchKind::kBookNotes,
                 "bookUuid is required for book notes search");
  }
  return fail("unsupported search scope: " + scope->kind);
}

// No limit means the maximum, and 0 becomes 1. The clamp works on the 64-bit value before it is
// narrowed; otherwise 4294967301 would turn into 5.
uint32_t effective_global_search_limit(const std::optional<uint64_t>& limit) {
  if (!limit) return kGlobalSearchMaxLimit;
  return static_cast<uint32_t>(std::clamp<uint64_t>(*limit, 1, kGlobalSearchMaxLimit));
}

// Two hits with the same key are taken for the same passage. A part that is missing or blank is
// written as "-": book b1 without href, section 3 and snapshot " Some  Text" give "b1::-::3::some
// text".
std::string text_hit_key(const GlobalTextHit& hit) {
  // The snippet is normalised only for a hit whose snapshot says nothing.
  std::optional<std::string> normalized = normalize_optional_search_text(hit.source_snapshot);
  if (!normalized) normalized = normalize_optional_search_text(hit.snippet);
  std::string snapshot = normalized.value_or("-");
  return fmt::format("{}::{}::{}::{}", hit.book_uuid,
                     normalize_optional_search_text(hit.href).value_or("-"), hit.section_index,
                     snapshot);
}

// Scores from 0 to 10 how well a hit can be shown and opened, to choose between hits with the same
// key. The weights are 4, 3, 2 and 1: a real href beats a locator alone, but a locator with a
// snapshot (5) beats the href (4).
int text_hit_quality(const GlobalTextHit& hit) {
  int quality = 0;
  if (hit.href) {
    const std::string_view href = trim_unicode_whitespace(*hit.href);
    // An href of digits only, such as "12", or a blank one earns nothing.
    if (std::any_of(href.begin(), href.end(), [](char c) { return c < '0' || c > '9'; })) {
      quality += 4;
    }
  }
  if (hit.locator_json) quality += 3;
  if (hit.source_snapshot) quality += 2;
  const std::string title = ascii_lower(trim_unicode_whitespace(hit.chapter_title));
  bool bare_section = title == "section";
  // The word itself has 7 bytes, so position 7 is the first character after it. "Section 3" has a
  // space there and counts as a bare section; "Sections of law" has a letter and counts as a
  // title.
  if (!bare_section && title.starts_with("section") && title.size() > 7) {
    bare_section = !is_word_char(decode_utf8_at(title, 7).code_point);
  }
  if (!bare_section) quality += 1;
  return quality;
}

// Any failing section fails the whole search, with no partial reply. `conn` is used on the calling
// thread only and `index` on the worker only, a split to keep when a section is added.
Result<GlobalSearchResult> global_search(db::Connection& conn, bq::search::SearchIndexHandle& index,
                                         const GlobalSearchRequest& request) {
  GlobalSearchResult result;
  // The index and LIKE queries take the trimmed text as typed, and the in-memory title and author
  // matches take `ql`. Tags and highlights get the raw query and normalise it themselves.
  const std::string q(trim_unicode_whitespace(request.query));
  if (q.empty()) return result;
  const std::string ql = unicode_lowercase(q);
  const GlobalSearchKind kind = request.scope.kind;
  const uint32_t limit = request.limit;
  using K = GlobalSearchKind;
  const std::optional<std::string> scoped_book = produces(kind, {K::kBookText, K::kBookNotes})
                                                     ? std::optional(request.scope.value)
                                                     : std::nullopt;
  const bool with_notes = produces(kind, {K::kGlobal, K::kNotes, K::kBookNotes});
  const bool with_texts = produces(kind, {K::kGlobal, K::kBookText});
  // The full-text queries do not touch the library database, so they run on
  // threads of their own while the table sections are read here, the note
  // query beside the book text query; each one's hits are handed over as
  // soon as they are there.
  using Hits = Result<std::vector<TextSearchHit>>;
  // Declared before `join` and so destroyed after it: the worker writes to the promises by
  // reference, also when this function returns early with an error.
  std::promise<Hits> note_promise;
  std::promise<Hits> text_promise;
  std::future<Hits> note_hits = note_promise.get_future();
  std::future<Hits> text_hits = text_promise.get_future();
  std::thread worker;
  if (with_notes || with_texts) {
    worker = std::thread([&, limit, with_notes, with_texts] {
      name_this_thread("bq-search-index");
      // Each promise has to be set exactly once on either path. Setting one twice throws, and one
      // left unset would keep get() below waiting for ever, as the promise itself lives on in this
      // function.
      if (with_notes && with_texts) {
        bq::search::search_text_chunks_together(
            index, note_request(q, limit), text_request(q, limit, scoped_book),
            [&](Hits hits) { note_promise.set_value(std::move(hits)); },
            [&](Hits hits) { text_promise.set_value(std::move(hits)); });
        return;
      }
      // A section that is not wanted gets an empty answer at once, and its future is never asked.
      note_promise.set_value(with_notes
                                 ? bq::search::search_text_chunks(index, note_request(q, limit))
                                 : Hits(std::vector<TextSearchHit>{}));
      text_promise.set_value(
          with_texts ? bq::search::search_text_chunks(index, text_request(q, limit, scoped_book))
                     : Hits(std::vector<TextSearchHit>{}));
    });
  }
  // Joins the worker on every path, so that it never outlives what it reads.
  struct Join {
    std::thread& worker;
    ~Join() {
      if (worker.joinable()) worker.join();
    }
  } join{worker};

  if (kind == K::kGlobal) {
    result.books = BQ_TRY(books_by_title_or_author(conn, q, limit));
    result.authors = BQ_TRY(authors(conn, ql, limit));
  } else if (kind == K::kBookTitles || kind == K::kAuthorBookTitles) {
    const std::optional<std::string> author =
        kind == K::kAuthorBookTitles ? std::optional(request.scope.value) : std::nullopt;
    result.books = BQ_TRY(books_by_title(conn, ql, author, limit));
  }
  if (kind == K::kGlobal) result.tags = BQ_TRY(tags(conn, request.query, limit));
  if (with_notes) {
    // Read before the wait for the note hits, so that the library work overlaps with the index
    // query.
    result.highlights = BQ_TRY(
        highlights(conn, request.query, limit, kind == K::kBookNotes ? scoped_book : std::nullopt));
  }
  if (with_notes) {
    // Waits for the worker. If the hits are an error, the return still joins the thread, so the
    // text query may finish first.
    const auto hits = BQ_TRY(note_hits.get());
    result.notes = BQ_TRY(search_notes_by_text(conn, hits, q, limit,
                                               kind == K::kBookNotes ? scoped_book : std::nullopt));
    // The limit has been applied by now, so this only puts the chosen notes in order, by the later
    // of creation and update, newest first.
    std::stable_sort(result.notes.begin(), result.notes.end(), [](const auto& a, const auto& b) {
      return std::max(a.note.created_at, a.note.updated_at) >
             std::max(b.note.created_at, b.note.updated_at);
    });
  }
  if (with_texts) {
    auto hits = BQ_TRY(text_hits.get());
    // The hits are cut to the limit before duplicates are merged, so the section can be shorter
    // than the limit: 20 hits of which two share a key give 19.
    result.texts = dedupe_texts(BQ_TRY(texts(conn, std::move(hits), limit)));
  }
  return result;
}

}  // namespace bq::services::search
