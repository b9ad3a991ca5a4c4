/*
 * Each operation takes the index handle from the shared adapter and returns the first error it
 * meets to the caller.
 */
#include "core/services/search/search_document_remover.h"

#include "core/search/index_operations.h"
#include "core/services/search/note_index_documents.h"

namespace bq::services::search {

Status IndexedSearchDocumentRemover::remove_book_documents(std::string_view book_uuid) {
  auto handle = BQ_TRY(adapter_->get_or_open_search_index());
  return bq::search::remove_book_from_search_index(*handle, book_uuid);
}

Status IndexedSearchDocumentRemover::reindex_note(db::Connection& conn,
                                                  std::string_view note_uuid) {
  // The documents are built before the index is requested, so a note that cannot be read ends the
  // call with the index untouched.
  auto docs = BQ_TRY(build_note_search_documents(conn, note_uuid));
  auto handle = BQ_TRY(adapter_->get_or_open_search_index());
  return bq::search::index_note_search_documents(*handle, note_uuid, docs);
}

}  // namespace bq::services::search
