// Bookkeeping commits that need not reach the disk one by one.
#pragma once

#include <cstdint>

#include "core/db/connection.h"

namespace bq::db {

// While it lives, the connection's commits do not wait for the write-ahead
// log to be synced. A process that is killed keeps every one of them; a
// power cut may lose the last few (never a part of one), so it only serves
// writes that are redone or recovered when lost, and the next commit that
// syncs writes them out with its own. The level before is restored when it
// goes.
class UnsyncedCommits {
 public:
  explicit UnsyncedCommits(Connection& conn);
  ~UnsyncedCommits();
  UnsyncedCommits(const UnsyncedCommits&) = delete;
  UnsyncedCommits& operator=(const UnsyncedCommits&) = delete;

 private:
  Connection& conn_;
  int64_t previous_ = -1;
};

}  // namespace bq::db
