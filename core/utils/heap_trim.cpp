/*
 * Asks glibc's allocator to release free memory, leaving no extra padding.
 */
#include "core/utils/heap_trim.h"

#include <malloc.h>

namespace bq {

void give_back_freed_heap() { malloc_trim(0); }

}  // namespace bq
