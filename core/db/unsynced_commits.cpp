/*
 * Drops the connection's sync level to NORMAL only from a higher one, then restores it on
 * destruction.
 */
#include "core/db/unsynced_commits.h"

#include <fmt/format.h>

namespace bq::db {

UnsyncedCommits::UnsyncedCommits(Connection& conn) : conn_(conn) {
  auto level = query_optional(conn_, "PRAGMA synchronous", &Statement::integer);
  // At level 0 or 1, previous_ stays -1 and the destructor does nothing.
  if (!level || !*level || **level <= 1) return;
  previous_ = **level;
  if (!conn_.exec("PRAGMA synchronous = NORMAL")) previous_ = -1;
}

UnsyncedCommits::~UnsyncedCommits() {
  if (previous_ >= 0) (void)conn_.exec(fmt::format("PRAGMA synchronous = {}", previous_));
}

}  // namespace bq::db
