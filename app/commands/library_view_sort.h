// The sort arguments of the library view: `field` and `order` texts turned
// into the sort key and direction.
#pragma once

#include <string_view>

#include "core/domain/setting_values.h"

namespace bq::app::commands {

// Exact, case-sensitive names; any other text sorts by recent reading.
domain::LibrarySortField library_sort_field_from_arg(std::string_view field);
// Ascending only for exactly "asc".
domain::LibrarySortOrder library_sort_order_from_arg(std::string_view order);

}  // namespace bq::app::commands
