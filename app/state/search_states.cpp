/*
 * Puts one lazily opened search adapter and the document remover built on it under the
 * application's management, so that both work on the same index object.
 */
#include "app/state/search_states.h"

#include <memory>

#include "core/services/search/lazy_search_adapter.h"
#include "core/services/search/search_document_remover.h"

namespace bq::app {

void register_search_states(AppHandle& app) {
  auto adapter = std::make_shared<services::search::LazySearchAdapter>(app.app_data_dir() /
                                                                       kSearchIndexDirName);
  // The remover takes its share of the adapter before the move below empties `adapter`.
  std::shared_ptr<books::SearchDocumentRemover> remover =
      std::make_shared<services::search::IndexedSearchDocumentRemover>(adapter);
  app.manage(std::move(adapter));
  app.manage(std::move(remover));
}

}  // namespace bq::app
