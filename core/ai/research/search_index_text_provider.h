// The research tools' view of a book over the full-text index: the index's
// book text tools, with the index's words turned into the research
// records. Only reads. One provider serves one research run: it keeps the
// book's text between the run's calls (see search::BookTextCache).
#pragma once

#include <functional>
#include <memory>

#include "core/ai/research/research_records.h"
#include "core/search/book_text_tools.h"
#include "core/search/search_index_store.h"

namespace bq::ai::research {

// `open_index` opens (or hands back) the index handle on first use; its
// failure makes every operation fail with "book search index is
// unavailable: " and the reason.
class SearchIndexTextProvider final : public BookTextProvider {
 public:
  using IndexOpener = std::function<Result<std::shared_ptr<search::SearchIndexHandle>>()>;
  explicit SearchIndexTextProvider(IndexOpener open_index) : open_index_(std::move(open_index)) {}

  Result<BookIndexStatus> book_index_status(std::string_view book_uuid) override;
  Result<OutlinePage> read_book_outline(std::string_view book_uuid,
                                        const std::optional<std::string>& cursor,
                                        uint32_t limit) override;
  Result<std::vector<SearchHit>> search_book_text(std::string_view book_uuid,
                                                  std::string_view query, uint32_t limit) override;
  Result<PassageWindow> read_book_passage_window(const PassageRef& ref, uint32_t before,
                                                 uint32_t after, uint32_t max_chars) override;

 private:
  Result<search::SearchIndexHandle*> index();
  IndexOpener open_index_;
  std::shared_ptr<search::SearchIndexHandle> handle_;
  search::BookTextCache book_text_;
};

}  // namespace bq::ai::research
