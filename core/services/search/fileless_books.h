// Books of the library that have no file keep no documents in the
// full-text index.
#pragma once

#include <functional>

#include "core/db/connection.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/utils/error.h"

namespace bq::services::search {

// Runs `body` with the library's main connection locked; fails without
// running it when the lock is poisoned.
using WithLibraryConnection =
    std::function<Status(const std::function<Status(db::Connection&)>& body)>;

// Lists the books without a file under the library lock and, once it is
// released, removes each from the index. The index is opened only when
// there is such a book, so a library whose books all have files never
// touches it.
Status remove_fileless_books_from_search_index(LazySearchAdapter& adapter,
                                               const WithLibraryConnection& with_library);

}  // namespace bq::services::search
