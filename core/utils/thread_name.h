// Threads are named after their work, so that a backtrace, top or a crash
// report says what each one does.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string_view>

namespace bq {

// Names the calling thread; the kernel keeps the first 15 bytes.
void name_this_thread(std::string_view name);
// Names another thread the same way, for a thread whose name must be in
// place as soon as the code that started it goes on.
void name_thread(pthread_t thread, std::string_view name);
// "name-index", for the threads of a pool, cut to 15 bytes like the above.
void name_this_thread(std::string_view name, uint64_t index);

}  // namespace bq
