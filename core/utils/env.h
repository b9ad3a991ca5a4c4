// The file operations and the clock that whole-file writers reach through,
// so that a test can put a full disk, a failed rename or another time in
// their place. The base class is the real system; a test derives from it and
// overrides the operations it wants to change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/utils/error.h"

namespace bq {

class Env {
 public:
  virtual ~Env() = default;

  // The real file system and clock, shared by the whole process.
  static Env& default_env();

  // Creates `path`, which must not exist yet, with `bytes` as its content.
  // With `sync` the content is on the disk before this returns. A failure
  // may leave a partial file for the caller to remove.
  virtual Status write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                bool sync);
  virtual Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual Status remove_file(const std::filesystem::path& path);
  // Creates `dir` and its missing parents; an existing directory is fine.
  virtual Status create_directories(const std::filesystem::path& dir);
  // Asks the system to begin writing the file at `path` to the disk and
  // returns without waiting for it, so that a later sync_to_disk finds
  // little left to wait for. Best effort: nothing is reported.
  virtual void start_writing_out(const std::filesystem::path& path);
  // Waits until what was written to the file at `path`, or the names made
  // or renamed in the directory at `path`, is on the disk.
  virtual Status sync_to_disk(const std::filesystem::path& path);

  // Whole seconds since 1970-01-01 UTC; 0 for a clock that reads earlier.
  virtual uint64_t now_unix_secs();
};

}  // namespace bq
