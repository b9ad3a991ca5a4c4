// What SQLite may hold in the process, all connections together.
#pragma once

#include <cstdint>

namespace bq::db {

// Bounds what SQLite holds in this process, all connections together: past
// `bytes`, a connection that reads a page it does not hold reuses the space
// of one it read longest ago instead of allocating more. Each connection may
// otherwise keep 2 MB of pages, and a program with several open (start-up
// checks, an index pass, the library's reads) keeps their sum. A bound of 0
// lifts it; a negative one leaves it as it is. Returns the bound before.
int64_t bound_process_memory(int64_t bytes);

}  // namespace bq::db
