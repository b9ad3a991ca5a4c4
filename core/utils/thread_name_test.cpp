#include "core/utils/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace bq {
namespace {

std::string name_given(void (*name)()) {
  std::string seen;
  std::thread([&] {
    name();
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen = buffer;
  }).join();
  return seen;
}

TEST(NameThisThread, KeepsTheFirstFifteenBytes) {
  const std::pair<void (*)(), std::string> cases[] = {
      {[] { name_this_thread("bq-worker"); }, "bq-worker"},
      // Longer than the kernel keeps: cut, where the call would otherwise fail
      // and leave the thread with its parent's name.
      {[] { name_this_thread("reader-cache-cleanup"); }, "reader-cache-cl"},
      {[] { name_this_thread("bq-pool", 7); }, "bq-pool-7"},
      {[] { name_this_thread("bq-book-fetch", 12); }, "bq-book-fetch-1"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(name_given(name), expected);
}

}  // namespace
}  // namespace bq
