// Values worked out from the library database and kept between calls beside
// the connection that read them. A kept value is given back only while the
// database is as it was when the value was read: a commit through any
// connection or process, a change of schema, or an open transaction on this
// connection (whose reads could still be rolled back) makes a fresh one, and
// closing the connection drops what was kept for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::services::search {

// What tells one state of the database from another, as far as this
// connection can see: other connections' commits, the schema, and this
// connection's own changes.
struct DatabaseVersion {
  int64_t data_version = 0;
  int64_t schema_version = 0;
  int64_t own_changes = 0;
  bool operator==(const DatabaseVersion&) const = default;
};

// None inside a transaction, where nothing read can be kept.
Result<std::optional<DatabaseVersion>> current_database_version(db::Connection& conn);

namespace detail {
using ErasedValue = std::shared_ptr<const void>;
// The value kept under `slot` for the connection while the database is at
// `version`, else the one `make` gives, kept when `version` is set.
Result<ErasedValue> memo_value(db::Connection& conn, const void* slot,
                               const std::optional<DatabaseVersion>& version,
                               const std::function<Result<ErasedValue>()>& make);
// How many connections have values kept (for tests).
size_t memo_connection_count();
}  // namespace detail

// One kind of kept value; each object is its own slot on every connection.
template <class T>
class ConnectionMemo {
 public:
  // The kept value, or the one `make` (returning Result<T>) reads now.
  template <class Make>
  Result<std::shared_ptr<const T>> get(db::Connection& conn, Make&& make) const {
    const auto version = BQ_TRY(current_database_version(conn));
    auto value =
        BQ_TRY(detail::memo_value(conn, this, version, [&]() -> Result<detail::ErasedValue> {
          return std::make_shared<const T>(BQ_TRY(make()));
        }));
    return std::static_pointer_cast<const T>(value);
  }
};

}  // namespace bq::services::search
