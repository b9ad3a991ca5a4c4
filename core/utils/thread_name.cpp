/*
 * Cuts a name to the kernel's limit before setting it; both name_this_thread overloads end in
 * name_thread, so the cut is made in one place.
 */
#include "core/utils/thread_name.h"

#include <fmt/format.h>

#include <string>

namespace bq {

namespace {
// The kernel's limit, without the terminating NUL.
constexpr size_t kMaxThreadName = 15;
}  // namespace

void name_thread(pthread_t thread, std::string_view name) {
  // The copy also supplies the terminating NUL, which a string_view need not have.
  const std::string label(name.substr(0, kMaxThreadName));
  (void)pthread_setname_np(thread, label.c_str());
}

void name_this_thread(std::string_view name) { name_thread(pthread_self(), name); }

void name_this_thread(std::string_view name, uint64_t index) {
  name_this_thread(fmt::format("{}-{}", name, index));
}

}  // namespace bq
