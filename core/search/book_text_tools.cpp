/*
 * Answers questions about the text of one book held in a Xapian index: whether it is indexed, its
 * outline in pages, search hits with their chunks, and a passage with its neighbours. Outline,
 * search and passage work on a BookTextSnapshot, which holds the chunks in book order plus lookups
 * that store positions in that list. The snapshot is loaded under the index lock and read after
 * the lock is released. BookTextCache keeps the last one and hands it out again while the book and
 * the index state are unchanged.
 */
#include "core/search/book_text_tools.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "core/search/index_operations.h"
#include "core/search/match_only_weight.h"
#include "core/search/open_search_index.h"
#include "core/search/query_engine.h"
#include "core/search/stored_data.h"
#include "core/utils/text.h"

namespace bq::search {

namespace {

constexpr std::string_view kUnavailablePrefix = "book search index is unavailable: ";

// A request of 0 becomes 1, so callers can count on a limit of at least one. The upper bound must
// not be below 1, as std::clamp requires.
uint32_t clamp_limit(uint32_t requested, uint32_t most) {
  return std::clamp<uint32_t>(requested, 1, most);
}

// A missing index counts as 0, so such a chunk sorts with the first ones.
uint32_t narrow(const std::optional<uint64_t>& value) {
  return value ? static_cast<uint32_t>(*value) : 0;
}

// Every book-text chunk of the book, in book order, with the outline and
// lookups of the tools.
Result<BookTextSnapshot> load_book_text(OpenSearchIndex& index, std::string_view book_uuid) {
  const SearchFields f = search_fields(index);
  const Xapian::Query query(Xapian::Query::OP_AND,
                            Xapian::Query(field_term(f.book_uuid->prefix, book_uuid)),
                            Xapian::Query(field_term(f.source_kind->prefix, "book_text")));
  BookTextSnapshot text;
  text.book_uuid = std::string(book_uuid);
  text.index_serial = index.serial;
  // Xapian throws DatabaseModifiedError when writers have moved on from the revision the reader
  // has open. The first time, the reader is reloaded and the whole read starts again; a second
  // time ends in failure.
  for (int attempt = 0;; ++attempt) {
    try {
      // Read anew on each attempt, because a reload can change it and is_current later compares
      // it.
      text.revision = index.reader.revision();
      Xapian::Enquire enquire(index.reader);
      enquire.set_query(query);
      enquire.set_weighting_scheme(MatchOnlyWeight());
      // No query can match more documents than the index holds, so this count lets get_mset return
      // every match in one call.
      const Xapian::doccount total = std::max<Xapian::doccount>(index.reader.get_doccount(), 1);
      const Xapian::MSet mset = enquire.get_mset(0, total);
      // Local to the attempt, so a read that breaks off halfway leaves no chunks behind for the
      // next one.
      std::vector<BookTextChunk> chunks;
      chunks.reserve(mset.size());
      for (auto it = mset.begin(); it != mset.end(); ++it) {
        std::string kept;
        StoredFields stored = decode_stored_fields(
            stored_data_of(index.reader, index.reader.pair_files(), *it, kept));
        BookTextChunk chunk;
        // A document without a stored book id takes the one that was asked for, since the query
        // matched it by that book's term.
        chunk.book_uuid = stored.book_uuid.value_or(std::string(book_uuid));
        chunk.doc_id = stored.doc_id.value_or("");
        chunk.chapter_title = stored.chapter_title.value_or("");
        chunk.content = stored.content.value_or("");
        chunk.href = std::move(stored.href);
        chunk.locator_json = std::move(stored.locator_json);
        chunk.source_snapshot = std::move(stored.source_snapshot);
        chunk.section_index = narrow(stored.section_index);
        chunk.chunk_index = narrow(stored.chunk_index);
        chunks.push_back(std::move(chunk));
      }
      // Outline order and passage neighbours both rest on this order. The numbers compare as
      // integers, so chunk 10 follows chunk 9, and doc_id settles the order of chunks that share a
      // position.
      std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
        return std::tie(a.section_index, a.chunk_index, a.doc_id) <
               std::tie(b.section_index, b.chunk_index, b.doc_id);
      });
      text.chunks = std::move(chunks);
      break;
    } catch (const Xapian::DatabaseModifiedError& e) {
      // DatabaseModifiedError derives from Xapian::Error, so this handler must stay ahead of the
      // general one or the retry would never run.
      if (attempt > 0) return fail(xapian_error(e));
      BQ_CHECK(reload_reader(index));
    } catch (const Xapian::Error& e) {
      return fail(xapian_error(e));
    }
  }
  // The outline: the first chunk of each (section, title, href).
  std::set<std::tuple<uint32_t, std::string_view, std::optional<std::string_view>>> seen;
  // The keys in seen are views into text.chunks, so the chunks must not be changed or moved during
  // this loop.
  for (size_t i = 0; i < text.chunks.size(); ++i) {
    const BookTextChunk& chunk = text.chunks[i];
    const std::optional<std::string_view> href =
        chunk.href ? std::optional<std::string_view>(*chunk.href) : std::nullopt;
    // The set remembers the whole book, so a title that comes back later in the same section with
    // the same href adds no second entry. A missing href and an empty one are different keys.
    if (seen.emplace(chunk.section_index, chunk.chapter_title, href).second) {
      text.outline.push_back({chunk.book_uuid, chunk.doc_id, chunk.chapter_title, chunk.href,
                              chunk.locator_json, chunk.section_index, chunk.chunk_index});
    }
    // When two chunks share a position, the later one in sort order replaces the earlier.
    text.by_position.insert_or_assign({chunk.section_index, chunk.chunk_index}, i);
    // Only chunks stored under the requested book id can be found by doc_id, which is what
    // read_book_passage looks up.
    if (chunk.book_uuid == book_uuid) text.by_doc_id.emplace(chunk.doc_id, i);
  }
  return text;
}

// Whether `text` was read at the index's present state.
bool is_current(const BookTextSnapshot& text, const OpenSearchIndex& index) {
  if (text.index_serial != index.serial) return false;
  try {
    return text.revision == index.reader.revision();
  } catch (const Xapian::Error&) {
    // An error counts as out of date, so the cache loads the text again, and an error that
    // persists is reported by that load.
    return false;
  }
}

// The book's text through the cache, or read afresh under the index lock.
Result<std::shared_ptr<const BookTextSnapshot>> book_text_of(SearchIndexHandle& handle,
                                                             std::string_view book_uuid,
                                                             BookTextCache* cache) {
  // The cache takes the index lock itself, so it is called before a guard is taken here.
  if (cache) return cache->book_text(handle, book_uuid);
  auto guard = BQ_TRY(lock_search_index(handle));
  if (!guard->index) return fail(std::string(kUnavailablePrefix) + guard->reason);
  return std::shared_ptr<const BookTextSnapshot>(
      std::make_shared<BookTextSnapshot>(BQ_TRY(load_book_text(*guard->index, book_uuid))));
}

// Reads a cursor as a plain decimal offset. None or blank text means the start, and " +40 " gives
// 40. "-1", "12x", a lone "+" and a number too large for 64 bits are errors.
Result<uint64_t> outline_offset(const std::optional<std::string>& cursor) {
  if (!cursor) return 0;
  std::string_view text = trim_unicode_whitespace(*cursor);
  if (text.empty()) return 0;
  // std::from_chars does not accept a leading plus sign, so one is removed by hand.
  if (text.front() == '+') text.remove_prefix(1);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return fail("invalid outline cursor");
  }
  return value;
}

}  // namespace

Result<BookTextIndexStatus> book_text_index_status(SearchIndexHandle& handle,
                                                   std::string_view book_uuid) {
  auto guard = BQ_TRY(lock_search_index(handle));
  BookTextIndexStatus status;
  // An index that cannot be used is an answer here, with its reason, whereas the other tools fail
  // on it. A failure to get the lock is still an error.
  if (!guard->index) {
    status.state = BookTextIndexStatus::State::kUnavailable;
    status.reason = guard->reason;
    return status;
  }
  const bool indexed = BQ_TRY(book_has_search_documents(*guard->index, book_uuid));
  status.state =
      indexed ? BookTextIndexStatus::State::kIndexed : BookTextIndexStatus::State::kNotIndexed;
  return status;
}

Result<std::shared_ptr<const BookTextSnapshot>> BookTextCache::book_text(
    SearchIndexHandle& handle, std::string_view book_uuid) {
  auto guard = BQ_TRY(lock_search_index(handle));
  if (!guard->index) return fail(std::string(kUnavailablePrefix) + guard->reason);
  // Checked with the guard held, so last_ is read and replaced here only under the index lock.
  if (last_ && last_->book_uuid == book_uuid && is_current(*last_, *guard->index)) return last_;
  // Dropped before loading, so the cache does not hold two books' text at once, and a failed load
  // leaves it empty. Callers that still share the old snapshot keep it alive.
  last_.reset();
  last_ = std::make_shared<BookTextSnapshot>(BQ_TRY(load_book_text(*guard->index, book_uuid)));
  return last_;
}

Result<BookOutlinePage> book_text_outline(SearchIndexHandle& handle, std::string_view book_uuid,
                                          const std::optional<std::string>& cursor, uint32_t limit,
                                          BookTextCache* cache) {
  const auto text = BQ_TRY(book_text_of(handle, book_uuid, cache));
  const std::vector<BookOutlineEntry>& entries = text->outline;
  const uint64_t offset = BQ_TRY(outline_offset(cursor));
  // An offset past the end is pulled back to the size, which gives an empty page without a cursor
  // and keeps the addition below from overflowing.
  const uint64_t start = std::min<uint64_t>(offset, entries.size());
  const uint64_t end = start + clamp_limit(limit, kBookOutlineMaxPage);
  BookOutlinePage page;
  for (uint64_t i = start; i < std::min<uint64_t>(end, entries.size()); ++i) {
    page.entries.push_back(entries[i]);
  }
  // With 120 entries and a clamped limit of 50, cursor "50" returns entries 50 to 99 and the next
  // cursor "100". Cursor "100" returns the last 20 and none, since end is 150.
  if (end < entries.size()) page.next_cursor = std::to_string(end);
  return page;
}

Result<std::vector<BookTextSearchHit>> search_book_text(SearchIndexHandle& handle,
                                                        std::string_view book_uuid,
                                                        std::string_view query, uint32_t limit,
                                                        BookTextCache* cache) {
  TextSearchRequest request;
  request.query = std::string(query);
  request.source_kinds = std::vector<SourceKind>{SourceKind::kBookText};
  request.book_uuid = std::string(book_uuid);
  request.limit = clamp_limit(limit, kBookTextSearchMaxHits);
  const auto hits = BQ_TRY(search_text_chunks(handle, request));
  std::vector<BookTextSearchHit> out;
  // Returning early spares loading the whole book when nothing matched.
  if (hits.empty()) return out;
  const auto text = BQ_TRY(book_text_of(handle, book_uuid, cache));
  for (const TextSearchHit& hit : hits) {
    auto found = text->by_position.find({hit.section_index, hit.chunk_index});
    // The hits and the snapshot come from separate reads, so a hit may have no chunk at its
    // position. It is left out and the rest still count.
    if (found == text->by_position.end()) continue;
    // The chunk is copied because the snapshot is shared and const; the score is set on the copy
    // alone.
    BookTextSearchHit result{text->chunks[found->second], hit.snippet, hit.marked_terms};
    result.chunk.score = hit.score;
    out.push_back(std::move(result));
    if (out.size() >= request.limit) break;
  }
  return out;
}

Result<BookPassage> read_book_passage(SearchIndexHandle& handle, const PassageRef& ref,
                                      uint32_t before, uint32_t after, uint32_t char_budget,
                                      BookTextCache* cache) {
  const auto text = BQ_TRY(book_text_of(handle, ref.book_uuid, cache));
  const std::vector<BookTextChunk>& chunks = text->chunks;
  auto found = text->by_doc_id.find(ref.passage_id);
  if (found == text->by_doc_id.end()) return fail("book passage not found");
  const size_t j = found->second;
  // before and after count only as zero or not zero: any other value adds one neighbour on that
  // side, and none at the edge of the book.
  const size_t first = before != 0 && j > 0 ? j - 1 : j;
  const size_t last = after != 0 && j + 1 < chunks.size() ? j + 1 : j;
  size_t budget = clamp_limit(char_budget, kBookPassageMaxChars);
  BookPassage passage;
  // The budget counts characters, not bytes, and is spent in book order. With a budget of 100 and
  // chunks of 60 and 70, the first is whole, the second is cut to 40 and truncated is set.
  for (size_t i = first; i <= last; ++i) {
    BookTextChunk chunk = chunks[i];
    const size_t length = utf8_length(chunk.content);
    if (length > budget) {
      chunk.content = std::string(utf8_prefix(chunk.content, budget));
      passage.truncated = true;
    }
    const size_t used = std::min(length, budget);
    passage.chunks.push_back(std::move(chunk));
    if (used >= budget) {
      // A chunk that fits the budget exactly is not cut itself, but the passage is still
      // incomplete if more chunks were to follow.
      if (i < last) passage.truncated = true;
      break;
    }
    budget -= used;
  }
  return passage;
}

}  // namespace bq::search
