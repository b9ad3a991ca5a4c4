// The scope a claim runs in, so that its reads and writes are one step for
// every other connection: inside the caller's transaction a savepoint (a
// refused claim takes back only its own writes), otherwise an immediate
// transaction of its own, which holds the write lock from the first read.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/db/connection.h"

namespace bq::sync::local_state {

class ClaimScope {
 public:
  static Result<ClaimScope> begin(db::Connection& conn, std::string name) {
    ClaimScope scope;
    if (conn.in_transaction()) {
      scope.savepoint_.emplace(BQ_TRY(db::Savepoint::begin(conn, std::move(name))));
    } else {
      scope.transaction_.emplace(
          BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate)));
    }
    return scope;
  }
  Status commit() { return savepoint_ ? savepoint_->release() : transaction_->commit(); }
  Status rollback() { return savepoint_ ? savepoint_->rollback() : transaction_->rollback(); }

 private:
  ClaimScope() = default;
  std::optional<db::Savepoint> savepoint_;
  std::optional<db::Transaction> transaction_;
};

}  // namespace bq::sync::local_state
