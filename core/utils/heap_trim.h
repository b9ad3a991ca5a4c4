#pragma once

namespace bq {

// Hands the pages of freed heap memory back to the system. glibc keeps what
// a long job freed in its arenas for the next allocation, so after a burst
// (importing and indexing books) the process would otherwise keep its peak
// size for as long as it runs. Costs a walk over the free lists: call it when
// a batch of work has ended, not per allocation.
void give_back_freed_heap();

}  // namespace bq
