// A helper program run under a wall-clock limit, for work on outside files
// that must cost that process and never the program's (a PDF, an SVG
// picture): its standard output is gathered up to a limit and the last part
// of its standard error kept; it is killed when its time is up, when its
// reply grows past the limit or when the caller gives it up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/utils/error.h"

namespace bq {

struct HelperProcessRequest {
  std::filesystem::path program;
  // The arguments after the program's name.
  std::vector<std::string> args;
  // Entries set in the helper's environment over the program's own
  // ("NAME=value").
  std::vector<std::string> environment;
  // The helper's standard input, given through an anonymous file (nothing
  // goes to the disk, and a helper that ends early breaks no pipe under a
  // writer); /dev/null when empty.
  std::span<const std::uint8_t> input;
  std::size_t reply_limit = 0;
  std::size_t stderr_kept = 8192;
  std::chrono::milliseconds wall{0};
  // Polled while the helper runs; true ends it.
  std::function<bool()> cancelled;
};

enum class HelperEnded { kExited, kCancelled, kTimedOut, kTooLarge };

struct HelperProcessRun {
  HelperEnded ended = HelperEnded::kExited;
  // The wait status (see waitpid).
  int status = 0;
  std::string out;
  std::string err;
};

// Fails only when the helper cannot be started (the system's error).
Result<HelperProcessRun> run_helper_process(const HelperProcessRequest& request);

}  // namespace bq
