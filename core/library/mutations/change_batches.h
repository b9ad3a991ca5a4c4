// Builders of the change notices that the library edits return.
#pragma once

#include <string>
#include <vector>

#include "core/domain/change_batch.h"

namespace bq::library::mutations {

// A new, normalised batch whose `library_book_uuids` are the given books.
domain::CoreDomainChangeBatch change_batch_for_books(std::vector<std::string> book_uuids);
// A new, normalised batch with `library_structure_changed` set.
domain::CoreDomainChangeBatch shelf_change_notice(std::vector<std::string> book_uuids = {});

}  // namespace bq::library::mutations
