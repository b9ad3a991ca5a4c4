#include "core/services/search/global_search.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/search/query_engine.h"
#include "core/utils/text.h"

namespace bq::services::search {

namespace {

using bq::search::SourceKind;
using bq::search::TextSearchHit;
using bq::search::TextSearchRequest;

bool produces(GlobalSearchKind kind, std::initializer_list<GlobalSearchKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string like_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

Result<std::vector<GlobalSearchBook>> books_by_title_or_author(db::Connection& conn,
                                                               std::string_view q, uint32_t limit) {
  const std::string escaped = like_escape(q);
  auto stmt = BQ_TRY(
      conn.prepare(db::kBookQuery +
                   " WHERE b.title LIKE ?1 ESCAPE '\\' OR b.author LIKE ?1 ESCAPE '\\'"
                   " ORDER BY CASE WHEN b.title LIKE ?2 ESCAPE '\\' THEN 0"
                   " WHEN b.author LIKE ?2 ESCAPE '\\' THEN 1 ELSE 2 END,"
                   " COALESCE(s.last_read_at, 0) DESC, b.title COLLATE NOCASE ASC LIMIT ?3"));
  stmt.bind_all("%" + escaped + "%", escaped + "%", static_cast<int64_t>(limit));
  std::vector<GlobalSearchBook> books;
  while (BQ_TRY(stmt.step())) books.push_back({BQ_TRY(db::book_from_row(stmt, 0))});
  return books;
}

Result<std::vector<GlobalSearchBook>> books_by_title(db::Connection& conn, std::string_view ql,
                                                     const std::optional<std::string>& author,
                                                     uint32_t limit) {
  struct Match {
    bool prefix;
    int64_t last_read;
    std::string lowered;
    size_t row;
    std::string uuid;
  };
  const auto rows = BQ_TRY(db::list_book_titles_for_search(conn, author));
  std::vector<Match> matches;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string t = unicode_lowercase(trim_unicode_whitespace(rows[i].title));
    const bool prefix = t.starts_with(ql);
    if (!prefix && t.find(ql) == std::string::npos) continue;
    matches.push_back({prefix, rows[i].last_read_at.value_or(0), unicode_lowercase(rows[i].title),
                       i, rows[i].uuid});
  }
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return std::make_tuple(!a.prefix, -a.last_read, std::cref(a.lowered), a.row) <
           std::make_tuple(!b.prefix, -b.last_read, std::cref(b.lowered), b.row);
  });
  if (matches.size() > limit) matches.resize(limit);
  std::vector<std::string> uuids;
  for (const auto& m : matches) uuids.push_back(m.uuid);
  std::vector<GlobalSearchBook> books;
  auto found = BQ_TRY(db::get_books_by_uuids(conn, uuids));
  for (auto& book : found) books.push_back({std::move(book)});
  return books;
}

Result<std::vector<GlobalSearchAuthor>> authors(db::Connection& conn, std::string_view ql,
                                                uint32_t limit) {
  auto stmt = BQ_TRY(conn.prepare("SELECT author FROM books WHERE author IS NOT NULL"));
  std::vector<GlobalSearchAuthor> counted;
  std::map<std::string, size_t> index;
  while (BQ_TRY(stmt.step())) {
    const std::string raw = BQ_TRY(stmt.text(0));
    const std::string a(trim_unicode_whitespace(raw));
    if (a.empty()) continue;
    if (auto found = index.find(a); found != index.end()) {
      counted[found->second].book_count += 1;
    } else if (unicode_lowercase(a).find(ql) != std::string::npos) {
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

uint32_t saturating_candidates(uint32_t limit) {
  const uint64_t four = static_cast<uint64_t>(limit) * 4;
  return static_cast<uint32_t>(
      std::max<uint64_t>(12, std::min<uint64_t>(four, std::numeric_limits<uint32_t>::max())));
}

Result<std::vector<NoteSearchItem>> notes(db::Connection& conn,
                                          bq::search::SearchIndexHandle& index,
                                          const std::string& q, uint32_t limit,
                                          const std::optional<std::string>& book) {
  TextSearchRequest request;
  request.query = q;
  request.source_kinds = std::vector<SourceKind>{SourceKind::kNoteContent};
  request.limit = saturating_candidates(limit);
  const auto hits = BQ_TRY(bq::search::search_text_chunks(index, request));
  return search_notes_by_text(conn, hits, q, limit, book);
}

Result<std::vector<GlobalTextHit>> texts(db::Connection& conn, bq::search::SearchIndexHandle& index,
                                         const std::string& q, uint32_t limit,
                                         const std::optional<std::string>& book) {
  TextSearchRequest request;
  request.query = q;
  request.source_kinds = std::vector<SourceKind>{SourceKind::kBookText};
  request.book_uuid = book;
  request.limit = std::min<uint32_t>(limit, 96) + 4;
  const auto hits = BQ_TRY(bq::search::search_text_chunks(index, request));
  std::vector<GlobalTextHit> out;
  if (hits.empty()) return out;
  auto stmt = BQ_TRY(conn.prepare("SELECT title, author FROM books WHERE uuid = ?1"));
  std::map<std::string, std::optional<db::BookTitleAndAuthor>> books;
  for (const TextSearchHit& hit : hits) {
    if (out.size() >= limit) break;
    auto [it, fresh] = books.try_emplace(hit.book_uuid);
    if (fresh) {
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
    text.chapter_title = hit.chapter_title;
    text.snippet = hit.snippet;
    text.marked_terms = hit.marked_terms;
    text.section_index = hit.section_index;
    text.chunk_index = hit.chunk_index;
    text.href = hit.href;
    text.expanded_context = hit.expanded_context;
    text.locator_json = hit.locator_json;
    text.source_snapshot = hit.source_snapshot;
    text.score = hit.score;
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<GlobalTextHit> dedupe_texts(std::vector<GlobalTextHit> hits) {
  std::vector<GlobalTextHit> kept;
  std::map<std::string, size_t> at;
  for (auto& hit : hits) {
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

Result<std::vector<GlobalSearchTag>> tags(db::Connection& conn, std::string_view query,
                                          uint32_t limit) {
  const std::string nq = normalize_search_text(query);
  if (nq.empty()) return std::vector<GlobalSearchTag>{};
  std::map<std::string, db::LibraryBook> books;
  auto all_books = BQ_TRY(db::list_all_books(conn));
  for (auto& book : all_books) books.emplace(book.uuid, std::move(book));
  struct Group {
    GlobalSearchTag tag;
    std::string key;
    bool prefix = false;
  };
  std::vector<Group> groups;
  std::map<std::string, size_t> at;
  const auto rows = BQ_TRY(db::list_book_tags_rows(conn));
  for (const auto& row : rows) {
    const std::string name(trim_unicode_whitespace(row.name));
    if (name.empty()) continue;
    const std::string nn = normalize_search_text(name);
    const bool prefix = nn.starts_with(nq);
    if (!prefix && nn.find(nq) == std::string::npos) continue;
    const std::string key = is_blank(row.normalized_name) ? nn : row.normalized_name;
    auto [it, fresh] = at.try_emplace(key, groups.size());
    if (fresh) {
      Group group;
      group.tag.name = name;
      group.tag.normalized_name = row.normalized_name;
      group.key = key;
      group.prefix = prefix;
      groups.push_back(std::move(group));
    }
    Group& group = groups[it->second];
    group.tag.book_count += 1;
    group.prefix = group.prefix || prefix;
    auto book = books.find(row.book_uuid);
    if (group.tag.preview_books.size() < 3 && book != books.end() &&
        std::none_of(group.tag.preview_books.begin(), group.tag.preview_books.end(),
                     [&](const db::LibraryBook& b) { return b.uuid == row.book_uuid; })) {
      group.tag.preview_books.push_back(book->second);
    }
  }
  std::vector<std::pair<std::string, Group*>> keyed;
  for (auto& group : groups) keyed.emplace_back(normalize_search_text(group.tag.name), &group);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second->prefix != b.second->prefix) return a.second->prefix;
    if (a.first != b.first) return a.first < b.first;
    return a.second->key < b.second->key;
  });
  std::vector<GlobalSearchTag> out;
  for (auto& [name, group] : keyed) {
    if (out.size() >= limit) break;
    out.push_back(std::move(group->tag));
  }
  return out;
}

Result<std::vector<db::BookHighlightWithBook>> highlights(db::Connection& conn,
                                                          std::string_view query, uint32_t limit,
                                                          const std::optional<std::string>& book) {
  const std::string nq = normalize_search_text(query);
  if (nq.empty()) return std::vector<db::BookHighlightWithBook>{};
  std::vector<db::BookHighlightWithBook> kept;
  auto rows = BQ_TRY(db::list_highlights_with_books(conn));
  for (auto& row : rows) {
    if (book && row.highlight.book_uuid != *book) continue;
    const std::string text = normalize_search_text(
        fmt::format("{} {} {} {}", row.highlight.text, row.highlight.chapter_label.value_or(""),
                    row.book_title, row.book_author.value_or("")));
    if (text.find(nq) != std::string::npos) kept.push_back(std::move(row));
  }
  const auto shown_at = [](const db::BookHighlightWithBook& h) {
    return h.highlight.updated_at > 0 ? h.highlight.updated_at : h.highlight.created_at;
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const auto& a, const auto& b) { return shown_at(a) > shown_at(b); });
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

std::optional<std::string> normalize_optional_search_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string normalized = normalize_search_text(*text);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

bool is_word_char(char32_t c) {
  if (c == '_') return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
  return unicode_lowercase(collapse_unicode_whitespace(text));
}

Result<GlobalSearchScope> resolve_global_search_scope(
    const std::optional<DesktopSearchScope>& scope) {
  if (!scope || scope->kind == "global") return GlobalSearchScope{};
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

uint32_t effective_global_search_limit(const std::optional<uint64_t>& limit) {
  if (!limit) return kGlobalSearchMaxLimit;
  return static_cast<uint32_t>(std::clamp<uint64_t>(*limit, 1, kGlobalSearchMaxLimit));
}

std::string text_hit_key(const GlobalTextHit& hit) {
  std::string snapshot = normalize_optional_search_text(hit.source_snapshot)
                             .value_or(normalize_optional_search_text(hit.snippet).value_or("-"));
  return fmt::format("{}::{}::{}::{}", hit.book_uuid,
                     normalize_optional_search_text(hit.href).value_or("-"), hit.section_index,
                     snapshot);
}

int text_hit_quality(const GlobalTextHit& hit) {
  int quality = 0;
  if (hit.href) {
    const std::string_view href = trim_unicode_whitespace(*hit.href);
    if (std::any_of(href.begin(), href.end(), [](char c) { return c < '0' || c > '9'; })) {
      quality += 4;
    }
  }
  if (hit.locator_json) quality += 3;
  if (hit.source_snapshot) quality += 2;
  const std::string title = ascii_lower(trim_unicode_whitespace(hit.chapter_title));
  bool bare_section = title == "section";
  if (!bare_section && title.starts_with("section") && title.size() > 7) {
    bare_section = !is_word_char(decode_utf8_at(title, 7).code_point);
  }
  if (!bare_section) quality += 1;
  return quality;
}

Result<GlobalSearchResult> global_search(db::Connection& conn, bq::search::SearchIndexHandle& index,
                                         const GlobalSearchRequest& request) {
  GlobalSearchResult result;
  const std::string q(trim_unicode_whitespace(request.query));
  if (q.empty()) return result;
  const std::string ql = unicode_lowercase(q);
  const GlobalSearchKind kind = request.scope.kind;
  const uint32_t limit = request.limit;
  using K = GlobalSearchKind;
  const std::optional<std::string> scoped_book = produces(kind, {K::kBookText, K::kBookNotes})
                                                     ? std::optional(request.scope.value)
                                                     : std::nullopt;
  if (kind == K::kGlobal) {
    result.books = BQ_TRY(books_by_title_or_author(conn, q, limit));
    result.authors = BQ_TRY(authors(conn, ql, limit));
  } else if (kind == K::kBookTitles || kind == K::kAuthorBookTitles) {
    const std::optional<std::string> author =
        kind == K::kAuthorBookTitles ? std::optional(request.scope.value) : std::nullopt;
    result.books = BQ_TRY(books_by_title(conn, ql, author, limit));
  }
  if (produces(kind, {K::kGlobal, K::kNotes, K::kBookNotes})) {
    result.notes =
        BQ_TRY(notes(conn, index, q, limit, kind == K::kBookNotes ? scoped_book : std::nullopt));
    std::stable_sort(result.notes.begin(), result.notes.end(), [](const auto& a, const auto& b) {
      return std::max(a.note.created_at, a.note.updated_at) >
             std::max(b.note.created_at, b.note.updated_at);
    });
  }
  if (produces(kind, {K::kGlobal, K::kBookText})) {
    result.texts = dedupe_texts(BQ_TRY(texts(conn, index, q, limit, scoped_book)));
  }
  if (kind == K::kGlobal) result.tags = BQ_TRY(tags(conn, request.query, limit));
  if (produces(kind, {K::kGlobal, K::kNotes, K::kBookNotes})) {
    result.highlights = BQ_TRY(
        highlights(conn, request.query, limit, kind == K::kBookNotes ? scoped_book : std::nullopt));
  }
  return result;
}

}  // namespace bq::services::search
