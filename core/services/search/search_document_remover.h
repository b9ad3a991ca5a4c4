// Book deletion's follow-up in the full-text index: the deleted books'
// documents go, and notes that pointed at them are indexed again.
#pragma once

#include <memory>
#include <string_view>

#include "core/services/books/book_removal.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::services::search {

class IndexedSearchDocumentRemover final : public books::SearchDocumentRemover {
 public:
  explicit IndexedSearchDocumentRemover(std::shared_ptr<LazySearchAdapter> adapter)
      : adapter_(std::move(adapter)) {}

  Status remove_book_documents(std::string_view book_uuid) override;
  Status reindex_note(db::Connection& conn, std::string_view note_uuid) override;

 private:
  std::shared_ptr<LazySearchAdapter> adapter_;
};

}  // namespace bq::services::search
