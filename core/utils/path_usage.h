// How much a path holds: regular files, directories and file bytes, walked
// without following symbolic links. The cache clearing reports what it
// removed with it, measured just before the removal.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/utils/error.h"

namespace bq {

struct PathUsage {
  uint64_t files = 0;
  // The measured directory itself included.
  uint64_t directories = 0;
  uint64_t bytes = 0;

  bool operator==(const PathUsage&) const = default;
};

// A missing path (or an entry that goes while it is walked) counts nothing;
// a regular file counts itself, a directory itself and everything below it;
// a symbolic link, socket or device counts nothing. Other failures stop the
// walk with "cannot read metadata for {path}" or "cannot read {path}", the
// system error as cause.
Result<PathUsage> measure_path_usage(const std::filesystem::path& path);

}  // namespace bq
