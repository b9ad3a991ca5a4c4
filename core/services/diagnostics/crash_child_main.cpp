// A program that installs the crash hook and then fails the way its second
// argument says: "segv" (a null dereference), "throw" (an uncaught
// exception), "noexcept" (an exception leaving a noexcept function),
// "abort", or "wait" (blocks until a signal arrives).
//
//   crash_child CRASH_DIR KIND
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/services/diagnostics/crash_hook.h"

namespace {

void leave_noexcept() noexcept { throw std::runtime_error("thrown through noexcept"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  bq::diagnostics::install_crash_hook({argv[1], "1.9.3", "x86_64"});
  const char* kind = argv[2];
  if (std::strcmp(kind, "segv") == 0) {
    volatile int* nothing = nullptr;
    return *nothing;
  }
  if (std::strcmp(kind, "throw") == 0) {
    const char* home = std::getenv("HOME");
    throw std::runtime_error(std::string("cannot open ") + (home ? home : "") + "/books/a.epub");
  }
  if (std::strcmp(kind, "noexcept") == 0) leave_noexcept();
  if (std::strcmp(kind, "abort") == 0) std::abort();
  if (std::strcmp(kind, "wait") == 0) {
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 2;
}
