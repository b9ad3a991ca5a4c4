// The database layer's "no rows" error, raised by row operations whose
// target row is missing or soft-deleted.
#pragma once

#include <string>

#include "core/db/connection.h"

namespace bq::db {

inline Error query_returned_no_rows() {
  return Error(std::string(kQueryReturnedNoRowsCode), "Query returned no rows");
}

}  // namespace bq::db
