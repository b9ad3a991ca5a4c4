// The real file system, recording each wait for the disk; a wait on a path
// that `refused` picks fails as a failing disk does: for the tests of what a
// writer records before its files are on the disk, and after a sync fails.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/utils/env.h"

namespace bq::test_support {

class SyncRecordingEnv : public Env {
 public:
  std::function<bool(const std::filesystem::path&)> refused;
  // Runs before each sync with its path, so that a test can look at what
  // the writer had recorded by then.
  std::function<void(const std::filesystem::path&)> before_sync;
  std::vector<std::filesystem::path> synced;

  bool was_synced(const std::filesystem::path& path) const {
    return std::find(synced.begin(), synced.end(), path) != synced.end();
  }

  // A new file written synced counts as a sync of its path.
  Status write_new_file(const std::filesystem::path& path, std::string_view bytes,
                        bool sync) override {
    if (!sync) return Env::write_new_file(path, bytes, sync);
    if (before_sync) before_sync(path);
    if (refused && refused(path)) return fail(Error::from_errno(EIO));
    synced.push_back(path);
    return Env::write_new_file(path, bytes, sync);
  }

  Status sync_to_disk(const std::filesystem::path& path) override {
    if (before_sync) before_sync(path);
    if (refused && refused(path)) return fail(Error::from_errno(EIO));
    synced.push_back(path);
    return Env::sync_to_disk(path);
  }
};

}  // namespace bq::test_support
