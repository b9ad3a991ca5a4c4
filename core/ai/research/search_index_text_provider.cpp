/*
 * Answers the research tools' questions about a book from the full-text index. Each operation
 * first gets the handle from index(), which opens it once and keeps it, then calls the matching
 * function of the search library and copies the result into research records. Outline, search and
 * passage reads also share one text cache, which the status query does not use. A handle that
 * can't be had is an error for those three, while the status query reports it as a state.
 */
#include "core/ai/research/search_index_text_provider.h"

#include "core/search/book_text_tools.h"

namespace bq::ai::research {

namespace {

// The index's doc_id becomes the research chunk_id, and chapter_title becomes chapter_label. The
// score is copied as it comes; the tool executor deals with values that are not finite.
ResearchPassage passage_of(const search::BookTextChunk& chunk) {
  ResearchPassage p;
  p.book_uuid = chunk.book_uuid;
  p.chunk_id = chunk.doc_id;
  p.chapter_label = chunk.chapter_title;
  p.text = chunk.content;
  p.href = chunk.href;
  p.locator_json = chunk.locator_json;
  p.source_snapshot = chunk.source_snapshot;
  p.section_index = chunk.section_index;
  p.chunk_index = chunk.chunk_index;
  p.score = chunk.score;
  return p;
}

}  // namespace

// The pointer belongs to handle_ and is valid as long as the provider lives. A failure is not
// remembered, so the next operation tries to open the index again.
Result<search::SearchIndexHandle*> SearchIndexTextProvider::index() {
  if (!handle_) {
    // Calling an empty std::function would throw, so a missing opener is turned into an ordinary
    // failure.
    auto opened = open_index_
                      ? open_index_()
                      : Result<std::shared_ptr<search::SearchIndexHandle>>(fail("no index"));
    // An opener may also succeed with a null handle. That counts as a failure and reads "book
    // search index is unavailable: not open".
    if (!opened || !*opened) {
      return fail("book search index is unavailable: " +
                  (opened ? std::string("not open") : opened.error().display()));
    }
    handle_ = std::move(*opened);
  }
  return handle_.get();
}

Result<BookIndexStatus> SearchIndexTextProvider::book_index_status(std::string_view book_uuid) {
  // No BQ_TRY here, unlike in the other operations: a missing index is a valid answer to a status
  // question. An error from the status query itself is still passed up.
  auto handle = index();
  if (!handle)
    return BookIndexStatus{BookIndexStatus::State::kUnavailable, handle.error().display()};
  auto status = BQ_TRY(search::book_text_index_status(**handle, book_uuid));
  switch (status.state) {
    case search::BookTextIndexStatus::State::kIndexed:
      return BookIndexStatus{BookIndexStatus::State::kReady, {}};
    case search::BookTextIndexStatus::State::kNotIndexed:
      return BookIndexStatus{BookIndexStatus::State::kEmpty, {}};
    // Leaves the switch so that the return below can carry the reason along, which the other
    // states don't have.
    case search::BookTextIndexStatus::State::kUnavailable:
      break;
  }
  return BookIndexStatus{BookIndexStatus::State::kUnavailable, status.reason};
}

Result<OutlinePage> SearchIndexTextProvider::read_book_outline(
    std::string_view book_uuid, const std::optional<std::string>& cursor, uint32_t limit) {
  auto* handle = BQ_TRY(index());
  auto page = BQ_TRY(search::book_text_outline(*handle, book_uuid, cursor, limit, &book_text_));
  OutlinePage out;
  out.next_cursor = page.next_cursor;
  for (const auto& e : page.entries) {
    // Filled by position, not by name, so this order must follow the fields of the outline record.
    out.entries.push_back({e.book_uuid, e.doc_id, e.chapter_title, e.href, e.locator_json,
                           e.section_index, e.chunk_index});
  }
  return out;
}

Result<std::vector<SearchHit>> SearchIndexTextProvider::search_book_text(std::string_view book_uuid,
                                                                         std::string_view query,
                                                                         uint32_t limit) {
  auto* handle = BQ_TRY(index());
  auto hits = BQ_TRY(search::search_book_text(*handle, book_uuid, query, limit, &book_text_));
  std::vector<SearchHit> out;
  for (const auto& hit : hits)
    out.push_back({passage_of(hit.chunk), hit.snippet, hit.marked_terms});
  return out;
}

Result<PassageWindow> SearchIndexTextProvider::read_book_passage_window(const PassageRef& ref,
                                                                        uint32_t before,
                                                                        uint32_t after,
                                                                        uint32_t max_chars) {
  auto* handle = BQ_TRY(index());
  // Only the book and the chunk id of the reference reach the index; the window and the character
  // limit are applied there, and nothing is cut here.
  auto passage = BQ_TRY(search::read_book_passage(*handle, {ref.book_uuid, ref.chunk_id}, before,
                                                  after, max_chars, &book_text_));
  PassageWindow out;
  out.truncated = passage.truncated;
  for (const auto& chunk : passage.chunks) out.passages.push_back(passage_of(chunk));
  return out;
}

}  // namespace bq::ai::research
