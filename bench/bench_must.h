// The setup steps of a bench either succeed or end the run: a failure is
// printed after the program's name and the bench exits 1, since timings over
// a half-built fixture would mean nothing.
#pragma once

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/utils/error.h"

namespace bq::bench {

[[noreturn]] inline void die(const Error& error) {
  fmt::print(stderr, "{}: {}\n", program_invocation_short_name, error.chain());
  std::exit(1);
}

template <class T>
T must(Result<T> result) {
  if (!result) die(result.error());
  return std::move(*result);
}

inline void must(Status status) {
  if (!status) die(status.error());
}

}  // namespace bq::bench
