// An in-memory book for the research tests: chunks by id, a substring
// search that counts its calls, and windows of neighbouring chunks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/ai/research/research_records.h"

namespace bq::ai::research::test_support {

// Chunks keep the order in which they were added, and outline, search and read walk them in that
// order. The book uuid in a call is ignored.
class MemoryBook final : public BookTextProvider {
 public:
  explicit MemoryBook(std::string uuid) : uuid_(std::move(uuid)) {}

  // Section indexes count up from zero with each call. The returned reference lets a test set
  // further fields such as href, and is good until the next add, which may reallocate the vector.
  ResearchPassage& add(std::string chunk_id, std::string chapter, std::string text) {
    ResearchPassage p;
    p.book_uuid = uuid_;
    p.chunk_id = std::move(chunk_id);
    p.chapter_label = std::move(chapter);
    p.text = std::move(text);
    p.section_index = static_cast<uint32_t>(chunks_.size());
    p.score = 1.0f;
    chunks_.push_back(std::move(p));
    return chunks_.back();
  }

  Result<BookIndexStatus> book_index_status(std::string_view) override {
    return BookIndexStatus{
        chunks_.empty() ? BookIndexStatus::State::kEmpty : BookIndexStatus::State::kReady, {}};
  }
  // The cursor is ignored and next_cursor is left unset, so a longer book is cut at the limit with
  // no second page.
  Result<OutlinePage> read_book_outline(std::string_view, const std::optional<std::string>&,
                                        uint32_t limit) override {
    OutlinePage page;
    for (const auto& p : chunks_) {
      if (page.entries.size() >= limit) break;
      page.entries.push_back({outline_book.empty() ? p.book_uuid : outline_book, p.chunk_id,
                              p.chapter_label, p.href, p.locator_json, p.section_index,
                              p.chunk_index});
    }
    return page;
  }
  // Matching is case-sensitive and an empty query matches each chunk. The whole chunk text serves
  // as the snippet.
  Result<std::vector<SearchHit>> search_book_text(std::string_view, std::string_view query,
                                                  uint32_t limit) override {
    ++searches;
    std::vector<SearchHit> hits;
    for (const auto& p : chunks_) {
      if (hits.size() >= limit) break;
      if (p.text.find(query) != std::string::npos)
        hits.push_back({p, p.text, {std::string(query)}});
    }
    return hits;
  }
  // The window holds just the chunk asked for, whatever neighbours or size the caller wants, and a
  // lookup that fails still counts as a read.
  Result<PassageWindow> read_book_passage_window(const PassageRef& ref, uint32_t, uint32_t,
                                                 uint32_t) override {
    ++reads;
    for (const auto& p : chunks_) {
      if (p.chunk_id == ref.chunk_id) return PassageWindow{{p}, false};
    }
    return fail("book passage not found");
  }

  int searches = 0;
  int reads = 0;
  // When set, the outline claims its entries belong to this book.
  std::string outline_book;

 private:
  std::string uuid_;
  std::vector<ResearchPassage> chunks_;
};

}  // namespace bq::ai::research::test_support
