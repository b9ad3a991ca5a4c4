// Moving one shelf item directly before or after another in the manual
// shelf order. Positions are sparse, so a move normally rewrites one row;
// the whole order is renumbered only when two neighbours are adjacent.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/connection.h"
#include "core/json/record.h"

namespace bq::library::mutations {

struct ManualOrderMove {
  std::string kind;
  std::string uuid;
  std::string target_kind;
  std::string target_uuid;
  bool after = false;
  // The manual-order revision the caller's view was built from.
  int64_t revision = 0;
};
BQ_JSON_RECORD(ManualOrderMove, "ManualOrderMove", field("kind", &ManualOrderMove::kind),
               field("uuid", &ManualOrderMove::uuid),
               field("target_kind", &ManualOrderMove::target_kind),
               field("target_uuid", &ManualOrderMove::target_uuid),
               field("after", &ManualOrderMove::after),
               field("revision", &ManualOrderMove::revision))

// The manual-order revision after the move (unchanged for a move next to itself).
Result<int64_t> move_library_item(db::Connection& conn, const ManualOrderMove& move);

}  // namespace bq::library::mutations
