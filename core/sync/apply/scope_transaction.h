// The transaction around every apply of a pulled page: the records, the
// pull position, the republish intents and the profile evidence of one page
// are committed together or not at all.
//
// The transaction begins IMMEDIATE. The lease heartbeat and the request
// governor write through connections of their own; a deferred transaction
// that read first could not take the write lock after such a write (SQLite
// answers SQLITE_BUSY_SNAPSHOT, which no busy timeout waits out) and would
// lose the whole page. Taking the write lock at BEGIN waits for it instead.
#pragma once

#include <type_traits>
#include <utility>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::sync::apply {

// Runs `steps` (returning a Result) inside one IMMEDIATE transaction: rolled
// back with the step's error when it fails, committed otherwise; a failed
// COMMIT is rolled back when still open and its error returned instead of
// the result.
template <class Steps>
auto run_scope_transaction(db::Connection& conn, Steps&& steps) -> std::invoke_result_t<Steps&> {
  auto begun = db::Transaction::begin(conn, db::TransactionKind::kImmediate);
  if (!begun) return fail(std::move(begun).error());
  db::Transaction transaction = std::move(*begun);
  auto result = steps();
  if (!result) {
    if (conn.in_transaction()) (void)transaction.rollback();
    return result;
  }
  if (auto committed = transaction.commit(); !committed) {
    return fail(std::move(committed).error());
  }
  return result;
}

}  // namespace bq::sync::apply
