// One query over the whole library: books, authors, tags, notes,
// highlights and passages of book text. The first four and the highlights
// come from the library tables, notes and passages from the full-text
// index. A scope narrows the question to one kind of answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/json/record.h"
#include "core/search/search_index_store.h"
#include "core/services/search/note_search.h"

namespace bq::services::search {

inline constexpr uint32_t kGlobalSearchMaxLimit = 100;

// The command's `scope` argument.
struct DesktopSearchScope {
  std::string kind;
  std::optional<std::string> author;
  std::optional<std::string> book_uuid;
};
BQ_JSON_RECORD(DesktopSearchScope, "DesktopSearchScope", field("kind", &DesktopSearchScope::kind),
               field("author", &DesktopSearchScope::author),
               field("bookUuid", &DesktopSearchScope::book_uuid))

enum class GlobalSearchKind : uint8_t {
  kGlobal = 0,
  kBookTitles = 1,
  kAuthorBookTitles = 2,
  kBookText = 3,
  kNotes = 4,
  kBookNotes = 5,
};

struct GlobalSearchScope {
  GlobalSearchKind kind = GlobalSearchKind::kGlobal;
  // The author of kAuthorBookTitles, the book of kBookText and kBookNotes,
  // as the caller gave it.
  std::string value;
};

// No scope is the global one; a blank author or book fails with the
// message of its kind.
Result<GlobalSearchScope> resolve_global_search_scope(
    const std::optional<DesktopSearchScope>& scope);
// 100 when absent, 1 for 0, at most 100.
uint32_t effective_global_search_limit(const std::optional<uint64_t>& limit);

struct GlobalSearchRequest {
  GlobalSearchScope scope;
  std::string query;
  uint32_t limit = kGlobalSearchMaxLimit;
};

struct GlobalSearchBook {
  db::LibraryBook book;
};
BQ_JSON_RECORD(GlobalSearchBook, "GlobalSearchBook", field("book", &GlobalSearchBook::book))

struct GlobalSearchAuthor {
  std::string author;
  uint64_t book_count = 0;
};
BQ_JSON_RECORD(GlobalSearchAuthor, "GlobalSearchAuthor",
               field("author", &GlobalSearchAuthor::author),
               field("book_count", &GlobalSearchAuthor::book_count))

struct GlobalSearchTag {
  std::string name;
  std::string normalized_name;
  uint64_t book_count = 0;
  std::vector<db::LibraryBook> preview_books;
};
BQ_JSON_RECORD(GlobalSearchTag, "GlobalSearchTag", field("name", &GlobalSearchTag::name),
               field("normalized_name", &GlobalSearchTag::normalized_name),
               field("book_count", &GlobalSearchTag::book_count),
               field("preview_books", &GlobalSearchTag::preview_books))

struct GlobalTextHit {
  std::string book_uuid;
  std::string book_title;
  std::optional<std::string> book_author;
  std::string chapter_title;
  std::string snippet;
  std::vector<std::string> marked_terms;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> expanded_context;
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  float score = 0;
};
BQ_JSON_RECORD(GlobalTextHit, "GlobalTextHit", field("book_uuid", &GlobalTextHit::book_uuid),
               field("book_title", &GlobalTextHit::book_title),
               field("book_author", &GlobalTextHit::book_author, null_when_absent),
               field("chapter_title", &GlobalTextHit::chapter_title),
               field("snippet", &GlobalTextHit::snippet),
               field("marked_terms", &GlobalTextHit::marked_terms),
               field("section_index", &GlobalTextHit::section_index),
               field("chunk_index", &GlobalTextHit::chunk_index),
               field("href", &GlobalTextHit::href, null_when_absent),
               field("expanded_context", &GlobalTextHit::expanded_context, null_when_absent),
               field("locator_json", &GlobalTextHit::locator_json, null_when_absent),
               field("source_snapshot", &GlobalTextHit::source_snapshot, null_when_absent),
               field("score", &GlobalTextHit::score))

struct GlobalSearchResult {
  std::vector<GlobalSearchBook> books;
  std::vector<GlobalSearchAuthor> authors;
  std::vector<GlobalSearchTag> tags;
  std::vector<NoteSearchItem> notes;
  std::vector<db::BookHighlightWithBook> highlights;
  std::vector<GlobalTextHit> texts;
};
BQ_JSON_RECORD(GlobalSearchResult, "GlobalSearchResult", field("books", &GlobalSearchResult::books),
               field("authors", &GlobalSearchResult::authors),
               field("tags", &GlobalSearchResult::tags), field("notes", &GlobalSearchResult::notes),
               field("highlights", &GlobalSearchResult::highlights),
               field("texts", &GlobalSearchResult::texts))

// On the caller's locked connection; the index lock is taken only inside
// the full-text queries. An unavailable index gives no notes and no texts.
Result<GlobalSearchResult> global_search(db::Connection& conn, bq::search::SearchIndexHandle& index,
                                         const GlobalSearchRequest& request);

// The words of the text joined by one space, in full lower case.
std::string normalize_search_text(std::string_view text);
// The same into `out`, reusing its storage.
void normalize_search_text_into(std::string_view text, std::string& out);
// The key under which two passages count as one.
std::string text_hit_key(const GlobalTextHit& hit);
// 0 to 10: a real href, a locator, a snapshot and a real chapter title.
int text_hit_quality(const GlobalTextHit& hit);

}  // namespace bq::services::search
