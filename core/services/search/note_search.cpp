#include "core/services/search/note_search.h"

#include <map>
#include <set>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/domain/note_document/note_content.h"
#include "core/library/notes/note_previews.h"
#include "core/utils/text.h"

namespace bq::services::search {

namespace {

struct Accepted {
  db::NoteSummary summary;
  std::optional<std::string> title;
  std::optional<std::string> author;
};

using BookMap = std::map<std::string, db::BookTitleAndAuthor>;

const db::BookTitleAndAuthor* lookup_book(const std::optional<std::string>& uuid,
                                          const BookMap& books) {
  if (!uuid) return nullptr;
  auto found = books.find(*uuid);
  return found == books.end() ? nullptr : &found->second;
}

bool book_matches(std::string_view lowered, const db::BookTitleAndAuthor* book) {
  if (!book) return false;
  return (book->title && contains_case_insensitive(lowered, *book->title)) ||
         (book->author && contains_case_insensitive(lowered, *book->author));
}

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

Result<std::vector<db::NoteSummary>> all_live_notes_newest_first(db::Connection& conn) {
  auto stmt = BQ_TRY(
      conn.prepare(db::kNoteSummarySelect + " WHERE deleted_at IS NULL ORDER BY created_at DESC"));
  std::vector<db::NoteSummary> notes;
  while (BQ_TRY(stmt.step())) notes.push_back(BQ_TRY(db::note_summary_from_row(stmt)));
  return notes;
}

Result<std::vector<NoteSearchItem>> run(db::Connection& conn,
                                        const std::vector<bq::search::TextSearchHit>& hits,
                                        const std::string& lowered, uint64_t limit,
                                        const std::optional<std::string>& related_book) {
  std::set<std::string> seen;
  std::vector<const bq::search::TextSearchHit*> candidates;
  for (const auto& hit : hits) {
    if (!hit.note_uuid || !seen.insert(*hit.note_uuid).second) continue;
    candidates.push_back(&hit);
  }
  std::vector<std::string> candidate_uuids;
  for (const auto* hit : candidates) candidate_uuids.push_back(*hit->note_uuid);
  std::map<std::string, db::NoteSummary> summaries;
  auto listed = BQ_TRY(db::list_note_summaries(conn, candidate_uuids));
  for (auto& summary : listed) {
    summaries.emplace(summary.uuid, std::move(summary));
  }
  std::vector<std::string> book_uuids;
  for (const auto& [uuid, summary] : summaries) {
    if (summary.related_book_uuid) book_uuids.push_back(*summary.related_book_uuid);
  }
  const BookMap books = BQ_TRY(db::get_book_titles_and_authors(conn, book_uuids));

  std::vector<Accepted> accepted;
  for (const auto* hit : candidates) {
    if (accepted.size() >= limit) break;
    auto found = summaries.find(*hit->note_uuid);
    if (found == summaries.end()) continue;
    db::NoteSummary& summary = found->second;
    if (related_book && summary.related_book_uuid != related_book) continue;
    const db::BookTitleAndAuthor* book = lookup_book(summary.related_book_uuid, books);
    const bool ok = !hit->marked_terms.empty() ||
                    contains_case_insensitive(lowered, snippet_text(hit->snippet)) ||
                    book_matches(lowered, book);
    if (!ok) continue;
    accepted.push_back({std::move(summary), book ? book->title : std::nullopt,
                        book ? book->author : std::nullopt});
  }

  if (accepted.size() < limit) {
    const auto notes = BQ_TRY(all_live_notes_newest_first(conn));
    std::vector<std::string> more_books;
    for (const auto& note : notes) {
      if (!seen.contains(note.uuid) && note.related_book_uuid) {
        more_books.push_back(*note.related_book_uuid);
      }
    }
    const BookMap top_up_books = BQ_TRY(db::get_book_titles_and_authors(conn, more_books));
    for (const auto& note : notes) {
      if (accepted.size() >= limit) break;
      if (seen.contains(note.uuid) || !note.related_book_uuid) continue;
      if (related_book && note.related_book_uuid != related_book) continue;
      const db::BookTitleAndAuthor* book = lookup_book(note.related_book_uuid, top_up_books);
      if (!book_matches(lowered, book)) continue;
      seen.insert(note.uuid);
      accepted.push_back({note, book->title, book->author});
    }
  }

  std::vector<std::string> accepted_uuids;
  for (const auto& entry : accepted) accepted_uuids.push_back(entry.summary.uuid);
  auto previews = BQ_TRY(library::notes::load_notes_with_blocks(conn, accepted_uuids, 0));
  std::map<std::string, domain::NoteListItem> by_uuid;
  for (auto& item : previews.items) by_uuid.emplace(item.note_uuid, std::move(item.preview));
  std::vector<NoteSearchItem> items;
  for (auto& entry : accepted) {
    auto preview = by_uuid.find(entry.summary.uuid);
    if (preview == by_uuid.end()) continue;
    items.push_back({std::move(entry.summary), std::move(preview->second), std::move(entry.title),
                     std::move(entry.author)});
  }
  return items;
}

}  // namespace

bool contains_case_insensitive(std::string_view lowered_needle, std::string_view text) {
  return unicode_lowercase(text).find(lowered_needle) != std::string::npos;
}

Result<std::vector<NoteSearchItem>> search_notes_by_text(
    db::Connection& conn, const std::vector<bq::search::TextSearchHit>& hits,
    std::string_view query, uint64_t limit, const std::optional<std::string>& related_book) {
  const std::string lowered = unicode_lowercase(trim_unicode_whitespace(query));
  if (lowered.empty()) return std::vector<NoteSearchItem>{};
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  auto items = BQ_TRY(run(conn, hits, lowered, limit, related_book));
  BQ_CHECK(tx.commit());
  return items;
}

}  // namespace bq::services::search
