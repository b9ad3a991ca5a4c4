/*
 * Builds the batches in two layers: the shelf notice starts from the finished book batch and then
 * raises one flag.
 */
#include "core/library/mutations/change_batches.h"

#include <utility>

namespace bq::library::mutations {

domain::CoreDomainChangeBatch change_batch_for_books(std::vector<std::string> book_uuids) {
  auto batch = domain::new_change_batch();
  batch.library_book_uuids = std::move(book_uuids);
  domain::normalize_change_batch(batch);
  return batch;
}

domain::CoreDomainChangeBatch shelf_change_notice(std::vector<std::string> book_uuids) {
  auto batch = change_batch_for_books(std::move(book_uuids));
  // Set after normalisation, so normalize_change_batch does not see this flag.
  batch.library_structure_changed = true;
  return batch;
}

}  // namespace bq::library::mutations
