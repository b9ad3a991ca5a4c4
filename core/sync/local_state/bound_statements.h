// One statement run with its arguments bound from ?1, for the many single
// writes of the sync bookkeeping.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

template <class... Args>
Status run_bound(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  stmt.bind_all(args...);
  return stmt.run();
}

// The number of rows the statement changed.
template <class... Args>
Result<int64_t> run_counting(db::Connection& conn, std::string_view sql, const Args&... args) {
  BQ_CHECK(run_bound(conn, sql, args...));
  return int64_t{conn.changes()};
}

}  // namespace bq::sync::local_state
