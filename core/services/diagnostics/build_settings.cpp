/*
 * Turns compile-time settings into strings the program can read: two base addresses from macros
 * and the architecture from the compiler's target macros.
 */
#include "core/services/diagnostics/build_settings.h"

#ifndef BQ_FEEDBACK_BASE_URL
// Applies only when the build defines no address itself.
#define BQ_FEEDBACK_BASE_URL ""
#endif
#ifndef BQ_UPDATE_BASE_URL
#define BQ_UPDATE_BASE_URL ""
#endif

namespace bq::diagnostics {

std::string_view feedback_base_url() { return BQ_FEEDBACK_BASE_URL; }

std::string_view update_base_url() { return BQ_UPDATE_BASE_URL; }

// Exactly one return is compiled in; a target outside the list stops the build.
std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
#error "unknown build architecture"
#endif
}

}  // namespace bq::diagnostics
